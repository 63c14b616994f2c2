// Pictures: pixel size and size in points, decoding failures, the 2x representation,
// and where an image view draws its picture.
#include <gtest/gtest.h>

#include <string>

#include "platform/Bundle.h"
#include "platform/Image.h"
#include "platform/ImageView.h"
#include "tests/support/Sandbox.h"
#include "tests/view/TestPictures.h"
#include "view/CoreImageView.h"

using platform::Size;
using viewtest::PngSpec;

namespace {

struct DensityCase {
    const char* what;
    PngSpec spec;
    // The size expected in points, at 72 points to the inch.
    Size points;
};

TEST(ImageSize, PointsFollowTheFileDensityPixelsDoNot) {
    // Points are pixels times 72 over the density, for each axis by itself: 400 pixels at 144 dpi
    // give 200 points, and 300 by 300 at 144 and 72 dpi gives 150 by 300. In the last row the
    // density values state only a ratio, so 72 dpi applies despite the 144.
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
        // PNG stores density in whole pixels per metre. 144 dpi becomes 5669, which reads back as
        // about 143.99 dpi and turns 400 pixels into 200.01 points, hence the tolerance.
        EXPECT_NEAR(image->size().width, c.points.width, 0.05);
        EXPECT_NEAR(image->size().height, c.points.height, 0.05);
        auto bitmap = platform::BitmapImageRep::initWithData(bytes);
        EXPECT_EQ(bitmap.pixelsWide(), c.spec.width);
        EXPECT_EQ(bitmap.pixelsHigh(), c.spec.height);
        // The picture keeps the file's bytes exactly as given.
        EXPECT_EQ(image->data(), bytes);
    }
}

TEST(ImageSize, BytesThatAreNoPngGiveNoPictureAndZeroSize) {
    std::string png = viewtest::pngBytes({20, 10});
    // Empty input, plain text, the 8-byte PNG signature alone, and a header cut off after the
    // width, before the height.
    const std::string bad[] = {"", "not a picture at all", png.substr(0, 8), png.substr(0, 20)};
    for (const auto& bytes : bad) {
        EXPECT_FALSE(platform::Image::initWithData(bytes));
        // The bitmap comes back by value, so a failure shows as a size of zero and not as a null
        // pointer.
        auto bitmap = platform::BitmapImageRep::initWithData(bytes);
        EXPECT_EQ(bitmap.pixelsWide(), 0);
        EXPECT_EQ(bitmap.pixelsHigh(), 0);
    }
}

TEST(ImageSize, PicturesFromTheSameBytesAreDistinct) {
    std::string bytes = viewtest::pngBytes({4, 4});
    // Pointers are compared: equal bytes still give two objects. The button tests tell pictures
    // apart in this way.
    EXPECT_NE(platform::Image::initWithData(bytes), platform::Image::initWithData(bytes));
}

struct DoubleCase {
    const char* what;
    PngSpec single;
    // Raw bytes and not a spec, so that a row can also hold a broken or absent 2x file.
    std::string doubleBytes;
    bool kept;
};

