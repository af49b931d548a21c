// The message dialogs of GtkWebkitWindow: one at a time over the window,
// answered by a button, a time-out, a newer dialog or the page closing its
// group; the answer goes back to the page.

#include <json/json.h>

#include <string>

#include "desktopui/basicmessagehandler.h"
#include "desktopui/webview/gtkwebkitwindow.h"

namespace {

const char kAlertButton[] = "OK";
const char kDialogCss[] =
    "messagedialog .titlebar { background: #1a73e8; }"
    "messagedialog box.dialog-vbox { margin: 16px; }"
    "messagedialog label { font-size: 16px; margin: 10px 6px; }"
    "messagedialog .dialog-action-area button {"
    "  font-size: 15px;"
    "  min-height: 36px; min-width: 90px;"
    "  margin: 4px; padding: 6px 20px;"
    "  border-radius: 4px;}";

// The style above, written against GTK 3's node name for message dialogs,
// with the node name of this toolkit's: in GTK 4 the rules would otherwise
// reach nothing, leaving a dialog so narrow that its title is cut.
std::string dialogCssText() {
  std::string css = kDialogCss;
  const std::string gtk3Node = "messagedialog";
  const std::string node = gtkcompat::kMessageDialogSelector;
  for (size_t at = css.find(gtk3Node); at != std::string::npos;
       at = css.find(gtk3Node, at + node.size())) {
    css.replace(at, gtk3Node.size(), node);
  }
  return css;
}

// Response ids of the three buttons; GTK_RESPONSE_DELETE_EVENT (-4) when the
// dialog ends without one.
constexpr int kResponseYes = 1;
constexpr int kResponseNo = 2;
constexpr int kResponseMaybe = 3;

}  // namespace

void GtkWebkitWindow::ShowAlert(const std::string& message, int timeoutMs, const std::string& title,
                                const std::string& groupId) {
  QueueMessageDialog({message, timeoutMs, title, groupId, kAlertButton, "", "", false});
}

void GtkWebkitWindow::ShowConfirm(const std::string& message, int timeoutMs,
                                  const std::string& title, const std::string& groupId,
                                  const std::string& yesText, const std::string& noText,
                                  const std::string& maybeText, bool isUrgent) {
  QueueMessageDialog({message, timeoutMs, title, groupId, yesText, noText, maybeText, isUrgent});
}

void GtkWebkitWindow::QueueMessageDialog(const MessageDialogRequest& request) {
  RunOnUiThread([this, request] { ShowMessageDialog(request); });
}

void GtkWebkitWindow::CloseDialogForGroup(const std::string& groupId) {
  RunOnUiThread([this, groupId] {
    if (dialog && dialogGroupId == groupId) {
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
    }
  });
}

void GtkWebkitWindow::ShowMessageDialog(const MessageDialogRequest& request) {
  // The open dialog ends first; its group learns "promptsMaybe" before the
  // new one shows.
  if (dialog) gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
  if (!window) return;
  dialogGroupId = request.groupId;
  const std::string& title = request.title.empty() ? kDefaultWindowTitle : request.title;
  // The message is an argument of "%s", never the format.
  dialog = gtk_message_dialog_new(
      GTK_WINDOW(window),
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      request.urgent ? GTK_MESSAGE_WARNING : GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s",
      request.message.c_str());
  g_object_ref(dialog);
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  dialogCss = gtkcompat::addCss(dialog, dialogCssText().c_str());

  if (!request.button1Text.empty()) {
    GtkWidget* yes =
        gtk_dialog_add_button(GTK_DIALOG(dialog), request.button1Text.c_str(), kResponseYes);
    gtkcompat::addStyleClass(yes, request.urgent ? "destructive-action" : "suggested-action");
  }
  if (!request.button2Text.empty()) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), request.button2Text.c_str(), kResponseNo);
  }
  if (!request.button3Text.empty()) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), request.button3Text.c_str(), kResponseMaybe);
  }
  if (request.timeoutMs > 0) {
    dialogTimer = g_timeout_add_full(G_PRIORITY_DEFAULT, request.timeoutMs, OnDialogTimeout,
                                     NewWeakRef(), FreeWeakRef);
  }
  dialogResponseId = g_signal_connect(dialog, "response", G_CALLBACK(OnDialogResponse), this);
  gtkcompat::presentDialog(dialog);
}

gboolean GtkWebkitWindow::OnDialogTimeout(gpointer weakWindow) {
  std::shared_ptr<GtkWebkitWindow> self = LockWeakRef(weakWindow);
  if (!self) return G_SOURCE_REMOVE;
  // Cleared first: the answer below must not remove this running source.
  self->dialogTimer = 0;
  if (self->dialog) gtk_dialog_response(GTK_DIALOG(self->dialog), GTK_RESPONSE_DELETE_EVENT);
  return G_SOURCE_REMOVE;
}

void GtkWebkitWindow::OnDialogResponse(GtkDialog* answered, int response, gpointer self) {
  auto* window = static_cast<GtkWebkitWindow*>(self);
  if (GTK_WIDGET(answered) != window->dialog) return;
  const std::string groupId = window->dialogGroupId;
  window->EndDialog();

  const char* type = "promptsMaybe";
  if (response == kResponseYes) type = "promptsYes";
  if (response == kResponseNo) type = "promptsNo";
  if (groupId.empty()) return;
  Json::Value data(Json::objectValue);
  data["cbGuid"] = groupId;
  window->PostMessage(makeMessage(type, data));
}

void GtkWebkitWindow::EndDialog() {
  if (dialogTimer) g_source_remove(dialogTimer);
  dialogTimer = 0;
  if (!dialog) return;
  GtkWidget* ending = dialog;
  dialog = nullptr;
  if (dialogResponseId) g_signal_handler_disconnect(ending, dialogResponseId);
  dialogResponseId = 0;
  if (dialogCss) {
    gtkcompat::removeCss(ending, dialogCss);
    g_object_unref(dialogCss);
    dialogCss = nullptr;
  }
  dialogGroupId.clear();
  // Unlinked from the window first, so that it never refers to a window
  // that is gone.
  gtk_window_set_transient_for(GTK_WINDOW(ending), nullptr);
  gtkcompat::destroyWindow(ending);
  g_object_unref(ending);
}
