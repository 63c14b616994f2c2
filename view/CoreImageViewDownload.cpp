// Start, stop, continue and retry: the buttons of the download screen. All run on the
// main thread and return at once; the transfer reports back through its events.
#include <memory>
#include <optional>

#include "platform/Date.h"
#include "platform/FileManager.h"
#include "platform/Log.h"
#include "platform/TextField.h"
#include "source/DownloadFolder.h"
#include "stats/StatisticsCodes.h"
#include "stats/WebStatic.h"
#include "transfer/ComParam.h"
#include "transfer/CurlMessage.h"
#include "view/CoreImageView.h"
#include "view/DownloadFolderErrors.h"
#include "view/ImageButtonView.h"
#include "words/ScreenWords.h"

namespace {
// Every download that begins or goes on again is reported, after its log line.
void reportDownloadStarted() {
    platform::log("WebStatic:Download Start");
    executeWebStatic(statistics::kDownloadStarted);
}
}  // namespace

// Anything downloaded before is discarded, so a caller that gets a path must also set _iStartPos
// to 0, or the count would not match the empty file.
std::optional<std::string> CoreImageView::prepareTemporaryFile() {
    auto& fm = platform::FileManager::defaultManager();
    const std::string folder = downloadFolderPath();
    const std::string file = temporaryFilePath();

    bool isDirectory = false;
    // Asked through any link: a link to a folder is taken as that folder.
    const bool exists = fm.fileExistsAtPath(folder, &isDirectory);

    if (exists && isDirectory) {
        // The result is ignored because on a first run there is no file to remove; the creation
        // below decides success.
        fm.removeItemAtPath(file);
    } else {
        platform::Error error;
        // Something else in the folder's place goes (a link itself, never what it names).
        if (exists && !fm.removeItemAtPath(folder, &error)) {
            updateStatus(downloadFolderErrorText(DownloadFolderStep::Remove, error.code));
            return std::nullopt;
        }
        if (!fm.createDirectoryAtPath(folder, true, &error)) {
            updateStatus(downloadFolderErrorText(DownloadFolderStep::Create, error.code));
            return std::nullopt;
        }
    }
    if (!fm.createFileAtPath(file)) {
        updateStatus(words::kNoTemporaryFile);
        return std::nullopt;
    }
    platform::log("create temp file successful");
    return file;
}

// The address is fetched and the flags are reset before the checkbox is looked at, so an unticked
// click still does both but leaves the welcome screen as it is.
void CoreImageView::startDownload() {
    _strDownloadUrl = getDownloadUrl();
    removeCoverFile();
    _retryInstallVbox.store(false);
    _bAlreadyInstallPkg.store(false);
    platform::log("CoreImageView startDownload url:%s", _strDownloadUrl.c_str());

    // The first checkbox in subview order decides, and having none counts as unticked.
    ImageButtonView* checkbox = nullptr;
    for (const auto& subview : subviews()) {
        auto* button = dynamic_cast<ImageButtonView*>(subview.get());
        if (button && button->iType() == ImageButtonView::kCheckBox) {
            checkbox = button;
            break;
        }
    }
    if (!checkbox || !checkbox->getStatus()) return;

    hideWelcomeScreen();
    // Must come before buildDownloadScreen: setImage repaints every image view, so the new buttons
    // would otherwise show the background picture.
    setImage(loadPicture("secondbackground").image);
    buildDownloadScreen();

    reportDownloadStarted();

    // Needs the screen built above, since a failure here is told on its status line.
    std::optional<std::string> file = prepareTemporaryFile();
    if (!file) return;
    _iStartPos.store(0);

    std::shared_ptr<ComParam> param = ComParam::make(_strDownloadUrl, *file, _iStartPos.load());
    platform::log("_strDownloadUrl:%s,tmpFile:%s", _strDownloadUrl.c_str(), file->c_str());
    startWorker(param);
}

// Only asks for the stop. The posted message leads to requestStop, and the status line changes to
// the stopped text later, when the worker posts a progress event of zero bytes.
void CoreImageView::stopDownload() {
    platform::log("CoreImageView stopDownload");
    showStopButton(false);
    CurlMessage stop;
    stop.setItype(kCurlMessageStop);
    stop.setStatus(0);
    stop.setIMessage(0);
    stop.setTimestamp(platform::timeIntervalSince1970());
    // The message lives on this stack frame, so observers may use it only during the post.
    platform::NotificationCenter::defaultCenter().postNotification(kCurlCallbackMessage, &stop);
}

// Resumes at the count onProgress has added up: after blocks of 400 and 600 bytes from 0, the new
// worker is given 1000. The address is the one startDownload stored; it is not asked for again.
void CoreImageView::continueDownload() {
    platform::log("CoreImageView continueDownload");
    // Going on from a stop is not a new start, so it is not reported; after a failure the line
    // holds another text and the start is reported.
    if (!_status || _status->stringValue() != words::kStopped) reportDownloadStarted();
    showStopButton(true);
    startWorker(ComParam::make(_strDownloadUrl, temporaryFilePath(), _iStartPos.load()));
}

void CoreImageView::retryDownload() {
    std::optional<std::string> file = prepareTemporaryFile();
    if (!file) return;
    // Hidden only once the file exists, so after a failed preparation the button stays for another
    // try.
    forEachButtonNamed(words::kRetryDownloadButton, [](ImageButtonView& b) { b.setHidden(true); });
    reportDownloadStarted();
    _iStartPos.store(0);
    _timestapCompute.store(0);
    startWorker(ComParam::make(_strDownloadUrl, *file, _iStartPos.load()));
}
