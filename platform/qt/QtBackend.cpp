#include <sys/eventfd.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QSocketNotifier>
#include <QWidget>
#include <memory>
#include <vector>

#include "platform/Application.h"
#include "platform/Backend.h"
#include "platform/MainThread.h"
#include "platform/View.h"
#include "platform/Window.h"
#include "platform/qt/QtImageWidget.h"
#include "platform/qt/QtWindowWidget.h"

namespace platform {
namespace {

int wakeFd = -1;
QtWindowWidget* shownWidget = nullptr;  // main thread only

void syncShownWidget() {
    if (shownWidget) shownWidget->scheduleSync();
}

// Views belong to the main thread; a change made elsewhere is still carried there
// rather than touching widgets from the wrong thread.
void onViewChanged(View& view) {
    if (isMainThread()) {
        if (shownWidget) shownWidget->viewChanged(view);
    } else {
        performOnMainThread(syncShownWidget, false);
    }
}

class QtBackend final : public Backend {
public:
    void initialize(int argc, char** argv) override {
        argc_ = argc;
        app_ = std::make_unique<QApplication>(argc_, argv);
        // The downloader keeps running without a window until it ends itself.
        QApplication::setQuitOnLastWindowClosed(false);
        mainthread::becomeMainThread();
        wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        notifier_ = std::make_unique<QSocketNotifier>(wakeFd, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [] {
            uint64_t v;
            ssize_t ignored = read(wakeFd, &v, sizeof v);
            (void)ignored;
            mainthread::drainQueue();
        });
        QtImageWidget::installAccessibility();
        setViewChangeObserver(onViewChanged);
        mainthread::setWakeHandler([] {
            uint64_t one = 1;
            ssize_t ignored = write(wakeFd, &one, sizeof one);
            (void)ignored;
        });
    }

    void showWindow(Window& window) override {
        // A new model window (tests load the interface more than once) gets a new widget.
        if (!widget_ || &widget_->model() != &window) {
            widget_ = std::make_unique<QtWindowWidget>(window);
            shownWidget = widget_.get();
        }
        widget_->syncFromModel();
        // Ordered front: also when a later start asks for the window that is already shown,
        // or minimized.
        widget_->setWindowState(widget_->windowState() & ~Qt::WindowMinimized);
        widget_->show();
        widget_->raise();
        widget_->activateWindow();
    }
    void windowTitleChanged(Window& window) override {
        if (widget_) widget_->setWindowTitle(QString::fromStdString(window.title()));
    }
    void hideWindow(Window&) override {
        if (widget_) widget_->hideFromModel();
        // Gone from the screen now, not when the loop next turns: the close sequence that
        // hid it may still wait a moment before the process ends.
        QGuiApplication::sync();
    }
    int runLoop() override { return QApplication::exec(); }
    void quit(int code) override { QApplication::exit(code); }
    void watchReadable(int fd, std::function<void()> onReadable) override {
        auto notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, [onReadable] { onReadable(); });
        watched_.push_back(std::move(notifier));
    }
    void stopModal(int code) override {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) return;
        (void)code;
        // A message box without an escape button ignores a close: its run is ended as
        // unanswered instead, as any dialog's is.
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->done(QDialog::Rejected);
        else
            modal->close();
    }

private:
    int argc_ = 0;
    std::unique_ptr<QApplication> app_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::unique_ptr<QtWindowWidget> widget_;
    std::vector<std::unique_ptr<QSocketNotifier>> watched_;
};

}  // namespace

Backend& backend() {
    static auto* b = new QtBackend;
    return *b;
}

}  // namespace platform
