#include "platform/qt/QtImageWidget.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>

namespace platform {
namespace {

class ImageAccessible : public QAccessibleWidget {
public:
    explicit ImageAccessible(QtImageWidget* w) : QAccessibleWidget(w, roleOf(w->role())) {}

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        auto* w = static_cast<QtImageWidget*>(widget());
        if (w->role() == AccessibilityRole::CheckBox) {
            s.checkable = true;
            s.checked = w->checked();
        }
        return s;
    }

    static QAccessible::Role roleOf(AccessibilityRole role) {
        switch (role) {
            case AccessibilityRole::Button: return QAccessible::Button;
            case AccessibilityRole::CheckBox: return QAccessible::CheckBox;
            default: return QAccessible::Graphic;
        }
    }
};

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

void QtImageWidget::syncFrom(const ImageView& view) {
    bool changed = false;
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
        s.checked = true;
        QAccessibleStateChangeEvent e(this, s);
        QAccessible::updateAccessibility(&e);
    }
    if (changed) update();
}

const QImage& QtImageWidget::decode(Decoded& slot, const std::string& bytes, qreal devicePixelRatio) {
    if (!slot.tried) {
        slot.tried = true;
        slot.image = QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()));
        slot.image.setDevicePixelRatio(devicePixelRatio);
    }
    return slot.image;
}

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
    if (!image_) return;
    const QImage* picture = representationFor(devicePixelRatioF());
    if (!picture) return;
    // Placed by the picture's size in points, whichever representation draws it.
    Rect bounds{{0, 0}, {double(width()), double(height())}};
    Rect r = imageRectForBounds(scaling_, image_->size(), bounds);
    // The model's rectangle grows upwards from the lower-left; Qt's downwards.
    QRectF target(r.origin.x, height() - (r.origin.y + r.size.height), r.size.width, r.size.height);
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, *picture);
}

}  // namespace platform
