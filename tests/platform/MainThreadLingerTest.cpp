#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/MainThreadLinger.h"
#include "tests/support/CaseName.h"

using platform::mainthread::LingerRule;
using platform::mainthread::SpinBudget;

namespace {

constexpr int64_t kMicros = 1000;
constexpr int64_t kMillis = 1000 * kMicros;

// Runs the rule through gaps as the main thread does: each request arrives, then the rule
// decides how to wait for the next; a spin is answered when the next gap is shorter than
// it. Returns the decisions (spin length or 0) in order.
std::vector<int64_t> feed(LingerRule& rule, const std::vector<int64_t>& gaps) {
    std::vector<int64_t> spins;
    for (size_t i = 0; i < gaps.size(); ++i) {
        rule.arrived(gaps[i]);
        const int64_t spin = rule.spinFor();
        if (spin > 0 && i + 1 < gaps.size()) rule.spun(gaps[i + 1] < spin);
        spins.push_back(spin);
    }
    return spins;
}

std::vector<int64_t> repeated(int times, std::vector<int64_t> pattern) {
    std::vector<int64_t> out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), pattern.begin(), pattern.end());
    return out;
}

std::vector<int64_t> withPauseAt(size_t at, std::vector<int64_t> gaps) {
    gaps.at(at) = 36 * kMillis;
    return gaps;
}

int spinsIn(const std::vector<int64_t>& decisions, size_t from, size_t to) {
    int n = 0;
    for (size_t i = from; i < to && i < decisions.size(); ++i) n += decisions[i] > 0;
    return n;
}

}  // namespace

TEST(SpinBudgetTest, AnsweredSpinsNeverGiveWay) {
    SpinBudget budget;
    for (int i = 0; i < 10000; ++i) {
        ASSERT_TRUE(budget.allows()) << i;
        budget.spun(true);
    }
}

TEST(SpinBudgetTest, SpinsThatKeepRunningOutGiveWayLongerEachTimeAndAreForgivenAfterALongGoodRun) {
    SpinBudget budget;
    // Every spin runs out: the first give-way comes after a few, and each later one is longer.
    std::vector<int> giveWays;
    int missesBeforeTheFirst = 0;
    while (giveWays.size() < 4) {
        ASSERT_LT(missesBeforeTheFirst, 100) << "spins that keep running out never gave way";
        if (!budget.allows()) {
            int length = 1;
            while (!budget.allows()) ++length;
            giveWays.push_back(length);
        }
        if (giveWays.empty()) ++missesBeforeTheFirst;
        budget.spun(false);
    }
    EXPECT_LE(missesBeforeTheFirst, 10);
    EXPECT_EQ(giveWays[0], SpinBudget::kFirstGiveWay);
    for (size_t i = 1; i < giveWays.size(); ++i) EXPECT_EQ(giveWays[i], 2 * giveWays[i - 1]);

    // A long run of answered spins makes the next give-way short again.
    for (int i = 0; i < SpinBudget::kForgivenAfter; ++i) budget.spun(true);
    int length = 0;
    for (int i = 0; i < 1000 && length == 0; ++i) {
        budget.spun(false);
        while (!budget.allows()) ++length;
    }
    EXPECT_EQ(length, SpinBudget::kFirstGiveWay);
}

TEST(SpinBudgetTest, AnOccasionalSpinThatRunsOutDoesNotGiveWay) {
    SpinBudget budget;
    for (int i = 0; i < 5000; ++i) {
        ASSERT_TRUE(budget.allows()) << i;
        budget.spun(i % 10 != 9);  // one in ten runs out
    }
}

struct LingerCase {
    const char* name;
    std::vector<int64_t> gaps;
    int from, to;     // the decisions looked at
    bool spinsThere;  // all of them spin, or none does
};
void PrintTo(const LingerCase& c, std::ostream* os) { *os << c.name; }

class LingerRuleTest : public ::testing::TestWithParam<LingerCase> {};

TEST_P(LingerRuleTest, SpinsOnlyWhileABusyWorkerSetsThePace) {
    const LingerCase& c = GetParam();
    LingerRule rule;
    const auto decisions = feed(rule, c.gaps);
    const int looked = c.to - c.from;
    EXPECT_EQ(spinsIn(decisions, c.from, c.to), c.spinsThere ? looked : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Gaps, LingerRuleTest,
    ::testing::Values(
        // Full speed: the worker's own work between blocks.
        LingerCase{"FullSpeed", repeated(2000, {20 * kMicros}), 300, 2000, true},
        LingerCase{"FullSpeedOnASlowDisk", repeated(2000, {60 * kMicros, 90 * kMicros}), 300, 2000, true},
        // A lone pause (the disk, the worker losing its CPU once) keeps the spinning.
        LingerCase{"FullSpeedWithALonePause", withPauseAt(400, repeated(600, {20 * kMicros})), 401, 600, true},
        // Too few requests yet to tell.
        LingerCase{"TheFirstRequests", repeated(100, {20 * kMicros}), 0, 100, false},
        // A rate limit: nginx sends 2 MiB (128 blocks) at full speed, then pauses.
        LingerCase{"BurstsOfARateLimit", repeated(40, withPauseAt(127, repeated(128, {20 * kMicros}))), 0, 40 * 128,
                   false},
        // A network that paces every block: spinning would save nothing.
        LingerCase{"EvenlyPacedNetwork", repeated(2000, {330 * kMicros}), 0, 2000, false}),
    testsupport::caseName);

TEST(LingerRuleSpinsTest, SpinsThatKeepRunningOutOnABusyMachineGiveWayToSleeping) {
    LingerRule rule;
    for (int i = 0; i < 400; ++i) {
        rule.arrived(20 * kMicros);
        if (rule.spinFor() > 0) rule.spun(true);
    }
    ASSERT_GT(rule.spinFor(), 0);
    rule.spun(true);
    // The machine takes the CPU away: every spin runs out. A few do, then most waits sleep.
    int spins = 0;
    for (int i = 0; i < 1000; ++i) {
        rule.arrived(20 * kMicros);
        if (rule.spinFor() > 0) {
            ++spins;
            rule.spun(false);
        }
    }
    EXPECT_LT(spins, 1000 / 10);
    EXPECT_TRUE(rule.givingWay());
}

TEST(LingerRuleSpinsTest, StaysForRequestsCloseTogetherAndGoesBackToTheLoopAfterALongGap) {
    LingerRule rule;
    rule.arrived(3 * kMillis);
    EXPECT_TRUE(rule.lingers());
    rule.arrived(LingerRule::kLingerGap);
    EXPECT_FALSE(rule.lingers());
}
