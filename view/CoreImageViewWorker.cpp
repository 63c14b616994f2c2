// The view's worker: started for every start, continue and retry. The body is the
// transfer's (transfer/DownloadWorker.h); the view keeps the sequencer and the thread.
#include <optional>

#include "platform/Thread.h"
#include "transfer/ComParam.h"
#include "transfer/CurlWrapper.h"
#include "transfer/DownloadWorker.h"
#include "transfer/TransferSequencer.h"
#include "view/CoreImageView.h"

namespace {
// The ticket a worker thread was created with, handed from startWorker to its body.
thread_local std::optional<TransferSequencer::Ticket> tWorkerTicket;
}  // namespace

std::shared_ptr<TransferSequencer> CoreImageView::makeTransferSequencer() {
    return std::make_shared<TransferSequencer>();
}

void CoreImageView::startWorker(std::shared_ptr<ComParam> param) {
    const TransferSequencer::Ticket ticket = _transferSequencer->take();
    // The body keeps the view and the record alive until it returns.
    _downloadThread = std::make_shared<platform::Thread>([view = self(), param = std::move(param), ticket] {
        tWorkerTicket = ticket;
        view->downloadThread(param);
    });
    _downloadThread->start();
}

void CoreImageView::downloadThread(const std::shared_ptr<ComParam>& param) {
    // Run as the body of a thread not made by startWorker: its turn starts now.
    const TransferSequencer::Ticket ticket = tWorkerTicket ? *tWorkerTicket : _transferSequencer->take();
    tWorkerTicket.reset();
    runDownloadWorker(*_transferSequencer, ticket, *param, _iStartPos);
}

void CoreImageView::requestStop() { _transferSequencer->requestStop(_identifier.load()); }
