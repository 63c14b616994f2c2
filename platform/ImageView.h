// A view that shows a picture inside its frame.
#pragma once

#include <memory>

#include "platform/Control.h"
#include "platform/Image.h"

namespace platform {

// The values are the product platform's.
enum class ImageScaling : int {
    ProportionallyDown = 0,     // shrink to fit keeping the aspect ratio, never enlarge
    AxesIndependently = 1,      // fill the frame, each axis on its own
    None = 2,                   // natural size
    ProportionallyUpOrDown = 3  // fit keeping the aspect ratio
};

// Where a picture of imageSize lands in bounds: centred, scaled as scaling says.
Rect imageRectForBounds(ImageScaling scaling, Size imageSize, Rect bounds);

class ImageView : public Control {
public:
    using Control::Control;

    const std::shared_ptr<Image>& image() const { return image_; }
    void setImage(std::shared_ptr<Image> image);
    ImageScaling imageScaling() const { return scaling_; }
    void setImageScaling(ImageScaling scaling);

    AccessibilityRole accessibilityRole() const override { return AccessibilityRole::Image; }

private:
    std::shared_ptr<Image> image_;
    ImageScaling scaling_ = ImageScaling::ProportionallyDown;
};

}  // namespace platform
