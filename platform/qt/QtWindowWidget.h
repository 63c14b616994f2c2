// The real window that shows a platform::Window: it mirrors the content view tree and
// turns mouse presses and releases into mouseDown/mouseUp on the view that the model's
// own hitTest finds (the release goes to the view that got the press). Keys go to the
// model's window, which keeps the focus; the widget only shows where it is.
#pragma once

#include <QPointF>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "platform/qt/QtViewTree.h"

namespace platform {

class View;
class Window;

class QtWindowWidget : public QWidget {
public:
    explicit QtWindowWidget(Window& window);
    ~QtWindowWidget() override;
    const Window& model() const { return window_; }
    // Takes title, size and the whole view tree from the model, now.
    void syncFromModel();
    // The model changed: catch up on the next turn of the loop (one sync per batch), with
    // only the views that changed, or all of them when it is not known which.
    void viewChanged(const View& view);
    void scheduleSync();
    // The model closed the window: hide it without asking anybody.
    void hideFromModel();

protected:
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void press(QMouseEvent* event);
    void syncChanges();
    void showFocus();

    Window& window_;
    bool closingFromModel_ = false;
    QtViewTree tree_;
    QTimer syncTimer_;
    // Click counting and the view that got the press.
    std::weak_ptr<View> pressTarget_;
    Qt::MouseButton pressButton_ = Qt::NoButton;
    quint64 lastPressTime_ = 0;
    QPointF lastPressPos_;
    Qt::MouseButton lastButton_ = Qt::NoButton;
    int clickCount_ = 0;
    const View* focusShown_ = nullptr;  // whose focus assistive technology was last told
};

}  // namespace platform
