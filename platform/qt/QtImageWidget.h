// Paints a platform::ImageView's picture; mouse events pass through to the window. On a
// dense screen it draws the picture's 2x representation when the picture has one. The
// view with the keyboard focus gets a focus ring around it, drawn here.
#pragma once

#include <QImage>
#include <QPainter>
#include <QWidget>
#include <memory>
#include <string>

#include "platform/ImageView.h"

namespace platform {

class QtImageWidget : public QWidget {
public:
    explicit QtImageWidget(QWidget* parent);
    // Takes picture, scaling, focus and what assistive technology hears from the model.
    void syncFrom(ImageView& view);
    AccessibilityRole role() const { return role_; }
    bool checked() const { return checked_; }
    bool focusable() const { return focusable_; }
    bool focused() const { return focused_; }
    // The model's view, while it lives.
    std::shared_ptr<View> view() const { return view_.lock(); }

    // Lets assistive technology see these widgets as buttons, check boxes or images.
    static void installAccessibility();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // One representation of the picture, decoded when it is first drawn.
    struct Decoded {
        QImage image;
        bool tried = false;
    };
    // The representation that fits a screen of this many device pixels per point; null
    // when nothing can be drawn.
    const QImage* representationFor(qreal devicePixelRatio);
    static const QImage& decode(Decoded& slot, const std::string& bytes, qreal devicePixelRatio);

    void paintPicture(QPainter& painter);
    void paintFocusRing(QPainter& painter);

    std::weak_ptr<View> view_;
    std::shared_ptr<Image> image_;
    Decoded single_;
    Decoded double_;
    ImageScaling scaling_ = ImageScaling::ProportionallyDown;
    AccessibilityRole role_ = AccessibilityRole::Image;
    bool checked_ = false;
    bool focusable_ = false;
    bool focused_ = false;
};

}  // namespace platform
