/*
 * Tests rtc::Thread's message queue: posting order, due-time order of delayed posts, Clear by
 * handler and id, what Stop runs and drops, dropping a destroyed handler's messages, wrapping the
 * calling thread and posting from many threads. Recorder notes which ids ran and signals when an
 * expected count is reached. CountedData counts payload deletions, whether a message ran or was
 * discarded.
 */
#include "rtc_base/thread.h"

#include <atomic>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "rtc_base/event.h"
#include "rtc_base/time_utils.h"
#include "tests/testing/sanitizerbuild.h"

namespace {

using testing_util::WaitBoundMs;

// Records the ids it receives, in order, and counts deleted payloads.
class Recorder : public rtc::MessageHandler {
 public:
  void OnMessage(rtc::Message* msg) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ids.push_back(msg->message_id);
    }
    // Deleting the payload here makes a message that ran count the same as one the queue
    // discarded.
    delete msg->pdata;
    // remaining starts at -1, so done stays unset until a test stores the expected count; with
    // 100, the hundredth message sets it.
    if (--remaining == 0) done.Set();
  }
  // Returns a copy taken under the lock, so the test thread can read while the worker appends.
  std::vector<uint32_t> Ids() {
    std::lock_guard<std::mutex> lock(mutex);
    return ids;
  }
  std::mutex mutex;
  std::vector<uint32_t> ids;
  std::atomic<int> remaining{-1};
  rtc::Event done;
};

class CountedData : public rtc::MessageData {
 public:
  explicit CountedData(std::atomic<int>* deleted) : deleted_(deleted) {}
  ~CountedData() override { ++*deleted_; }

 private:
  std::atomic<int>* deleted_;
};

// The name given here is what Thread::Current()->name() returns on the worker.
std::unique_ptr<rtc::Thread> StartedThread(const std::string& name) {
  auto thread = rtc::Thread::Create();
  thread->SetName(name);
  thread->Start();
  return thread;
}

TEST(ThreadTest, PostsRunInOrderOnTheNamedThread) {
  auto thread = StartedThread("worker");
  Recorder recorder;
  recorder.remaining = 100;
  for (uint32_t i = 0; i < 100; ++i) thread->Post(RTC_FROM_HERE, &recorder, i);
  ASSERT_TRUE(recorder.done.Wait(WaitBoundMs(5000)));
  std::vector<uint32_t> expected(100);
  for (uint32_t i = 0; i < 100; ++i) expected[i] = i;
  EXPECT_EQ(recorder.Ids(), expected);

  std::string seen;
  rtc::Event ran;
  thread->PostTask(RTC_FROM_HERE, [&] {
    seen = rtc::Thread::Current()->name();
    ran.Set();
  });
  ASSERT_TRUE(ran.Wait(WaitBoundMs(5000)));
  EXPECT_EQ(seen, "worker");
  // The test's own thread is not wrapped, so it has no current Thread.
  EXPECT_EQ(rtc::Thread::Current(), nullptr);
}

TEST(ThreadTest, DelayedPostsRunWhenDueInDueOrder) {
  auto thread = StartedThread("delayed");
  Recorder recorder;
  recorder.remaining = 4;
  const int64_t start = rtc::TimeMillis();
  // The undelayed post 0 runs first, the two 20 ms posts follow in post order, and the 60 ms one
  // runs last, after at least 60 ms.
  thread->PostDelayed(RTC_FROM_HERE, 60, &recorder, 3);
  thread->PostDelayed(RTC_FROM_HERE, 20, &recorder, 1);
  thread->PostDelayed(RTC_FROM_HERE, 20, &recorder, 2);  // same time: post order
  thread->Post(RTC_FROM_HERE, &recorder, 0);
  ASSERT_TRUE(recorder.done.Wait(WaitBoundMs(5000)));
  EXPECT_GE(rtc::TimeMillis() - start, 60);
  EXPECT_EQ(recorder.Ids(), (std::vector<uint32_t>{0, 1, 2, 3}));
}

TEST(ThreadTest, ClearRemovesOnlyMatchingMessagesAndDeletesTheirData) {
  auto thread = rtc::Thread::Create();  // not started: messages stay queued
  Recorder a, b;
  std::atomic<int> deleted{0};
  thread->PostDelayed(RTC_FROM_HERE, 10, &a, 1, new CountedData(&deleted));
  thread->Post(RTC_FROM_HERE, &a, 2, new CountedData(&deleted));
  thread->Post(RTC_FROM_HERE, &b, 1, new CountedData(&deleted));
  // Only a's id-1 message goes, leaving a's id 2 and b's id 1, so one payload is deleted and the
  // size is 2.
  thread->Clear(&a, 1);
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(thread->size(), 2u);
  thread->Clear(&a);  // any id
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(thread->size(), 1u);

  b.remaining = 1;
  thread->Start();
  ASSERT_TRUE(b.done.Wait(WaitBoundMs(5000)));
  EXPECT_EQ(b.Ids(), std::vector<uint32_t>{1});
  EXPECT_TRUE(a.Ids().empty());
}

