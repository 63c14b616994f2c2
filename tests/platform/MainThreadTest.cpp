#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/MainThread.h"
#include "platform/headless/Headless.h"
#include "tests/support/Deadlines.h"

using namespace std::chrono_literals;

class MainThreadTest : public ::testing::Test {
protected:
    void SetUp() override { platform::headless::becomeMainThread(); }
};

TEST_F(MainThreadTest, RequestsFromAWorkerRunOnTheMainThreadInTheOrderAsked) {
    std::vector<int> order;
    std::atomic<bool> workerDone{false};
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i) {
            if (i % 10 == 9) {
                // A waiting request goes through the same queue: everything asked before it ran first.
                auto f = [&] { order.push_back(i); };
                platform::performOnMainThreadAndWait(f);
                EXPECT_EQ(order.size(), static_cast<size_t>(i + 1));
            } else {
                platform::performOnMainThread([&order, i] {
                    EXPECT_TRUE(platform::isMainThread());
                    order.push_back(i);
                }, false);
            }
        }
        workerDone = true;
    });
    ASSERT_TRUE(platform::headless::runUntil([&] { return workerDone.load(); }, testsupport::kProcessDeadline));
    worker.join();
    // The last posts may still wait in the queue: run until they came through.
    platform::headless::runUntil([&] { return order.size() == 50u; }, testsupport::kProcessDeadline);
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST_F(MainThreadTest, OnTheMainThreadAWaitedRequestRunsAtOnceAndAnOtherOneLater) {
    bool ran = false;
    platform::performOnMainThread([&] { ran = true; }, true);
    EXPECT_TRUE(ran);

    bool later = false;
    platform::performOnMainThread([&] { later = true; }, false);
    EXPECT_FALSE(later);
    EXPECT_TRUE(platform::headless::runUntil([&] { return later; }, 1s));
}

TEST_F(MainThreadTest, ManyWaitedHopsFromTwoThreadsAllComplete) {
    std::atomic<int> count{0};
    std::atomic<int> finished{0};
    auto hammer = [&] {
        for (int i = 0; i < 2000; ++i) {
            auto f = [&] { count.fetch_add(1); };
            platform::performOnMainThreadAndWait(f);
        }
        finished.fetch_add(1);
    };
    std::thread a(hammer), b(hammer);
    ASSERT_TRUE(platform::headless::runUntil([&] { return finished.load() == 2; }, 30s));
    a.join();
    b.join();
    EXPECT_EQ(count.load(), 4000);
}
