// Paints a platform::ImageView's picture; mouse events pass through to the window.
#pragma once

#include <QImage>
#include <QWidget>
#include <memory>

#include "platform/ImageView.h"

namespace platform {

class QtImageWidget : public QWidget {
public:
    explicit QtImageWidget(QWidget* parent);
    // Takes picture, scaling and what assistive technology hears from the model.
    void syncFrom(const ImageView& view);
    AccessibilityRole role() const { return role_; }
    bool checked() const { return checked_; }

    // Lets assistive technology see these widgets as buttons, check boxes or images.
    static void installAccessibility();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<Image> image_;
    QImage decoded_;
    ImageScaling scaling_ = ImageScaling::ProportionallyDown;
    AccessibilityRole role_ = AccessibilityRole::Image;
    bool checked_ = false;
};

}  // namespace platform
