// The rules by which the main thread stays for the next request after one has run, and
// spins or sleeps meanwhile, and by which a waiter spins for its answer. Plain rules over
// the times and outcomes they are told, kept by one thread each.
#pragma once

#include <cstdint>

namespace platform::mainthread {

// Whether spinning still pays. A spin that runs out (nothing came, or the machine took the
// CPU away meanwhile) costs its whole length for nothing; spins that keep doing so give way
// to sleeping for a number of waits, twice as many each time it happens again, and back
// to a few once spins have been answered for a long while.
class SpinBudget {
public:
    static constexpr int kFirstGiveWay = 16;
    static constexpr int kLongestGiveWay = 4096;
    static constexpr int kForgivenAfter = 1024;  // answered spins in a row

    // Before a spin: false means sleep this time (and counts one wait of a give-way).
    bool allows();
    // After a spin that allows() let happen.
    void spun(bool answered);
    bool givingWay() const { return skipLeft_ > 0; }

private:
    int missRate_ = 0;  // of the recent spins, those that ran out, in 1/65536; each spin weighs 1/32
    int skipLeft_ = 0;
    int giveWay_ = kFirstGiveWay;
    int answeredInARow_ = 0;
};

// The main thread's rule, fed with the gaps between requests.
//
// A wake through the run loop costs far more than a hop itself: the loop turns, and each
// turn also redraws the window. So while requests follow each other closely the main
// thread stays for the next one: spinning while a busy worker sends them (see spinFor),
// asleep while they come faster than kLingerGap, back in the run loop otherwise.
class LingerRule {
public:
    static constexpr int64_t kLingerGap = 4'000'000;
    static constexpr int64_t kMinWakeCost = 5'000;
    static constexpr int64_t kMaxWakeCost = 100'000;
    // A gap this long means the network sets the pace, not the hop: a rate limit sends bursts
    // between such pauses, and spinning through a burst saves no time. Spinning waits for
    // kSteadyRequests requests without one. A lone pause after such a run (the disk, the
    // worker losing its CPU for a moment) does not end it: every block would then pay a
    // wake-up until the count is back; the rate limit's bursts, all shorter, do.
    static constexpr int64_t kPause = 1'000'000;
    static constexpr int kSteadyRequests = 256;
    // Steady requests this close together, on average, come from a worker busy with its
    // blocks rather than waiting for the network.
    static constexpr int64_t kBusyGap = 100'000;

    // A request came gap nanoseconds after the previous one had finished (as near as the
    // main thread can tell); the first one after a start has none.
    void arrived(int64_t gap);
    // A waiter's whole hop through a sleeping main thread: what a wake-up costs.
    void wokenHopTook(int64_t nanos);
    // Whether to stay for the next request at all.
    bool lingers() const { return lastGap_ < kLingerGap; }
    // How long to spin for it before sleeping; 0: sleep at once.
    int64_t spinFor();
    // The outcome of a spin that spinFor asked for.
    void spun(bool answered) { budget_.spun(answered); }

    bool givingWay() const { return budget_.givingWay(); }

private:
    static constexpr int64_t kNoGap = -1;
    int64_t lastGap_ = INT64_MAX;
    int64_t gapAverage_ = kNoGap;  // of the recent gaps below kPause
    int64_t wakeCost_ = 50'000;
    bool spinning_ = false;
    int sincePause_ = 0;   // requests since the last gap of kPause or more, up to kSteadyRequests
    int beforePause_ = 0;  // sincePause_ when the last such gap came
    SpinBudget budget_;
};

}  // namespace platform::mainthread
