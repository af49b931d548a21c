/*
 * Tests the proxy that hands posted messages to an owner's OnMessage on a worker thread. Each test
 * builds proxies over Owner objects on a named thread from Worker, then watches delivery through
 * the ids, thread and received event that Owner records. CountedData counts its own destruction,
 * so a test can check that every payload is freed exactly once, whether it was delivered, cleared,
 * refused or dropped. Flush waits for a task queued behind everything already on a thread.
 */
#include "desktopui/threadedmessagehandler.h"

#include <atomic>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "rtc_base/event.h"

namespace {

class CountedData : public rtc::MessageData {
 public:
  explicit CountedData(std::atomic<int>* deleted) : deleted_(deleted) {}
  // Bumps the shared counter, so the test can count payloads destroyed by the proxy or by
  // OnMessage.
  ~CountedData() override { ++*deleted_; }

 private:
  std::atomic<int>* deleted_;
};

class Owner : public ThreadedMessageHandler {
 public:
  void OnMessage(rtc::Message* msg) override {
    {
      // OnMessage runs on the worker while the test thread reads through Ids, so both take this
      // mutex.
      std::lock_guard<std::mutex> lock(mutex);
      ids.push_back(msg->message_id);
      thread = rtc::Thread::Current();
    }
    // The handler owns the payload it is given, so a delivered CountedData counts toward deleted
    // here.
    delete msg->pdata;
    received.Set();
  }
  std::vector<uint32_t> Ids() {
    std::lock_guard<std::mutex> lock(mutex);
    return ids;
  }
  std::mutex mutex;
  std::vector<uint32_t> ids;
  rtc::Thread* thread = nullptr;
  rtc::Event received;
};

std::shared_ptr<rtc::Thread> Worker() {
  std::shared_ptr<rtc::Thread> thread = rtc::Thread::Create();
  thread->SetName("WorkerThread");
  thread->Start();
  return thread;
}

void Flush(rtc::Thread* thread) {
  rtc::Event done;
  // This task runs after every task already queued on the thread, so a successful wait means those
  // tasks have finished.
  thread->PostTask(RTC_FROM_HERE, [&] { done.Set(); });
  ASSERT_TRUE(done.Wait(5000));
}

TEST(ThreadedMessageHandlerProxyTest, DeliversOnTheTargetThreadAndClearsByIdPerProxy) {
  auto worker = Worker();
  Owner a, b;
  std::atomic<int> deleted{0};
  {
    ThreadedMessageHandlerProxy pa(&a, worker);
    ThreadedMessageHandlerProxy pb(&b, worker);
    pa.PostDelayed(50, 1, new CountedData(&deleted));
    pb.PostDelayed(50, 1, new CountedData(&deleted));
    // Clear affects only pa's queued id 1, and pb's message with the same id survives, so exactly
    // one payload is gone at once.
    pa.Clear(1);
    EXPECT_EQ(deleted, 1);
    pa.Post(2, nullptr);
    ASSERT_TRUE(a.received.Wait(5000));
    ASSERT_TRUE(b.received.Wait(5000));
    EXPECT_EQ(a.Ids(), std::vector<uint32_t>{2});
    EXPECT_EQ(b.Ids(), std::vector<uint32_t>{1});
    EXPECT_EQ(a.thread, worker.get());
  }
  // b freed its payload before setting received, so the count stays at 2: destroying the proxies
  // deletes nothing further.
  EXPECT_EQ(deleted, 2);
}

TEST(ThreadedMessageHandlerProxyTest, NothingReachesTheOwnerAfterDestructionBegins) {
  auto worker = Worker();
  Owner owner;
  std::atomic<int> deleted{0};
  rtc::Event release;
  {
    ThreadedMessageHandlerProxy proxy(&owner, worker);
    // The worker is blocked here, so both messages are still queued when the proxy is destroyed at
    // the closing brace.
    worker->PostTask(RTC_FROM_HERE, [&] { release.Wait(5000); });  // keep the thread busy
    proxy.Post(1, new CountedData(&deleted));                     // queued behind it
    proxy.PostDelayed(10, 2, new CountedData(&deleted));
  }
  release.Set();
  Flush(worker.get());
  // Sleeping past message 2's 10 ms delay before the second flush means a delayed message would
  // already have come due.
  rtc::Thread::SleepMs(20);
  Flush(worker.get());
  EXPECT_TRUE(owner.Ids().empty());
  EXPECT_EQ(deleted, 2);
}

TEST(ThreadedMessageHandlerProxyTest, ConstructorTimesOutOnABusyThreadAndDiesSafely) {
  auto worker = Worker();
  Owner owner;
  std::atomic<int> deleted{0};
  rtc::Event release;
  worker->PostTask(RTC_FROM_HERE, [&] { release.Wait(10000); });
  // The worker is blocked for up to 10 s, so the constructor gives up after 50 ms without
  // installing its handler.
  ThreadedMessageHandlerProxy::SetInstallTimeoutForTesting(50);
  {
    ThreadedMessageHandlerProxy proxy(&owner, worker);  // gives up after 50 ms
    proxy.Post(3, new CountedData(&deleted));           // no handler: data deleted
    proxy.PostDelayed(1, 4, new CountedData(&deleted));
    // With no handler installed, both posts free their payload at once instead of queueing it.
    EXPECT_EQ(deleted, 2);
  }
  // Restores the default timeout before the blocked installation task runs, so later tests are not
  // affected.
  ThreadedMessageHandlerProxy::SetInstallTimeoutForTesting(5000);
  release.Set();  // the late installation finds the proxy gone
  Flush(worker.get());
  EXPECT_TRUE(owner.Ids().empty());
}

// At the program's end the worker thread stops before the proxies go: a
// proxy then deletes its handler itself (a handler left behind is a leak the
// address sanitizer's leak check reports), and nothing reaches the owner.
TEST(ThreadedMessageHandlerProxyTest, OutlivingItsThreadLeavesNothingBehind) {
  auto worker = Worker();
  Owner owner;
  std::atomic<int> deleted{0};
  {
    ThreadedMessageHandlerProxy proxy(&owner, worker);
    proxy.PostDelayed(60000, 1, new CountedData(&deleted));
    // Stopping the thread first means the following Post meets an ended thread, and the delayed
    // message never fires.
    worker->Stop();
    proxy.Post(2, new CountedData(&deleted));  // refused by the ended thread
    EXPECT_EQ(deleted, 2);
  }
  worker.reset();
  EXPECT_TRUE(owner.Ids().empty());
}

TEST(ThreadedMessageHandlerProxyTest, OwnsAThreadWhenGivenNone) {
  Owner owner;
  // Given no thread, the proxy starts its own; the empty name shows it is not the one Worker
  // creates.
  ThreadedMessageHandlerProxy proxy(&owner, nullptr);
  proxy.Post(9, nullptr);
  ASSERT_TRUE(owner.received.Wait(5000));
  ASSERT_NE(owner.thread, nullptr);
  EXPECT_EQ(owner.thread->name(), "");
}

}  // namespace
