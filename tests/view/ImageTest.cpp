// Pictures: pixel size and size in points, decoding failures, and where an image view
// draws its picture.
#include <gtest/gtest.h>

#include "platform/Image.h"
#include "platform/ImageView.h"
#include "tests/view/TestPictures.h"

using platform::Size;
using viewtest::PngSpec;

namespace {

struct DensityCase {
    const char* what;
    PngSpec spec;
    Size points;
};

TEST(ImageSize, PointsFollowTheFileDensityPixelsDoNot) {
    const DensityCase cases[] = {
        {"no pHYs: 72 dpi", {200, 60}, {200, 60}},
        {"72 dpi stated", {200, 60, 0xffffffff, 72, 72}, {200, 60}},
        {"144 dpi: half the pixels", {400, 120, 0xffffffff, 144, 144}, {200, 60}},
        {"different densities per axis", {300, 300, 0xffffffff, 144, 72}, {150, 300}},
        {"aspect ratio only: 72 dpi", {200, 60, 0xffffffff, 144, 144, true}, {200, 60}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = viewtest::pngBytes(c.spec);
        auto image = platform::Image::initWithData(bytes);
        ASSERT_TRUE(image);
        EXPECT_NEAR(image->size().width, c.points.width, 0.05);
        EXPECT_NEAR(image->size().height, c.points.height, 0.05);
        auto bitmap = platform::BitmapImageRep::initWithData(bytes);
        EXPECT_EQ(bitmap.pixelsWide(), c.spec.width);
        EXPECT_EQ(bitmap.pixelsHigh(), c.spec.height);
        EXPECT_EQ(image->data(), bytes);
    }
}

TEST(ImageSize, BytesThatAreNoPngGiveNoPictureAndZeroSize) {
    std::string png = viewtest::pngBytes({20, 10});
    const std::string bad[] = {"", "not a picture at all", png.substr(0, 8), png.substr(0, 20)};
    for (const auto& bytes : bad) {
        EXPECT_FALSE(platform::Image::initWithData(bytes));
        auto bitmap = platform::BitmapImageRep::initWithData(bytes);
        EXPECT_EQ(bitmap.pixelsWide(), 0);
        EXPECT_EQ(bitmap.pixelsHigh(), 0);
    }
}

TEST(ImageSize, PicturesFromTheSameBytesAreDistinct) {
    std::string bytes = viewtest::pngBytes({4, 4});
    EXPECT_NE(platform::Image::initWithData(bytes), platform::Image::initWithData(bytes));
}

struct PlacementCase {
    const char* what;
    platform::ImageScaling scaling;
    Size image;
    platform::Rect expected;
};

TEST(ImageViewPlacement, ScalingRules) {
    using platform::ImageScaling;
    using platform::makeRect;
    const platform::Rect bounds = makeRect(0, 0, 200, 100);
    const PlacementCase cases[] = {
        {"fill on both axes", ImageScaling::AxesIndependently, {50, 50}, bounds},
        {"smaller stays its size, centred", ImageScaling::ProportionallyDown, {50, 20}, makeRect(75, 40, 50, 20)},
        {"larger shrinks keeping its ratio", ImageScaling::ProportionallyDown, {400, 100}, makeRect(0, 25, 200, 50)},
        {"natural size, centred", ImageScaling::None, {400, 100}, makeRect(-100, 0, 400, 100)},
        {"grows to fit", ImageScaling::ProportionallyUpOrDown, {50, 50}, makeRect(50, 0, 100, 100)},
        {"no picture", ImageScaling::ProportionallyDown, {0, 0}, makeRect(0, 0, 0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(platform::imageRectForBounds(c.scaling, c.image, bounds), c.expected);
    }
}

TEST(ImageViewPlacement, DefaultsAreProportionallyDown) {
    platform::ImageView view;
    EXPECT_EQ(view.imageScaling(), platform::ImageScaling::ProportionallyDown);
}

}  // namespace
