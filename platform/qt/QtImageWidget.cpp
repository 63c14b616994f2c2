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
        decoded_ = image_ ? QImage::fromData(reinterpret_cast<const uchar*>(image_->data().data()),
                                             static_cast<int>(image_->data().size()))
                          : QImage();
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

void QtImageWidget::paintEvent(QPaintEvent*) {
    if (!image_ || decoded_.isNull()) return;
    Rect bounds{{0, 0}, {double(width()), double(height())}};
    Rect r = imageRectForBounds(scaling_, image_->size(), bounds);
    // The model's rectangle grows upwards from the lower-left; Qt's downwards.
    QRectF target(r.origin.x, height() - (r.origin.y + r.size.height), r.size.width, r.size.height);
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, decoded_);
}

}  // namespace platform
