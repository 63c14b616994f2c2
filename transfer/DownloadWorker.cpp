#include "transfer/DownloadWorker.h"

#include <string>

#include "platform/Log.h"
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

    const CurrentWorker current(ticket);
    const std::string probeUrl = param.fileurl();
    PackageIdentity probed;
    // The probe's event told the view of a failure or of a stop while it waited.
    if (CurlWrapper::SyncHead(probeUrl, &probed, [&] { return sequencer.stopRequested(ticket); }) != 0) return;
    sequencer.clearStopAfterProbe(ticket);

    const std::string url = param.fileurl();
    const std::string path = param.filepath();
    int64_t offset = ticket.predecessorRunning ? countedBytes.load() : param.istartpos();
    // Bytes of other content are never joined: other length, other validator, or none to
    // compare, and the download begins again at 0 (the transfer empties the file).
    if (offset > 0 && (!sequencer.canResumeAgainst(probed) || offset > probed.length)) {
        platform::log("Package changed or cannot be compared, download starts over");
        offset = 0;
    }
    BodyTransferTerms terms;
    terms.package = probed;
    terms.recount = offset == 0 && countedBytes.load() != 0;  // a resume given up, or a count left over
    terms.held = probed;
    if (CurlWrapper::SyncDownloadToFile(url, path, offset, &terms) == 0) sequencer.markCompleted(ticket);
    // A later resume is sound only against the package whose bytes the file now holds.
    if (terms.startOver)
        sequencer.forgetPackage();
    else
        sequencer.keepPackage(terms.held);
}

namespace {
thread_local uint64_t tCurrentWorker = 0;
}

CurrentWorker::CurrentWorker(const TransferSequencer::Ticket& ticket) : previous_(tCurrentWorker) {
    tCurrentWorker = ticket.number;
}
CurrentWorker::~CurrentWorker() { tCurrentWorker = previous_; }
uint64_t CurrentWorker::number() { return tCurrentWorker; }
