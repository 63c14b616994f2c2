/*
 * Places a picture in a rectangle by scaling mode; the view's setters store their value and then
 * mark it for redrawing.
 */
#include "platform/ImageView.h"

#include <algorithm>

namespace platform {

Rect imageRectForBounds(ImageScaling scaling, Size imageSize, Rect bounds) {
    // Also keeps the divisions below from dividing by zero.
    if (imageSize.width <= 0 || imageSize.height <= 0) return Rect{bounds.origin, {0, 0}};
    if (scaling == ImageScaling::AxesIndependently) return bounds;
    double scale = 1;
    // The tighter axis decides: 200 x 100 in 100 x 100 gives min(0.5, 1) = 0.5, so 100 x 50 is
    // drawn, 25 up.
    double fit = std::min(bounds.size.width / imageSize.width, bounds.size.height / imageSize.height);
    if (scaling == ImageScaling::ProportionallyUpOrDown || (scaling == ImageScaling::ProportionallyDown && fit < 1))
        scale = fit;
    Size drawn{imageSize.width * scale, imageSize.height * scale};
    return Rect{{bounds.origin.x + (bounds.size.width - drawn.width) / 2,
                 bounds.origin.y + (bounds.size.height - drawn.height) / 2},
                drawn};
}

void ImageView::setImage(std::shared_ptr<Image> image) {
    image_ = std::move(image);
    setNeedsDisplay();
}

void ImageView::setImageScaling(ImageScaling scaling) {
    scaling_ = scaling;
    setNeedsDisplay();
}

}  // namespace platform
