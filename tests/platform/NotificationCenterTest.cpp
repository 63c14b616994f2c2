/*
 * Checks that a post runs the matching handlers on the posting thread before it returns, and that
 * two posts can be in their handlers together. The handlers record into locals captured by
 * reference, and each test joins its threads before the final checks.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/NotificationCenter.h"

namespace {
struct Payload : platform::Object {
    int value = 0;
};
}  // namespace

TEST(NotificationCenterTest, DeliversSynchronouslyOnThePostingThreadToMatchingObserversInOrder) {
    platform::NotificationCenter center;
    std::vector<std::string> seen;
    std::thread::id handlerThread;
    center.addObserver("A", [&](const platform::Notification& n) {
        handlerThread = std::this_thread::get_id();
        seen.push_back("first:" + std::to_string(static_cast<Payload*>(n.object)->value));
    });
    center.addObserver("B", [&](const platform::Notification&) { seen.push_back("other"); });
    center.addObserver("A", [&](const platform::Notification&) { seen.push_back("second"); });

    // Posting from a second thread gives the id check its force: a handler run on the test's own
    // thread would record a different id.
    std::thread poster([&] {
        Payload p;
        p.value = 7;
        // The payload lives on this thread's stack, so the pointer is good only because the
        // handlers finish before the post returns.
        center.postNotification("A", &p);
        // Synchronous: both handlers have run when the post returns.
        EXPECT_EQ(seen.size(), 2u);
        EXPECT_EQ(handlerThread, std::this_thread::get_id());
    });
    poster.join();
    EXPECT_EQ(seen, (std::vector<std::string>{"first:7", "second"}));
}

TEST(NotificationCenterTest, TwoThreadsMayBeInsideAPostAtOnce) {
    platform::NotificationCenter center;
    std::atomic<int> inside{0};
    std::atomic<int> maxInside{0};
    center.addObserver("N", [&](const platform::Notification&) {
        int now = ++inside;
        int prev = maxInside.load();
        // A failed exchange reloads prev, so a thread holding 1 stops once the other has stored 2,
        // and the maximum never drops.
        while (now > prev && !maxInside.compare_exchange_weak(prev, now)) {}
        // Long enough for the other thread to start on a loaded machine; posts that were
        // serialized would each wait this out, and the test fails then.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until && maxInside.load() < 2) std::this_thread::yield();
        // Leaving only after the wait keeps the first thread counted while the second enters.
        --inside;
    });
    std::thread a([&] { center.postNotification("N", nullptr); });
    std::thread b([&] { center.postNotification("N", nullptr); });
    a.join();
    b.join();
    EXPECT_EQ(maxInside.load(), 2);
}
