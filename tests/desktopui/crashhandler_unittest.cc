/*
 * Tests the crash handler by crashing forked children in four ways: a null write, abort, deep
 * recursion on the main thread, and the same recursion on a started rtc thread. Each crash must
 * leave exactly two files in the directory: a minidump named with the given prefix and a hex id,
 * and a ".logctx" file holding the log context set before the crash, both with mode 0600.
 * CrashInChild installs the handler a second time toward another directory and expects the child
 * to end by a signal. A second test calls onMinidumpWritten directly with a failed result and
 * expects only a context file holding the failure text.
 */
#include "desktopui/crashhandler.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include <gtest/gtest.h>

#include "base/logcontext.h"
#include "breakpad/minidump_descriptor.h"
#include "rtc_base/thread.h"
#include "tests/testing/tempdir.h"

namespace {

using testing_util::ListDir;
using testing_util::ReadFile;

const char kContextLine[] = "context before the crash\n";

void CrashInChild(const std::string& dir, void (*crash)()) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    installCrashHandler(dir, "1.2_desktopui_");
    installCrashHandler("/nonexistent", "ignored_");  // a second call does nothing
    braidnet::clearLogContext();
    braidnet::addLogContextLine(kContextLine, sizeof(kContextLine) - 1);
    crash();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status)) << status;
}

void NullWrite() {
  volatile int* p = nullptr;
  *p = 1;
}
void Abort() { abort(); }
volatile bool g_keepRecursing = true;
void Overflow() {
  // 64 KiB per frame, with a volatile flag that never clears and a use after the call, so the
  // recursion runs out of stack instead of being turned into a loop.
  volatile char big[1 << 16];
  big[0] = 1;
  if (g_keepRecursing) Overflow();
  big[1] = big[0];
}
// The same on a thread the kit started, not the one that installed the
// handler.
void OverflowOnAKitThread() {
  std::unique_ptr<rtc::Thread> thread = rtc::Thread::Create();
  thread->Start();
  thread->PostTask(RTC_FROM_HERE, [] { Overflow(); });
  // The main thread only pauses, so the crash comes from the overflow on the started thread.
  for (;;) pause();
}

TEST(CrashHandlerTest, ACrashLeavesADumpAndItsContextFile) {
  for (auto crash : {NullWrite, Abort, Overflow, OverflowOnAKitThread}) {
    SCOPED_TRACE(crash == OverflowOnAKitThread ? "overflow on a kit thread" : "main thread");
    testing_util::TempDir dir;
    CrashInChild(dir.path(), crash);
    const auto names = ListDir(dir.path());
    ASSERT_EQ(names.size(), 2u);
    const std::regex dump(
        R"(1\.2_desktopui_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{8}-[0-9a-f]{8}\.dmp)");
    EXPECT_TRUE(std::regex_match(names[0], dump)) << names[0];
    EXPECT_EQ(names[1], names[0] + ".logctx");
    EXPECT_EQ(ReadFile(dir.file(names[1])), kContextLine);
    for (const std::string& name : names) {
      struct stat st;
      ASSERT_EQ(stat(dir.file(name).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
    const std::string content = ReadFile(dir.file(names[0]));
    ASSERT_GT(content.size(), 32u);
    // A minidump file begins with the "MDMP" signature.
    EXPECT_EQ(content.substr(0, 4), "MDMP");
  }
}

TEST(CrashHandlerTest, AFailedDumpStillWritesItsContextFile) {
  testing_util::TempDir dir;
  braidnet::clearLogContext();
  google_breakpad::MinidumpDescriptor descriptor(dir.path(), "p_");
  ASSERT_TRUE(descriptor.UpdatePath());
  EXPECT_FALSE(onMinidumpWritten(descriptor, nullptr, false));
  const auto names = ListDir(dir.path());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(ReadFile(dir.file(names[0])), "minidump failed to write");
}

}  // namespace
