// Keeps at most one download worker past its start at a time and remembers a stop that
// comes before the worker's transfer can see it.
//
// Each worker takes a ticket when it is created (main thread) and, first thing, waits
// for its turn: until the worker of the previous ticket has completely returned (its
// final event handled, its file closed). A stopped or stalled predecessor ends within
// its next block or the stalled-stop time, so the wait is bounded.
//
// A stop is remembered for every worker created until then; a worker, after its probe,
// clears the stop flag and sets it again when a stop came after it was created.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "transfer/PackageIdentity.h"

class TransferSequencer {
public:
    struct Ticket {
        uint64_t number = 0;              // 1, 2, ... in creation order
        bool predecessorRunning = false;  // the previous worker had not returned at creation
    };

    // Main thread, when a worker is created.
    Ticket take();

    // The worker's turn, held for the whole body.
    class Turn {
    public:
        Turn(TransferSequencer& sequencer, const Ticket& ticket);
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        TransferSequencer& sequencer_;
        uint64_t number_;
    };

    // The view's stop handling: remembers the stop for the workers so far, then sets the
    // stop flag (with the transfer identifier, or a marker before any start event).
    void requestStop(int64_t identifier);
    // The worker after a successful probe: clears the stop flag, and sets it again when a
    // stop came after this worker was created, so its transfer ends at the first block.
    void clearStopAfterProbe(const Ticket& ticket);
    // The worker's transfer completed the package.
    void markCompleted(const Ticket& ticket) { completed_.store(ticket.number); }
    // Whether the previous worker completed the package: a resume then has nothing left to
    // fetch, and a second completion would install a second time.
    bool predecessorCompleted(const Ticket& ticket) const {
        const uint64_t completed = completed_.load();
        return completed != 0 && completed + 1 == ticket.number;
    }

    // Whether the user stopped after this worker was created: its probe then ends at once.
    bool stopRequested(const Ticket& ticket) const { return ticket.number <= stopRequestedFor_.load(); }
    // Whether no worker was created after this one: only the newest one's events may
    // change the buttons and the bar, an older one's would hide those of the running one.
    bool isNewest(uint64_t number) const { return number == 0 || number == newest_.load(); }

    // The package that the bytes in the temporary file belong to, as its first probe saw
    // it; a resume is sound only against the same. Workers use it one at a time.
    void keepPackage(const PackageIdentity& package);
    void forgetPackage();
    bool canResumeAgainst(const PackageIdentity& probed) const;

private:
    void waitFor(uint64_t number);
    void release(uint64_t number);

    std::mutex mutex_;
    std::condition_variable turnChanged_;
    uint64_t issued_ = 0;    // last ticket handed out
    uint64_t returned_ = 0;  // last ticket whose worker returned; tickets return in order
    std::atomic<uint64_t> newest_{0};
    std::atomic<uint64_t> stopRequestedFor_{0};
    std::atomic<uint64_t> completed_{0};

    mutable std::mutex packageMutex_;
    PackageIdentity package_;
};
