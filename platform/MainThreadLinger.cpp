#include "platform/MainThreadLinger.h"

#include <algorithm>

namespace platform::mainthread {
namespace {
constexpr int kWhole = 1 << 16;             // the miss rate's unit
constexpr int kMissRateLimit = kWhole / 5;  // a spin is worth it below one in five running out
}  // namespace

bool SpinBudget::allows() {
    if (skipLeft_ == 0) return true;
    --skipLeft_;
    return false;
}

void SpinBudget::spun(bool answered) {
    missRate_ += ((answered ? 0 : kWhole) - missRate_) / 32;
    if (answered) {
        if (++answeredInARow_ >= kForgivenAfter) giveWay_ = kFirstGiveWay;
        return;
    }
    answeredInARow_ = 0;
    if (missRate_ <= kMissRateLimit) return;
    skipLeft_ = giveWay_;
    giveWay_ = std::min(2 * giveWay_, kLongestGiveWay);
    missRate_ = 0;
}

void LingerRule::arrived(int64_t gap) {
    lastGap_ = std::max<int64_t>(0, gap);
    if (lastGap_ >= kPause) {
        beforePause_ = sincePause_;
        sincePause_ = 0;
    } else {
        sincePause_ = std::min(sincePause_ + 1, kSteadyRequests);
    }
    if (lastGap_ >= kPause) return;  // a pause is the network's; the average is of the worker's gaps
    gapAverage_ = gapAverage_ == kNoGap ? lastGap_ : gapAverage_ + (lastGap_ - gapAverage_) / 16;
}

void LingerRule::wokenHopTook(int64_t nanos) {
    wakeCost_ = std::clamp<int64_t>(wakeCost_ + (nanos - wakeCost_) / 8, kMinWakeCost, kMaxWakeCost);
}

// The main thread spins only while the worker sets the pace: requests steady (see kPause)
// and as close together as those of a worker busy with its blocks. Then a wake-up per
// block would add to every block's time. While the network sets the pace, spinning
// through a burst saves no time, and on a busy machine a wake-up's delay is the wait for a
// CPU, not work that a spin would save. Once it spins, it goes on until the gaps are
// twice that long: gaps spread, and a decision that flips on every block would wake a
// sleeping main thread for many of them. A spin lasts four gaps or four wake-ups,
// whichever is longer: the gaps of a fast transfer spread that far (the network, the
// disk), and each gap it misses costs a wake-up.
int64_t LingerRule::spinFor() {
    const bool steady = sincePause_ >= kSteadyRequests || beforePause_ >= kSteadyRequests;
    spinning_ = steady && gapAverage_ < (spinning_ ? 2 : 1) * kBusyGap;
    if (!spinning_ || !budget_.allows()) return 0;
    return std::min(4 * std::max(wakeCost_, gapAverage_), kLingerGap);
}

}  // namespace platform::mainthread