TEST(ThreadTest, StopRunsWhatWasPostedBeforeAndDropsTheRest) {
  auto thread = StartedThread("stopper");
  Recorder recorder;
  std::atomic<int> deleted{0};
  rtc::Event release;
  // Blocks the worker until release, so the ten posts and the delayed one are still queued when
  // Stop begins.
  thread->PostTask(RTC_FROM_HERE, [&] { release.Wait(WaitBoundMs(5000)); });
  for (uint32_t i = 0; i < 10; ++i) thread->Post(RTC_FROM_HERE, &recorder, i);
  thread->PostDelayed(RTC_FROM_HERE, 60000, &recorder, 99, new CountedData(&deleted));
  // Stop is called from another thread because it does not return while the worker is blocked; the
  // test waits for IsQuitting before posting again.
  std::thread stopper([&] { thread->Stop(); });
  while (!thread->IsQuitting()) rtc::Thread::SleepMs(1);
  thread->Post(RTC_FROM_HERE, &recorder, 100, new CountedData(&deleted));  // after Stop
  // The post made after Stop began is refused at once and its payload deleted.
  EXPECT_EQ(deleted, 1);
  release.Set();
  stopper.join();
  // All ten messages posted before Stop ran, while the 60 s delayed one was dropped.
  EXPECT_EQ(recorder.Ids().size(), 10u);
  EXPECT_EQ(deleted, 2);  // the delayed one, never run
}

TEST(ThreadTest, DestroyedHandlerLosesItsQueuedMessages) {
  auto thread = rtc::Thread::Create();
  std::atomic<int> deleted{0};
  Recorder survivor;
  {
    Recorder doomed;
    thread->Post(RTC_FROM_HERE, &doomed, 1, new CountedData(&deleted));
    thread->PostDelayed(RTC_FROM_HERE, 5, &doomed, 2, new CountedData(&deleted));
    thread->Post(RTC_FROM_HERE, &survivor, 3);
  }
  // The thread was never started, so both of doomed's messages, immediate and delayed, were
  // dropped with their data when it went out of scope.
  EXPECT_EQ(deleted, 2);
  survivor.remaining = 1;
  thread->Start();
  ASSERT_TRUE(survivor.done.Wait(WaitBoundMs(5000)));
  // Only the survivor's message was left, and running it empties the queue.
  EXPECT_EQ(thread->size(), 0u);
}

TEST(ThreadTest, WrappedThreadRunsMessagesThroughProcessMessages) {
  rtc::Thread* main = rtc::ThreadManager::Instance()->WrapCurrentThread();
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(rtc::Thread::Current(), main);
  // Wrapping a second time returns the same Thread.
  EXPECT_EQ(rtc::ThreadManager::Instance()->WrapCurrentThread(), main);
  Recorder recorder;
  main->PostDelayed(RTC_FROM_HERE, 5, &recorder, 7);
  // 200 ms of pumping is well past the 5 ms delay, so message 7 runs on the test thread itself.
  main->ProcessMessages(200);
  EXPECT_EQ(recorder.Ids(), std::vector<uint32_t>{7});
  // Unwrapping leaves the test thread with no current Thread again.
  rtc::ThreadManager::Instance()->UnwrapCurrentThread();
  EXPECT_EQ(rtc::Thread::Current(), nullptr);
}

TEST(ThreadTest, ManyThreadsPostingConcurrently) {
  auto thread = StartedThread("sink");
  Recorder recorder;
  // Four threads post 500 each; every third post (167 per thread) takes the 1 ms delayed path, so
  // only the total is checked, not the order.
  recorder.remaining = 4 * 500;
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        if (i % 3 == 0) {
          thread->PostDelayed(RTC_FROM_HERE, 1, &recorder, t);
        } else {
          thread->Post(RTC_FROM_HERE, &recorder, t);
        }
      }
    });
  }
  for (auto& p : posters) p.join();
  ASSERT_TRUE(recorder.done.Wait(WaitBoundMs(10000)));
  EXPECT_EQ(recorder.Ids().size(), 2000u);
}

}  // namespace