TEST(ImageDensity, A2xRepresentationIsKeptOnlyAtTwiceThePixelsAndChangesNoSize) {
    using viewtest::pngBytes;
    // The rule compares pixels and ignores density: 200 by 60 accepts exactly 400 by 120, and both
    // axes must match. In the third row the 1x file measures 200 by 60 points but has 400 by 120
    // pixels, so its partner needs 800 by 240.
    const DoubleCase cases[] = {
        {"twice the pixels", {200, 60}, pngBytes({400, 120}), true},
        {"twice the pixels, marked 144 dpi", {200, 60}, pngBytes({400, 120, 0xffffffff, 144, 144}), true},
        {"a 144 dpi 1x file: twice its pixels", {400, 120, 0xffffffff, 144, 144}, pngBytes({800, 240}), true},
        {"one pixel short", {200, 60}, pngBytes({400, 119}), false},
        {"the same pixels", {200, 60}, pngBytes({200, 60}), false},
        {"four times the pixels", {200, 60}, pngBytes({800, 240}), false},
        {"twice on one axis only", {200, 60}, pngBytes({400, 60}), false},
        {"no picture", {200, 60}, "not a picture", false},
        {"truncated", {200, 60}, pngBytes({400, 120}).substr(0, 20), false},
        {"none", {200, 60}, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bytes = viewtest::pngBytes(c.single);
        // Made without a 2x file, as the yardstick for the size below.
        auto alone = platform::Image::initWithData(bytes);
        auto image = platform::Image::initWithData(bytes, c.doubleBytes);
        ASSERT_TRUE(alone && image);
        EXPECT_EQ(image->size(), alone->size());
        EXPECT_EQ(image->data(), bytes);
        // A 2x file that does not fit is dropped and leaves an empty string; the 1x picture is
        // still made.
        EXPECT_EQ(image->doubleData(), c.kept ? c.doubleBytes : std::string());
        EXPECT_TRUE(alone->doubleData().empty());
    }
    EXPECT_FALSE(platform::Image::initWithData("not a picture", viewtest::pngBytes({2, 2})))
        << "a 2x file never stands in for the 1x one";
}

TEST(ImageDensity, LoadPictureTakesThe2xFileBesideAndMeasuresThe1xFile) {
    testsupport::Sandbox sandbox;
    // Built inside the sandbox directory, so the sandbox is declared first and outlives it.
    viewtest::TestBundle bundle(sandbox.path());
    bundle.addPicture("pair", {200, 60});
    bundle.addPicture("pair@2x", {400, 120, 0xffffffff, 144, 144});
    bundle.addPicture("alone", {200, 60});
    bundle.addPicture("misfit", {200, 60});
    // One and a half times the 1x file, so it is found beside it but not kept.
    bundle.addPicture("misfit@2x", {300, 90});
    bundle.addPicture("orphan@2x", {400, 120});
    EXPECT_EQ(platform::Bundle::mainBundle().pathForDoubleDensityResource("pair", "png"),
              bundle.resources() + "/pair@2x.png");
    // An empty path means that there is no 2x file.
    EXPECT_EQ(platform::Bundle::mainBundle().pathForDoubleDensityResource("alone", "png"), "");

    for (const char* name : {"pair", "alone", "misfit"}) {
        SCOPED_TRACE(name);
        auto picture = CoreImageView::loadPicture(name);
        ASSERT_TRUE(picture.image);
        // Both sizes come from the 1x file, even for "pair", whose 2x file has 400 by 120 pixels.
        EXPECT_EQ(picture.pixelSize, (Size{200, 60}));
        EXPECT_EQ(picture.image->size(), (Size{200, 60}));
        EXPECT_EQ(picture.image->data(), testsupport::Sandbox::readFile(bundle.resources() + "/" + name + ".png"));
        // Only "pair" ends up with a 2x representation: "alone" has no such file and the one for
        // "misfit" is refused.
        EXPECT_EQ(picture.image->doubleData().empty(), std::string(name) != "pair");
    }
    // With only a 2x file present, loading fails: a null image and a size of zero.
    auto orphan = CoreImageView::loadPicture("orphan");
    EXPECT_FALSE(orphan.image);
    EXPECT_EQ(orphan.pixelSize, (Size{0, 0}));
}

// The pictures the bundle ships: each 1x file at the size the screens are laid out by,
// and a 2x file of twice its pixels beside it, marked 144 dpi.
TEST(ImageDensity, EveryBundlePictureHasIts2xFile) {
    testsupport::Sandbox sandbox;  // the built bundle is the main bundle
    const struct {
        const char* name;
        Size pixels;
    } pictures[] = {
        {"firstbackground", {640, 400}}, {"secondbackground", {640, 400}}, {"start_normal", {200, 56}},
        {"start_deep", {200, 56}},       {"start_gray", {200, 56}},        {"checked", {16, 16}},
        {"uncheck", {16, 16}},           {"stop_normal", {140, 36}},       {"stop_deep", {140, 36}},
        {"continue_normal", {140, 36}},  {"continue_deep", {140, 36}},     {"retry_normal", {140, 36}},
        {"retry_deep", {140, 36}},       {"retry_gray", {140, 36}},
    };
    for (const auto& p : pictures) {
        SCOPED_TRACE(p.name);
        auto picture = CoreImageView::loadPicture(p.name);
        ASSERT_TRUE(picture.image);
        EXPECT_EQ(picture.pixelSize, p.pixels);
        EXPECT_EQ(picture.image->size(), p.pixels);
        // Fatal on purpose: the header is read from these bytes next, and an empty string has
        // none.
        ASSERT_FALSE(picture.image->doubleData().empty());
        platform::PngInfo info;
        ASSERT_TRUE(platform::readPngInfo(picture.image->doubleData(), &info));
        // For a 640 by 400 background this means 1280 by 800 pixels. At 144 dpi that is again 640
        // by 400 points, so both files cover the same area.
        EXPECT_EQ(info.pixelsWide, 2 * p.pixels.width);
        EXPECT_EQ(info.pixelsHigh, 2 * p.pixels.height);
        EXPECT_EQ(info.dpiX, 144);
        EXPECT_EQ(info.dpiY, 144);
    }
}

struct PlacementCase {
    const char* what;
    platform::ImageScaling scaling;
    Size image;
    // Where the picture lands within the bounds; its origin is negative when the picture is larger
    // than they are.
    platform::Rect expected;
};

TEST(ImageViewPlacement, ScalingRules) {
    using platform::ImageScaling;
    using platform::makeRect;
    const platform::Rect bounds = makeRect(0, 0, 200, 100);
    // Shrinking uses the smaller ratio of the two axes: 400 by 100 in 200 by 100 gives 0.5, so 200
    // by 50, centred at y = (100 - 50) / 2 = 25. At natural size the same picture hangs over by
    // 100 on each side, x = (200 - 400) / 2 = -100. An empty picture gives an empty rectangle at
    // the origin, not one at the centre.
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
