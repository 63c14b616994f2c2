// The transfer events, handled on the thread that posted them: the worker for all but
// the stop event, which the stop button posts on the main thread.
#include "platform/Log.h"
#include "platform/ProgressIndicator.h"
#include "platform/TextField.h"
#include "stats/StatisticsCodes.h"
#include "stats/WebStatic.h"
#include "transfer/CurlMessage.h"
#include "transfer/DownloadWorker.h"
#include "transfer/TransferSequencer.h"
#include "view/CoreImageView.h"
#include "view/DownloadFolderErrors.h"
#include "view/ImageButtonView.h"
#include "view/MainThreadHop.h"
#include "words/ScreenWords.h"

void CoreImageView::onCallbackMessage(const platform::Notification& notification) {
    auto* message = dynamic_cast<CurlMessage*>(notification.object);
    if (!message) return;

    switch (message->itype()) {
        case kCurlMessageProgress: onProgress(*message); break;
        case kCurlMessageLength: onLength(*message); break;
        case kCurlMessageCompletion: onCompletion(); break;
        case kCurlMessageStop: requestStop(); break;
        case kCurlMessageStart: onStart(*message); break;
        case kCurlMessageProbeFailure: onProbeFailure(*message); break;
        case kCurlMessageRestart: onRestart(); break;
        default: break;
    }
}

void CoreImageView::onProgress(const CurlMessage& message) {
    if (message.status() != 0) {
        // The failed final event. A worker created since (stop, then continue) owns the
        // buttons now.
        onMainThread([self = self(), worker = CurrentWorker::number()] {
            if (self->_transferSequencer->isNewest(worker)) self->showStopButton(false);
        });
        showWorkerStatus(transferFailureText(message.iMessage()));
        executeWebStatic(statistics::kDownloadFailed);
        return;
    }
    _lastReceived.store(message.timestamp());
    int64_t received = _iStartPos.fetch_add(message.iMessage()) + message.iMessage();
    int64_t total = _iTotalLength.load();
    if (total != 0) {
        _percent.store(static_cast<double>(received) * 100.0 / static_cast<double>(total));
        // The one hop per block: allocation-free, and the worker waits for it.
        onMainThreadAndWait([](void* view) { static_cast<CoreImageView*>(view)->updateProgress(); }, this);
    }
    if (message.iMessage() == 0) showWorkerStatus(words::kStopped);
}

void CoreImageView::onLength(const CurlMessage& message) {
    if (message.status() == 0) _iTotalLength.store(message.iMessage());
}

void CoreImageView::onCompletion() {
    executeWebStatic(statistics::kDownloadFinished);
    downloadFinished();
}

void CoreImageView::onStart(const CurlMessage& message) {
    _identifier.store(message.identifier());
    showWorkerStatus(words::kDownloading);
}

void CoreImageView::onProbeFailure(const CurlMessage& message) {
    if (message.status() == -1) {
        showWorkerStatus(words::kNoFile);
    } else {
        platform::log("Error Code:%d", message.status());
        showWorkerStatus(words::kProbeFailed);
    }
    onMainThread([self = self(), worker = CurrentWorker::number()] {
        // A newer worker runs: its bar and stop button stay.
        if (!self->_transferSequencer->isNewest(worker)) return;
        self->forEachButtonNamed(words::kStopButton, [](ImageButtonView& b) { b.setHidden(true); });
        self->forEachButtonNamed(words::kContinueButton, [](ImageButtonView& b) { b.setHidden(true); });
        if (self->_progress) self->_progress->setHidden(true);
        if (self->_speed) self->_speed->setHidden(true);
    });
    platform::log("Webstatic:Download Faild");
    executeWebStatic(statistics::kDownloadFailed);
}

void CoreImageView::onRestart() {
    // The file was emptied: the count, the speed base and the bar begin at 0.
    _iStartPos.store(0);
    _iBytesReceived.store(0);
    _percent.store(0);
    onMainThreadAndWait(
        [](void* view) {
            auto* self = static_cast<CoreImageView*>(view);
            if (self->_progress) self->_progress->setDoubleValue(0);
        },
        this);
}

void CoreImageView::showWorkerStatus(const char* text) {
    // Judged when the text arrives: a worker created since (stop, then continue) owns the
    // status line as it owns the buttons, and an older one's stop or failure would
    // overwrite what the newer one shows.
    onMainThread([self = self(), worker = CurrentWorker::number(), text] {
        if (self->_transferSequencer->isNewest(worker) && self->_status) self->_status->setStringValue(text);
    });
}
