// One run of a download worker: its turn, the size probe, the stop flag, the transfer.
// The view's downloadThread is this with the view's byte count. On the worker thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "transfer/TransferSequencer.h"

class ComParam;

// countedBytes: the byte count the view keeps from progress events. When the previous
// worker was still running as this one was created, its last blocks may have been
// counted after the record's offset was taken; the count is then the file's length.
void runDownloadWorker(TransferSequencer& sequencer, const TransferSequencer::Ticket& ticket, const ComParam& param,
                       const std::atomic<int64_t>& countedBytes);

// The worker whose body runs on this thread, for the view's handling of its events
// (0 on any other thread).
class CurrentWorker {
public:
    explicit CurrentWorker(const TransferSequencer::Ticket& ticket);
    ~CurrentWorker();
    CurrentWorker(const CurrentWorker&) = delete;
    CurrentWorker& operator=(const CurrentWorker&) = delete;
    static uint64_t number();

private:
    uint64_t previous_;
};
