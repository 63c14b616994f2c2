#include "transfer/DownloadWorker.h"

#include <string>

#include "transfer/ComParam.h"
#include "transfer/CurlWrapper.h"

void runDownloadWorker(TransferSequencer& sequencer, const TransferSequencer::Ticket& ticket, const ComParam& param,
                       const std::atomic<int64_t>& countedBytes) {
    TransferSequencer::Turn turn(sequencer, ticket);
    // Only a resume can be left without anything to fetch; a start or retry begins anew. A
    // continue clicked in the moment after the package completed, before the buttons were
    // hidden, comes after the completed worker, whether that one had returned or not.
    if (param.istartpos() > 0 && sequencer.predecessorCompleted(ticket)) {
        sequencer.markCompleted(ticket);  // nothing left to fetch, for its successors too
        return;
    }

    const std::string probeUrl = param.fileurl();
    if (CurlWrapper::SyncHead(probeUrl) != 0) return;  // the probe failure event told the view
    sequencer.clearStopAfterProbe(ticket);

    const std::string url = param.fileurl();
    const std::string path = param.filepath();
    const int64_t offset = ticket.predecessorRunning ? countedBytes.load() : param.istartpos();
    if (CurlWrapper::SyncDownloadToFile(url, path, offset) == 0) sequencer.markCompleted(ticket);
}
