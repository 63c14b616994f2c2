// The downloader view: fills the window and owns the whole flow, from the start click
// to the start of the installed product. Every operation is defined in view/, one file
// per area (CoreImageView<Area>.cpp); those of the worker, the package source and the
// installation are thin entries over transfer/, source/ and install/, which know nothing
// of the view. Each operation says on which thread it runs; every change to a view
// happens on the main thread, carried there by view/MainThreadHop.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "install/InstallScreen.h"
#include "platform/Control.h"
#include "platform/NotificationCenter.h"

namespace platform {
class Image;
class ProgressIndicator;
class TextField;
class Thread;
}  // namespace platform
class ComParam;
class CurlMessage;
class ImageButtonView;
struct InstallRun;

class CoreImageView : public platform::Control, private InstallScreen {
public:
    // Main thread. initWithFrame: the view, registered for "CurlCallbackMessage" from any sender.
    static std::shared_ptr<CoreImageView> initWithFrame(platform::Rect frame);
    explicit CoreImageView(platform::Rect frame);

    // --- Screens and look (view/) ---
    // The thread that posted the event: the worker for every event but the stop event,
    // which the stop button posts on the main thread. Its view changes hop to the main thread.
    void onCallbackMessage(const platform::Notification& notification);
    // Main thread.
    void drawRect(platform::Rect dirtyRect) override;
    platform::View* hitTest(platform::Point point) override;
    void setImage(const std::shared_ptr<platform::Image>& image);
    void enableStart(bool enable);
    // Main thread, the button operations: each returns at once; the transfer reports back
    // through its events.
    void startDownload();
    void stopDownload();
    void continueDownload();
    void retryDownload();
    // Main thread (the per-block hop brings it there).
    void updateSpeed();
    // Any thread: the text is set on the main thread, in order with every other change.
    void updateStatus(const std::string& text);
    // Main thread (the per-block hop brings it there).
    void updateProgress();

    // What a push button's click asks of the view; the default runs the operation of
    // that name (start, stop, continue, install again, download again). Main thread.
    enum class ButtonAction { StartDownload, StopDownload, ContinueDownload, DownloadFinished, RetryDownload };
    virtual void performButtonAction(ButtonAction action);
    // Main thread. The welcome screen goes: every image button and text field is hidden.
    void hideWelcomeScreen();
    // Main thread. Adds the download screen's seven elements in order and keeps its three controls.
    void buildDownloadScreen();
    // A picture resource "<name>.png": the picture made from its bytes and the pixel size
    // of a bitmap made from the same bytes (no picture and zero size when unreadable). Any thread.
    // "<name>@2x.png", when there, is the picture's representation for dense screens; it
    // changes no size.
    struct Picture {
        std::shared_ptr<platform::Image> image;
        platform::Size pixelSize;
    };
    static Picture loadPicture(const std::string& name);

    // --- The worker (CoreImageViewWorker.cpp, over transfer/) ---
    // The worker thread: its whole body, from its turn to its final event.
    void downloadThread(const std::shared_ptr<ComParam>& param);
    // Main thread: a new worker whose body is downloadThread(param), in _downloadThread.
    void startWorker(std::shared_ptr<ComParam> param);
    // Main thread, the stop event's handling: sets the stop flag and remembers the stop
    // for the newest worker.
    void requestStop();

    // --- Package source (CoreImageViewSource.cpp, over source/) ---
    // Main thread (startDownload).
    std::string getDownloadUrl();
    // Any thread; blocks for the reply. Nothing: no reply.
    std::optional<std::string> getRequest(const std::string& address);
    // Any thread; blocks for the reply (not called by the flow).
    void modifyVersion();

    // --- Installation (CoreImageViewInstall.cpp, over install/) ---
    // Main thread (startDownload).
    void removeCoverFile();
    // Main thread. Each shows its dialog (the one a run asks for through openGuide) and has
    // install/ act on the answer.
    void isCoverInstall();
    void installFaildGuide();
    void installFaildDueToSip();
    // The caller's thread: the worker after the completion event, the main thread for the
    // continue-install button. Returns once the background stage is handed to the global
    // queue, or once the run has ended (rights refused).
    void downloadFinished();
    // The run's front half (its caller's thread); returns once the tool has ended.
    void killLumideskPlayer();
    // The background stage's worker. On success the process ends; otherwise the status
    // line says why and it returns.
    void startLumideskPlayer(const std::shared_ptr<platform::Object>& object);

