/*
 * Tests the message dialogs of GtkWebkitWindow through RecordingWindow, whose Posted() returns
 * each message the window has sent, compared here against answer(). A dialog carries a group id,
 * and its buttons use responses 1, 2 and 3, which post promptsYes, promptsNo and promptsMaybe.
 * Closing by group, a time-out and a newer dialog each post promptsMaybe, while Close() ends a
 * dialog with no answer. The helpers read buttons and text through GTK; the tests run the main
 * loop wherever the window defers work to it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "desktopui/webview/gtkwebkitwindow.h"
#include "tests/webview/gtktestcompat.h"
#include "tests/webview/gtktestenv.h"
#include "tests/webview/recordingwindow.h"
#include "tests/testing/sanitizerbuild.h"

namespace {

using webview_test::hasStyleClass;
using webview_test::RecordingWindow;
using webview_test::RunLoopFor;
using webview_test::RunLoopUntil;
using testing_util::WaitBoundMs;

// E.g. answer("promptsYes", "g1") gives {"data":{"cbGuid":"g1"},"type":"promptsYes"} followed by a
// line feed.
std::string answer(const char* type, const char* group) {
  return std::string("{\"data\":{\"cbGuid\":\"") + group + "\"},\"type\":\"" + type + "\"}\n";
}

// Null when the dialog has no button for that response.
GtkWidget* button(GtkWidget* dialog, int response) {
  return gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
}

std::string buttonLabel(GtkWidget* dialog, int response) {
  GtkWidget* b = button(dialog, response);
  // An empty label stands for a missing button.
  return b ? gtk_button_get_label(GTK_BUTTON(b)) : "";
}

std::string dialogText(GtkWidget* dialog) {
  gchar* text = nullptr;
  // The "text" property is returned as a new copy, so it is freed once copied into the result.
  g_object_get(dialog, "text", &text, nullptr);
  std::string result = text ? text : "";
  g_free(text);
  return result;
}

class MessageDialogTest : public ::testing::Test {
 protected:
  // A new window for each test, so Posted() starts empty.
  std::shared_ptr<RecordingWindow> window = std::make_shared<RecordingWindow>();
};

TEST_F(MessageDialogTest, AlertAnsweredWithItsButton) {
  // Time-out 0 and an empty title, for which the dialog shows "Braidnet".
  window->ShowAlert("Done", 0, "", "g1");
  GtkWidget* dialog = window->GetDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Braidnet");
  EXPECT_EQ(dialogText(dialog), "Done");
  EXPECT_EQ(buttonLabel(dialog, 1), "OK");
  EXPECT_EQ(button(dialog, 2), nullptr);
  EXPECT_EQ(button(dialog, 3), nullptr);
  EXPECT_TRUE(hasStyleClass(button(dialog, 1), "suggested-action"));
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
  GtkMessageType type;
  g_object_get(dialog, "message-type", &type, nullptr);
  EXPECT_EQ(type, GTK_MESSAGE_OTHER);

  // The click is emitted directly, so the dialog closes and answers without the main loop running.
  g_signal_emit_by_name(button(dialog, 1), "clicked");
  EXPECT_EQ(window->GetDialog(), nullptr);
  EXPECT_EQ(window->Posted(), std::vector<std::string>{answer("promptsYes", "g1")});
}

// The dialog's style reaches it in either toolkit: its buttons are at least
// 90 px wide, so that a short message still gives a dialog wide enough for
// its whole title.
TEST_F(MessageDialogTest, StyleReachesTheDialog) {
  window->ShowAlert("Done", 0, "", "");
  GtkWidget* dialog = window->GetDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_GE(webview_test::minimumWidth(button(dialog, 1)), 90);
}

TEST_F(MessageDialogTest, ConfirmButtonsAndAnswers) {
  struct Case {
    int response;
    const char* type;
  };
  // Same group in each round; each click closes its dialog, so the next ShowConfirm starts a new
  // one.
  const Case cases[] = {{1, "promptsYes"}, {2, "promptsNo"}, {3, "promptsMaybe"}};
  for (const Case& c : cases) {
    window->ShowConfirm("Go on?", 0, "Question", "grp", "Yes", "No", "Later", false);
    GtkWidget* dialog = window->GetDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Question");
    EXPECT_EQ(buttonLabel(dialog, 1), "Yes");
    EXPECT_EQ(buttonLabel(dialog, 2), "No");
    EXPECT_EQ(buttonLabel(dialog, 3), "Later");
    g_signal_emit_by_name(button(dialog, c.response), "clicked");
    EXPECT_EQ(window->Posted().back(), answer(c.type, "grp"));
  }
  // One answer per click and none from opening a dialog.
  EXPECT_EQ(window->Posted().size(), 3u);
}

TEST_F(MessageDialogTest, UrgentConfirmIsAWarning) {
  // Urgent (last argument true) gives destructive instead of suggested styling; the empty third
  // label gives no third button.
  window->ShowConfirm("Really?", 0, "", "u", "Delete", "Keep", "", true);
  GtkWidget* dialog = window->GetDialog();
  ASSERT_NE(dialog, nullptr);
  GtkMessageType type;
  g_object_get(dialog, "message-type", &type, nullptr);
  EXPECT_EQ(type, GTK_MESSAGE_WARNING);
  EXPECT_TRUE(hasStyleClass(button(dialog, 1), "destructive-action"));
  EXPECT_FALSE(hasStyleClass(button(dialog, 1), "suggested-action"));
  EXPECT_EQ(button(dialog, 3), nullptr);
}

TEST_F(MessageDialogTest, TimeOutAnswersMaybe) {
  window->ShowConfirm("Wait", 50, "", "t1", "Yes", "No", "", false);
  ASSERT_NE(window->GetDialog(), nullptr);
  // The 50 ms time-out must close the dialog within the bound WaitBoundMs gives for 5000.
  ASSERT_TRUE(RunLoopUntil([&] { return window->GetDialog() == nullptr; }, WaitBoundMs(5000)));
  EXPECT_EQ(window->Posted(), std::vector<std::string>{answer("promptsMaybe", "t1")});
}

TEST_F(MessageDialogTest, NewerDialogEndsTheOpenOneFirst) {
  window->ShowConfirm("first", 30, "", "a", "Yes", "No", "", false);
  GtkWidget* first = window->GetDialog();
  // Cleared when the first dialog is gone (the second may take its address).
  g_object_add_weak_pointer(G_OBJECT(first), reinterpret_cast<gpointer*>(&first));
  window->ShowConfirm("second", 0, "", "b", "Yes", "No", "", false);
  ASSERT_NE(window->GetDialog(), nullptr);
  // The second ShowConfirm destroyed the first dialog before returning.
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(dialogText(window->GetDialog()), "second");
  EXPECT_EQ(window->Posted(), std::vector<std::string>{answer("promptsMaybe", "a")});
  // The first dialog's time-out went with it.
  RunLoopFor(100);
  // Still open after the first dialog's 30 ms would have passed.
  EXPECT_NE(window->GetDialog(), nullptr);
  EXPECT_EQ(window->Posted().size(), 1u);
}

TEST_F(MessageDialogTest, ClosingByGroup) {
  window->ShowAlert("x", 0, "", "mine");
  window->CloseDialogForGroup("other");
  EXPECT_NE(window->GetDialog(), nullptr);
  EXPECT_TRUE(window->Posted().empty());
  window->CloseDialogForGroup("mine");
  EXPECT_EQ(window->GetDialog(), nullptr);
  EXPECT_EQ(window->Posted(), std::vector<std::string>{answer("promptsMaybe", "mine")});
  // Two empty ids are equal; an empty group gets no answer.
  window->ShowAlert("y", 0, "", "");
  window->CloseDialogForGroup("");
  EXPECT_EQ(window->GetDialog(), nullptr);
  // Still only the one answer for "mine".
  EXPECT_EQ(window->Posted().size(), 1u);
}

TEST_F(MessageDialogTest, MessageIsShownLiterally) {
  // printf-style sequences must show unexpanded.
  window->ShowAlert("100% %s %n %d", 0, "", "");
  ASSERT_NE(window->GetDialog(), nullptr);
  EXPECT_EQ(dialogText(window->GetDialog()), "100% %s %n %d");
}

TEST_F(MessageDialogTest, DialogFromAnotherThreadWaitsForTheMainLoop) {
  // Shown from another thread, the dialog only appears once the main loop runs; closing from a
  // thread is deferred the same way.
  std::thread([&] { window->ShowAlert("from a thread", 0, "", "th"); }).join();
  EXPECT_EQ(window->GetDialog(), nullptr);
  ASSERT_TRUE(RunLoopUntil([&] { return window->GetDialog() != nullptr; }));
  std::thread([&] { window->CloseDialogForGroup("th"); }).join();
  ASSERT_TRUE(RunLoopUntil([&] { return window->GetDialog() == nullptr; }));
  EXPECT_EQ(window->Posted(), std::vector<std::string>{answer("promptsMaybe", "th")});
}

TEST_F(MessageDialogTest, CloseEndsTheDialogWithoutAnAnswer) {
  window->ShowConfirm("open", 30, "", "c", "Yes", "", "", false);
  GtkWidget* dialog = window->GetDialog();
  ASSERT_NE(dialog, nullptr);
  // An extra reference keeps the widget valid for the visibility check after Close.
  g_object_ref(dialog);
  window->Close();
  EXPECT_EQ(window->GetDialog(), nullptr);
  EXPECT_FALSE(gtk_widget_get_visible(dialog));
  g_object_unref(dialog);
  // Runs past the 30 ms time-out so a late answer would show up in Posted().
  RunLoopFor(100);
  // Only the window's own onHide went out.
  EXPECT_EQ(window->Posted(), std::vector<std::string>{"{\"type\":\"onHide\"}"});
}

TEST_F(MessageDialogTest, DestroyedWindowTakesItsDialogAlong) {
  window->ShowConfirm("open", 30, "", "d", "Yes", "", "", false);
  ASSERT_NE(window->GetDialog(), nullptr);
  window.reset();
  // Running past the 30 ms time-out after the window is gone must not crash.
  RunLoopFor(100);
}

}  // namespace
