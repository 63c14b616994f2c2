// The two screens drawn by the Qt backend at the device pixel ratio this process runs at
// (QT_SCALE_FACTOR; the suite runs at 1, 1.5 and 2): each picture is drawn from the
// representation that fits the screen, the 2x file on any denser screen than 1x, and a
// picture without a 2x file is enlarged. Frames are the same at every ratio.
#include <gtest/gtest.h>

#include <QString>
#include <cmath>
#include <iostream>
#include <string>

#include "platform/Bundle.h"
#include "platform/FileManager.h"
#include "platform/Image.h"
#include "platform/ProgressIndicator.h"
#include "platform/TextField.h"
#include "tests/view/PictureReference.h"
#include "tests/view/WindowFixture.h"
#include "view/ImageButtonView.h"

using viewtest::Difference;
using viewtest::PlacedPicture;
using viewtest::Representation;

namespace {

Representation other(Representation r) {
    return r == Representation::Double ? Representation::Single : Representation::Double;
}

class RenderAtDensity : public viewtest::WindowFixture {
protected:
    double ratio() const { return widget->devicePixelRatioF(); }
    Representation fitting() const { return viewtest::fittingRepresentation(ratio()); }
    QSize points() const { return QSize(int(core->frame().size.width), int(core->frame().size.height)); }
    // A view's frame with the origin at the top left, as the references take it.
    QRectF placed(const platform::View& view) const {
        platform::Rect f = view.frame();
        return QRectF(f.origin.x, core->frame().size.height - f.origin.y - f.size.height, f.size.width, f.size.height);
    }

    // The shot is the reference made from the pictures up to a small difference outside
    // masked, and where the last picture lies, clearly closer to it than to the
    // reference with that picture drawn from its other representation.
    void expectDrawnFrom(const QImage& shot, std::vector<PlacedPicture> pictures,
                         const std::vector<QRect>& masked = {}) {
        const QImage right = viewtest::composeReference(points(), ratio(), pictures);
        pictures.back().representation = other(pictures.back().representation);
        const QImage wrong = viewtest::composeReference(points(), ratio(), pictures);
        const QRect detail = viewtest::devicePixels(pictures.back().frame, ratio());
        ASSERT_EQ(shot.size(), right.size());
        Difference whole = viewtest::difference(shot, right, shot.rect(), masked);
        Difference closer = viewtest::difference(shot, right, detail, masked);
        Difference farther = viewtest::difference(shot, wrong, detail, masked);
        std::cout << "at " << ratio() << "x: whole window " << whole << "; " << pictures.back().name << ": fitting "
                  << closer << ", other " << farther << "\n";
        EXPECT_GT(whole.pixels, shot.width() * shot.height() / 2);
        EXPECT_GE(whole.nearShare, 0.99) << whole;
        EXPECT_LE(whole.meanAbsolute, 0.5) << whole;
        EXPECT_LT(closer.meanAbsolute * 3, farther.meanAbsolute)
            << "the expected representation: " << closer << "; the other: " << farther;
    }
};

TEST_F(RenderAtDensity, WelcomeScreenDrawsTheRepresentationThatFits) {
    QImage shot = frame();
    shot.save(QString::fromStdString(viewtest::artifactPath("welcome-offscreen-" + std::to_string(ratio()) + ".png")));
    ASSERT_EQ(shot.size(), QSize(int(std::lround(640 * ratio())), int(std::lround(400 * ratio()))))
        << "the window keeps its size in points";
    auto* start = core->firstButtonNamed("start_button");
    ASSERT_TRUE(start);
    expectDrawnFrom(
        shot, {{"firstbackground", QRectF(0, 0, 640, 400), fitting()}, {"start_normal", placed(*start), fitting()}});
}

TEST_F(RenderAtDensity, DownloadScreenDrawsTheRepresentationThatFits) {
    showDownloadScreen();
    core->progressIndicator()->setDoubleValue(50);
    QImage shot = frame();
    shot.save(QString::fromStdString(viewtest::artifactPath("download-offscreen-" + std::to_string(ratio()) + ".png")));
    auto* stop = core->firstButtonNamed("stop_button");
    ASSERT_TRUE(stop);
    // What Qt draws itself is no picture.
    std::vector<QRect> controls;
    for (const platform::View* v : {static_cast<const platform::View*>(core->progressIndicator().get()),
                                    static_cast<const platform::View*>(core->statusField().get()),
                                    static_cast<const platform::View*>(core->speedField().get())})
        controls.push_back(viewtest::devicePixels(placed(*v), ratio(), 2));
    expectDrawnFrom(
        shot, {{"secondbackground", QRectF(0, 0, 640, 400), fitting()}, {"stop_normal", placed(*stop), fitting()}},
        controls);
}

TEST_F(RenderAtDensity, PictureWithoutA2xFileIsEnlargedAndMeasuresAsBefore) {
    auto* start = core->firstButtonNamed("start_button");
    ASSERT_TRUE(start && start->normalImage());
    auto file =
        platform::FileHandle::forReadingAtPath(platform::Bundle::mainBundle().pathForResource("start_normal", "png"));
    ASSERT_TRUE(file);
    auto single = platform::Image::initWithData(file->readDataToEndOfFile());
    ASSERT_TRUE(single);
    EXPECT_TRUE(single->doubleData().empty());
    EXPECT_FALSE(start->normalImage()->doubleData().empty()) << "the bundle's own picture has its 2x file";
    EXPECT_EQ(single->size(), start->normalImage()->size());

    const platform::Rect before = start->frame();
    start->setImage(single);
    QImage shot = frame();
    EXPECT_EQ(start->frame(), before);
    expectDrawnFrom(shot, {{"firstbackground", QRectF(0, 0, 640, 400), fitting()},
                           {"start_normal", placed(*start), Representation::Single}});
}

}  // namespace