    // Read access for tests and for the other areas of the flow: the atomics from any
    // thread, the controls on the main thread.
    int64_t iStartPos() const { return _iStartPos.load(); }
    int64_t iTotalLength() const { return _iTotalLength.load(); }
    double percent() const { return _percent.load(); }
    bool alreadyInstallPkg() const { return _bAlreadyInstallPkg.load(); }
    bool retryInstallVbox() const { return _retryInstallVbox.load(); }
    bool coverInstallAnswer() const { return _isCoverInstall.load(); }
    const std::shared_ptr<platform::TextField>& statusField() const { return _status; }
    const std::shared_ptr<platform::TextField>& speedField() const { return _speed; }
    const std::shared_ptr<platform::ProgressIndicator>& progressIndicator() const { return _progress; }
    const std::string& downloadUrl() const { return _strDownloadUrl; }

    // Main thread. Walks the direct subviews in order: every image button with that name.
    void forEachButtonNamed(const std::string& name, const std::function<void(ImageButtonView&)>& f) const;
    ImageButtonView* firstButtonNamed(const std::string& name) const;

private:
    std::shared_ptr<CoreImageView> self() { return std::static_pointer_cast<CoreImageView>(shared_from_this()); }

    // Instance state, in declaration order. Shared between threads: atomics.
    std::shared_ptr<platform::TextField> _status;
    std::shared_ptr<platform::TextField> _speed;
    std::shared_ptr<platform::Thread> _downloadThread;
    std::atomic<int64_t> _iStartPos{0};
    std::atomic<int64_t> _iBytesReceived{0};
    std::atomic<double> _lastReceived{0};
    std::atomic<double> _timestapCompute{0};
    std::atomic<int64_t> _iTotalLength{0};
    std::atomic<int64_t> _identifier{0};
    std::atomic<bool> _bAlreadyInstallPkg{false};
    std::atomic<bool> _retryInstallVbox{false};
    std::atomic<bool> _isCoverInstall{false};
    std::shared_ptr<platform::ProgressIndicator> _progress;
    std::atomic<double> _percent{0};
    std::string _strDownloadUrl;  // main thread only

    // --- transfer area: keeps one writer at a time and remembers early stops ---
    static std::shared_ptr<class TransferSequencer> makeTransferSequencer();
    const std::shared_ptr<TransferSequencer> _transferSequencer = makeTransferSequencer();

    // --- install area ---
    // The default-priority global queue's worker, one per run: the package, then the driver.
    void installInBackground(const std::shared_ptr<InstallRun>& run);
    void runDriverStage(const std::shared_ptr<InstallRun>& run);
    // The face an installation run sees (view/CoreImageViewInstallScreen.cpp); the
    // threads are those of install/InstallScreen.h.
    void showStatus(const char* text) override;
    void offerButton(const char* name) override;
    void clearForInstallation() override;
    void reportCode(const char* code) override;
    GuideAnswer openGuide(InstallGuide guide) override;

    // --- the download road ---
    // Main thread. The download folder's temporary file made anew and empty; its path, or nothing
    // (the status line then says why).
    std::optional<std::string> prepareTemporaryFile();

    // --- the transfer events (CoreImageViewEvents.cpp), one handler per type, on the
    // posting thread ---
    void onProgress(const CurlMessage& message);
    void onLength(const CurlMessage& message);
    void onCompletion();
    void onStart(const CurlMessage& message);
    void onProbeFailure(const CurlMessage& message);
    void onRestart();

    // --- changes to the view (view/MainThreadHop.h carries those from other threads) ---
    // Any thread, for a transfer event: the status line shows text unless a worker newer than
    // the one whose event it is has been created by the time it arrives.
    void showWorkerStatus(const char* text);
    // Main thread. Shows the stop button and hides the continue button, or the reverse.
    void showStopButton(bool stopShown);
    // Any thread: shows every image button of that name, on the main thread.
    void showButtonNamed(const char* name);
};
