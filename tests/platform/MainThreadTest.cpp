#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/MainThread.h"
#include "platform/headless/Headless.h"
#include "tests/support/Deadlines.h"
#include "tests/support/Sandbox.h"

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
                platform::performOnMainThread(
                    [&order, i] {
                        EXPECT_TRUE(platform::isMainThread());
                        order.push_back(i);
                    },
                    false);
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

// Changes asked for without waiting, each followed by a waited hop from the same thread:
// every change asked before a hop has run when the hop runs. Whether the main thread
// spins for the requests or sleeps (the worker pauses now and then, so that it sleeps).
TEST_F(MainThreadTest, AChangeAskedBeforeAWaitedHopHasRunWhenTheHopRuns) {
    constexpr int kHops = 4000;
    int changesRun = 0;  // main thread
    int hopsBeforeTheirChange = 0;
    std::atomic<bool> workerDone{false};
    std::thread worker([&] {
        int changesAsked = 0;
        for (int i = 0; i < kHops; ++i) {
            if (i >= kHops / 2 && i % 100 == 0) std::this_thread::sleep_for(2ms);
            if (i % 2 == 0) {
                platform::performOnMainThread([&] { ++changesRun; }, false);
                ++changesAsked;
            }
            auto hop = [&] {
                if (changesRun != changesAsked) ++hopsBeforeTheirChange;
            };
            platform::performOnMainThreadAndWait(hop);
        }
        workerDone = true;
    });
    ASSERT_TRUE(platform::headless::runUntil([&] { return workerDone.load(); }, testsupport::kProcessDeadline));
    worker.join();
    EXPECT_EQ(hopsBeforeTheirChange, 0);
    EXPECT_EQ(changesRun, kHops / 2);
}

// On the main thread a waited hop runs at once: also inside another thread's hop and inside
// a queued change, where waiting for the main thread would wait for itself.
TEST_F(MainThreadTest, AWaitedHopOnTheMainThreadRunsAtOnceAlsoInsideAnotherHopOrChange) {
    std::vector<std::string> order;  // main thread
    auto inner = [&] { order.push_back("inner"); };
    platform::performOnMainThreadAndWait(
        [](void* o) { static_cast<std::vector<std::string>*>(o)->push_back("direct"); }, &order);
    ASSERT_EQ(order, std::vector<std::string>{"direct"});

    std::atomic<bool> workerDone{false};
    std::thread worker([&] {
        auto outer = [&] {
            order.push_back("hop");
            platform::performOnMainThreadAndWait(inner);
            order.push_back("hop again");
        };
        platform::performOnMainThreadAndWait(outer);
        workerDone = true;
    });
    ASSERT_TRUE(platform::headless::runUntil([&] { return workerDone.load(); }, testsupport::kProcessDeadline));
    worker.join();
    platform::performOnMainThread(
        [&] {
            order.push_back("change");
            platform::performOnMainThreadAndWait(inner);
        },
        false);
    ASSERT_TRUE(platform::headless::runUntil([&] { return order.size() == 6; }, testsupport::kProcessDeadline));
    EXPECT_EQ(order, (std::vector<std::string>{"direct", "hop", "inner", "hop again", "change", "inner"}));
}

// A hop whose change turns a nested loop, as a modal question does: the nested loop runs
// another thread's hop meanwhile, and never the running one a second time.
TEST_F(MainThreadTest, AHopThatTurnsANestedLoopRunsOnceWhileTheLoopServesAnotherThreadsHop) {
    std::atomic<int> outerRuns{0};
    std::atomic<bool> outerRunning{false};
    std::atomic<bool> innerRan{false};
    std::atomic<int> finished{0};
    std::thread questioner([&] {
        auto outer = [&] {
            ++outerRuns;
            outerRunning = true;
            EXPECT_TRUE(platform::headless::runUntil([&] { return innerRan.load(); }, testsupport::kProcessDeadline));
        };
        platform::performOnMainThreadAndWait(outer);
        ++finished;
    });
    std::thread other([&] {
        ASSERT_TRUE(testsupport::waitFor([&] { return outerRunning.load(); }, testsupport::kProcessDeadline));
        auto inner = [&] { innerRan = true; };
        platform::performOnMainThreadAndWait(inner);
        ++finished;
    });
    EXPECT_TRUE(platform::headless::runUntil([&] { return finished.load() == 2; }, testsupport::kProcessDeadline));
    questioner.join();
    other.join();
    EXPECT_EQ(outerRuns.load(), 1);
    EXPECT_TRUE(innerRan.load());
}

namespace {
cpu_set_t ownCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    return set;
}
}  // namespace

// A transfer's worker and the main thread share one CPU while it lives, and both get their own
// CPUs back afterwards: what the worker starts after the transfer (the installation's tools)
// must not inherit one CPU. With two streams at once the main thread follows the newer, and
// is released only after the last.
TEST_F(MainThreadTest, BesideTheMainThreadBothShareOneCpuUntilTheLastStreamEnds) {
    const cpu_set_t mainBefore = ownCpus();
    if (CPU_COUNT(&mainBefore) < 2) GTEST_SKIP() << "one CPU only: nothing to share";
    cpu_set_t mainDuring{}, workerDuring{}, secondDuring{}, mainAfterFirst{}, workerBefore{}, workerAfter{};
    std::atomic<int> step{0};
    std::thread first([&] {
        workerBefore = ownCpus();
        {
            platform::BesideMainThread beside;
            workerDuring = ownCpus();
            auto look = [&] { mainDuring = ownCpus(); };
            platform::performOnMainThreadAndWait(look);
            step = 1;
            ASSERT_TRUE(testsupport::waitFor([&] { return step.load() == 2; }, testsupport::kProcessDeadline));
        }
        workerAfter = ownCpus();
        step = 3;
    });
    std::thread second([&] {
        ASSERT_TRUE(testsupport::waitFor([&] { return step.load() == 1; }, testsupport::kProcessDeadline));
        platform::BesideMainThread beside;
        secondDuring = ownCpus();
        step = 2;
        ASSERT_TRUE(testsupport::waitFor([&] { return step.load() == 3; }, testsupport::kProcessDeadline));
        // The first stream has ended; the main thread is still held, to the newest stream's CPU.
        auto look = [&] { mainAfterFirst = ownCpus(); };
        platform::performOnMainThreadAndWait(look);
    });
    ASSERT_TRUE(platform::headless::runUntil([&] { return step.load() == 3; }, testsupport::kProcessDeadline));
    first.join();
    ASSERT_TRUE(
        platform::headless::runUntil([&] { return CPU_COUNT(&mainAfterFirst) > 0; }, testsupport::kProcessDeadline));
    second.join();
    platform::headless::runFor(50ms);  // the last stream's release reaches the main thread

    EXPECT_EQ(CPU_COUNT(&workerDuring), 1);
    EXPECT_TRUE(CPU_EQUAL(&workerDuring, &mainDuring));
    EXPECT_EQ(CPU_COUNT(&secondDuring), 1);
    EXPECT_TRUE(CPU_EQUAL(&mainAfterFirst, &secondDuring));
    EXPECT_TRUE(CPU_EQUAL(&workerAfter, &workerBefore));
    const cpu_set_t mainAfter = ownCpus();
    EXPECT_TRUE(CPU_EQUAL(&mainAfter, &mainBefore));
}
