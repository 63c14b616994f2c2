#include "platform/qt/QtWindowWidget.h"

#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QShortcut>
#include <QStyleHints>

#include "platform/Application.h"
#include "platform/Event.h"
#include "platform/Window.h"

namespace platform {

QtWindowWidget::QtWindowWidget(Window& window) : window_(window), tree_(this) {
    setAttribute(Qt::WA_DeleteOnClose, false);
    // The window itself takes the keys: the mirrored widgets never have Qt's focus.
    setFocusPolicy(Qt::StrongFocus);
    // The application menu's quit: the platform's terminate, nothing of the flow.
    auto* quit = new QShortcut(QKeySequence::Quit, this);
    QObject::connect(quit, &QShortcut::activated, [] { Application::shared().terminate(); });
    syncTimer_.setSingleShot(true);
    syncTimer_.setInterval(0);
    QObject::connect(&syncTimer_, &QTimer::timeout, [this] { syncChanges(); });
}

QtWindowWidget::~QtWindowWidget() = default;

void QtWindowWidget::syncFromModel() {
    tree_.markAllChanged();
    syncChanges();
}

void QtWindowWidget::syncChanges() {
    syncTimer_.stop();
    const QString title = QString::fromStdString(window_.title());
    if (windowTitle() != title) setWindowTitle(title);
    if (auto content = window_.contentView()) {
        auto size = content->frame().size;
        const QSize fixed(static_cast<int>(size.width), static_cast<int>(size.height));
        if (minimumSize() != fixed || maximumSize() != fixed) setFixedSize(fixed);
        tree_.sync(*content);
    }
    showFocus();
}

// Assistive technology follows the model's focus, which Qt does not know of.
void QtWindowWidget::showFocus() {
    const View* focused = window_.firstResponder();
    if (focused == focusShown_) return;
    focusShown_ = focused;
    if (QWidget* w = focused ? tree_.widgetOf(*focused) : nullptr) {
        QAccessibleEvent e(w, QAccessible::Focus);
        QAccessible::updateAccessibility(&e);
    }
}

void QtWindowWidget::viewChanged(const View& view) {
    tree_.markChanged(view);
    if (!syncTimer_.isActive()) syncTimer_.start();
}

void QtWindowWidget::scheduleSync() {
    tree_.markAllChanged();
    if (!syncTimer_.isActive()) syncTimer_.start();
}

void QtWindowWidget::hideFromModel() {
    closingFromModel_ = true;
    close();
    closingFromModel_ = false;
}

void QtWindowWidget::closeEvent(QCloseEvent* event) {
    if (closingFromModel_) {
        event->accept();
        return;
    }
    // The close button: the model decides (it asks its delegate) and hides us if so.
    event->ignore();
    window_.performClose();
}

namespace {
// The model's window coordinates: origin at the lower-left of the content.
Point modelPoint(const QPointF& pos, double contentHeight) { return Point{pos.x(), contentHeight - pos.y()}; }

Key keyFor(int qtKey) {
    switch (qtKey) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab: return Key::Tab;
        case Qt::Key_Space: return Key::Space;
        case Qt::Key_Return:
        case Qt::Key_Enter: return Key::Return;
        case Qt::Key_Escape: return Key::Escape;
        default: return Key::Other;
    }
}

bool typeFor(Qt::MouseButton button, bool down, EventType* type) {
    if (button == Qt::LeftButton)
        *type = down ? EventType::LeftMouseDown : EventType::LeftMouseUp;
    else if (button == Qt::RightButton)
        *type = down ? EventType::RightMouseDown : EventType::RightMouseUp;
    else
        return false;
    return true;
}
}  // namespace

void QtWindowWidget::mousePressEvent(QMouseEvent* event) { press(event); }

// Qt's own double-click is just another press here: we count clicks ourselves.
void QtWindowWidget::mouseDoubleClickEvent(QMouseEvent* event) { press(event); }

void QtWindowWidget::press(QMouseEvent* event) {
    EventType type;
    auto content = window_.contentView();
    if (!content || !typeFor(event->button(), true, &type)) return;

    quint64 now = event->timestamp();
    QPointF delta = event->position() - lastPressPos_;
    bool sameSpot = std::abs(delta.x()) <= QApplication::startDragDistance() &&
                    std::abs(delta.y()) <= QApplication::startDragDistance();
    bool inTime =
        clickCount_ > 0 && now - lastPressTime_ <= quint64(QGuiApplication::styleHints()->mouseDoubleClickInterval());
    clickCount_ = (inTime && sameSpot && event->button() == lastButton_) ? clickCount_ + 1 : 1;
    lastPressTime_ = now;
    lastPressPos_ = event->position();
    lastButton_ = event->button();

    Event e{type, clickCount_, modelPoint(event->position(), content->frame().size.height)};
    // The model's hit testing decides (and skips hidden views), as on the product platform.
    View* hit = content->hitTest(e.locationInWindow);
    pressTarget_ = hit ? hit->weak_from_this() : std::weak_ptr<View>();
    pressButton_ = event->button();
    if (hit) hit->mouseDown(e);
    event->accept();
}

void QtWindowWidget::mouseReleaseEvent(QMouseEvent* event) {
    EventType type;
    auto content = window_.contentView();
    if (!content || event->button() != pressButton_ || !typeFor(event->button(), false, &type)) return;
    pressButton_ = Qt::NoButton;
    Event e{type, clickCount_, modelPoint(event->position(), content->frame().size.height)};
    // Wherever the pointer is now: the view that got the press gets the release.
    if (auto target = pressTarget_.lock()) target->mouseUp(e);
    pressTarget_.reset();
    event->accept();
}

void QtWindowWidget::keyPressEvent(QKeyEvent* event) {
    const Key key = keyFor(event->key());
    // Held keys do not click again; shortcuts with Ctrl, Alt or the meta key are not ours.
    const bool chord = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (key == Key::Other || event->isAutoRepeat() || chord) {
        QWidget::keyPressEvent(event);
        return;
    }
    const bool shift = event->modifiers() & Qt::ShiftModifier || event->key() == Qt::Key_Backtab;
    window_.keyDown(Event::keyDown(key, shift));
    event->accept();
}

// Qt's own Tab handling lands here: the model's key view loop decides instead.
bool QtWindowWidget::focusNextPrevChild(bool next) {
    window_.keyDown(Event::keyDown(Key::Tab, !next));
    return true;
}

}  // namespace platform
