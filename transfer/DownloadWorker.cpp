#include "transfer/DownloadWorker.h"

#include <string>

#include "transfer/ComParam.h"
#include "transfer/CurlWrapper.h"

void runDownloadWorker(TransferSequencer& sequencer, const TransferSequencer::Ticket& ticket, const ComParam& param,
                       const std::atomic<int64_t>& countedBytes) {
    TransferSequencer::Turn turn(sequencer, ticket);

    const std::string probeUrl = param.fileurl();
    if (CurlWrapper::SyncHead(probeUrl) != 0) return;  // the probe failure event told the view
    sequencer.clearStopAfterProbe(ticket);

    const std::string url = param.fileurl();
    const std::string path = param.filepath();
    const int64_t offset = ticket.predecessorRunning ? countedBytes.load() : param.istartpos();
    CurlWrapper::SyncDownloadToFile(url, path, offset);  // the final event told the view
}
