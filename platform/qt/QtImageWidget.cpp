/*
 * Mirrors an image view of the model in a Qt widget and presents it to assistive technology.
 * syncFrom() copies the view's state, announces what changed and asks for a repaint when the look
 * is affected; painting then works from these copies and decodes the picture on first use. The
 * accessible object reads the same copies, but sends presses and focus requests back to the
 * model's view, so a change comes round again through the next syncFrom().
 */
#include "platform/qt/QtImageWidget.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QPalette>

#include "platform/Window.h"

namespace platform {
namespace {

class ImageAccessible : public QAccessibleWidget {
public:
    explicit ImageAccessible(QtImageWidget* w) : QAccessibleWidget(w, roleOf(w->role())) {}

    // Asked of the widget each time: the role given to the base class at construction may be
    // outdated after a syncFrom().
    QAccessible::Role role() const override { return roleOf(image()->role()); }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        QtImageWidget* w = image();
        if (w->role() == AccessibilityRole::CheckBox) {
            s.checkable = true;
            s.checked = w->checked();
        }
        s.focusable = w->focusable();
        s.focused = w->focused();
        return s;
    }

    // A button's press, a check box's toggle: the click the model makes for a key press.
    QStringList actionNames() const override {
        QtImageWidget* w = image();
        // A view that cannot take the focus offers no actions, and doAction() refuses them by the
        // same test.
        if (!w->focusable()) return {};
        QStringList names{pressAction()};
        if (w->role() == AccessibilityRole::CheckBox) names << toggleAction();
        names << setFocusAction();
        return names;
    }

    void doAction(const QString& name) override {
        // Holds the view for the whole call, as a press may make the model drop it. Null once the
        // view is gone.
        auto view = image()->view();
        if (!view || !image()->focusable()) return;
        if (name == pressAction() || name == toggleAction()) {
            view->accessibilityPerformPress();
        } else if (name == setFocusAction()) {
            if (Window* window = view->window()) window->makeFirstResponder(view.get());
        }
    }

    QStringList keyBindingsForAction(const QString& name) const override {
        if (name == pressAction() || name == toggleAction()) return {QStringLiteral("Space")};
        return {};
    }

    static QAccessible::Role roleOf(AccessibilityRole role) {
        switch (role) {
            case AccessibilityRole::Button: return QAccessible::Button;
            case AccessibilityRole::CheckBox: return QAccessible::CheckBox;
            default: return QAccessible::Graphic;
        }
    }

private:
    QtImageWidget* image() const { return static_cast<QtImageWidget*>(widget()); }
};

// Returning null leaves other objects to Qt's remaining factories. The cast tests the C++ type
// because the class declares no Q_OBJECT, so the class name Qt passes in cannot identify it.
QAccessibleInterface* accessibleFor(const QString&, QObject* object) {
    if (auto* w = dynamic_cast<QtImageWidget*>(object)) return new ImageAccessible(w);
    return nullptr;
}

}  // namespace

QtImageWidget::QtImageWidget(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
}

void QtImageWidget::installAccessibility() { QAccessible::installFactory(accessibleFor); }

void QtImageWidget::syncFrom(ImageView& view) {
    bool changed = false;
    if (view_.lock().get() != &view) view_ = view.weak_from_this();
    // Compared by pointer, so a new picture must come as a new Image. Resetting both slots also
    // clears their tried marks, which lets the next paint decode again.
    if (view.image() != image_) {  // decoded once per picture shown
        image_ = view.image();
        single_ = {};
        double_ = {};
        changed = true;
    }
    if (view.imageScaling() != scaling_) {
        scaling_ = view.imageScaling();
        changed = true;
    }
    AccessibilityRole role = view.accessibilityRole();
    bool checked = view.accessibilityChecked();
    if (role != role_ || checked != checked_) {
        role_ = role;
        checked_ = checked;
        QAccessible::State s;
        // In a state change event a set bit means that this state changed, not that it is now on;
        // it is therefore set for unchecking too. Nothing painted depends on role or check mark,
        // so no repaint is requested.
        s.checked = true;
        QAccessibleStateChangeEvent e(this, s);
        QAccessible::updateAccessibility(&e);
    }
    const bool focusable = view.acceptsFirstResponder();
    const Window* window = view.window();
    const bool focused = window && window->firstResponder() == &view;
    // Unlike the check mark, the focus is painted as a ring, so this change needs a repaint as
    // well as the event.
    if (focusable != focusable_ || focused != focused_) {
        focusable_ = focusable;
        focused_ = focused;
        QAccessible::State s;
        s.focused = true;
        s.focusable = true;
        QAccessibleStateChangeEvent e(this, s);
        QAccessible::updateAccessibility(&e);
        changed = true;
    }
    if (changed) update();
}

const QImage& QtImageWidget::decode(Decoded& slot, const std::string& bytes, qreal devicePixelRatio) {
    if (!slot.tried) {
        // Marked before decoding, so that unreadable bytes are tried once and not again on every
        // paint.
        slot.tried = true;
        slot.image = QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()));
        slot.image.setDevicePixelRatio(devicePixelRatio);
    }
    return slot.image;
}

// Needs a non-null image_, which paintPicture() checks first. If the double-size data cannot be
// decoded, the single-size picture is used instead. The pointer leads into a member slot and holds
// until syncFrom() takes another picture.
const QImage* QtImageWidget::representationFor(qreal devicePixelRatio) {
    // At 150 % too: reduced from twice the pixels is sharper than enlarged from once.
    if (devicePixelRatio > 1 && !image_->doubleData().empty()) {
        const QImage& twice = decode(double_, image_->doubleData(), 2);
        if (!twice.isNull()) return &twice;
    }
    const QImage& once = decode(single_, image_->data(), 1);
    return once.isNull() ? nullptr : &once;
}

void QtImageWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintPicture(p);
    if (focused_) paintFocusRing(p);
}

// Around the inside of the frame, over the picture: the style's highlight colour, with a
// white line inside it so that the ring stands out on a picture of the same colour.
void QtImageWidget::paintFocusRing(QPainter& painter) {
    constexpr qreal kWidth = 3;
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setBrush(Qt::NoBrush);
    QPen pen(palette().color(QPalette::Active, QPalette::Highlight), kWidth);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    // A pen paints half its width to each side of the line. Inset by 1.5, the 3-wide ring covers 0
    // to 3 from the edge and nothing is cut off; the white line, inset by 3.5 and 1 wide, covers 3
    // to 4 and so touches the ring without overlapping it.
    painter.drawRect(QRectF(rect()).adjusted(kWidth / 2, kWidth / 2, -kWidth / 2, -kWidth / 2));
    pen.setColor(Qt::white);
    pen.setWidthF(1);
    painter.setPen(pen);
    painter.drawRect(QRectF(rect()).adjusted(kWidth + 0.5, kWidth + 0.5, -kWidth - 0.5, -kWidth - 0.5));
}

void QtImageWidget::paintPicture(QPainter& p) {
    if (!image_) return;
    const QImage* picture = representationFor(devicePixelRatioF());
    if (!picture) return;
    // Placed by the picture's size in points, whichever representation draws it.
    Rect bounds{{0, 0}, {double(width()), double(height())}};
    Rect r = imageRectForBounds(scaling_, image_->size(), bounds);
    // The model's rectangle grows upwards from the lower-left; Qt's downwards.
    QRectF target(r.origin.x, height() - (r.origin.y + r.size.height), r.size.width, r.size.height);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, *picture);
}

}  // namespace platform
