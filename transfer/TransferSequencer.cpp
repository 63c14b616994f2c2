#include "transfer/TransferSequencer.h"

#include "transfer/CurlWrapper.h"

namespace {
// Sets the stop flag when no transfer identifier is known yet; any non-zero value does.
constexpr int64_t kStopMarker = 1;
}  // namespace

TransferSequencer::Ticket TransferSequencer::take() {
    std::lock_guard lock(mutex_);
    Ticket ticket;
    ticket.number = ++issued_;
    ticket.predecessorRunning = returned_ + 1 < ticket.number;
    newest_.store(ticket.number);
    return ticket;
}

TransferSequencer::Turn::Turn(TransferSequencer& sequencer, const Ticket& ticket)
    : sequencer_(sequencer), number_(ticket.number) {
    sequencer_.waitFor(number_);
}

TransferSequencer::Turn::~Turn() { sequencer_.release(number_); }

void TransferSequencer::waitFor(uint64_t number) {
    std::unique_lock lock(mutex_);
    turnChanged_.wait(lock, [&] { return returned_ + 1 == number; });
}

void TransferSequencer::release(uint64_t number) {
    {
        std::lock_guard lock(mutex_);
        returned_ = number;
    }
    turnChanged_.notify_all();
}

// Both sides use sequentially consistent operations: either the worker's read below sees
// the request, or the request's SyncStop comes after the worker's clear. The flag is set
// either way.
void TransferSequencer::requestStop(int64_t identifier) {
    stopRequestedFor_.store(newest_.load());
    CurlWrapper::SyncStop(identifier != 0 ? identifier : kStopMarker);
}

// A stop covers every worker created before it, not only the newest: after stop,
// continue, stop the first continue's worker may still wait for its turn, and the user
// has stopped it too.
void TransferSequencer::clearStopAfterProbe(const Ticket& ticket) {
    CurlWrapper::SyncStop(0);
    if (ticket.number <= stopRequestedFor_.load()) CurlWrapper::SyncStop(kStopMarker);
}

void TransferSequencer::keepPackage(const PackageIdentity& package) {
    std::lock_guard lock(packageMutex_);
    package_ = package;
}

void TransferSequencer::forgetPackage() {
    std::lock_guard lock(packageMutex_);
    package_ = PackageIdentity{};
}

bool TransferSequencer::canResumeAgainst(const PackageIdentity& probed) const {
    std::lock_guard lock(packageMutex_);
    return package_.sameAs(probed);
}
