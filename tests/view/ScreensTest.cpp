// The welcome screen that ViewController builds and the download screen of the
// downloader view, measured from pictures of chosen sizes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/ViewController.h"
#include "platform/Image.h"
#include "platform/ImageView.h"
#include "platform/ProgressIndicator.h"
#include "platform/TextField.h"
#include "tests/support/Sandbox.h"
#include "tests/view/TestPictures.h"
#include "view/CoreImageView.h"
#include "view/ImageButtonView.h"

using platform::makeRect;
using platform::Rect;
using viewtest::PngSpec;

namespace {

// Returns a pointer that does not own the view, or null when the view is of another type. A
// derived type also passes: an ImageButtonView is found as an ImageView too.
template <class T>
T* as(const std::shared_ptr<platform::View>& v) {
    return dynamic_cast<T*>(v.get());
}

class ScreenTest : public ::testing::Test {
protected:
    // Every picture the screens use, at the given sizes.
    void addPictures(PngSpec background, PngSpec start, PngSpec check) {
        // Both backgrounds get the same picture, so the frames do not depend on which of the two a
        // screen loads.
        bundle.addPicture("firstbackground", background);
        bundle.addPicture("secondbackground", background);
        for (const char* n : {"start_normal", "start_deep", "start_gray"}) bundle.addPicture(n, start);
        for (const char* n : {"checked", "uncheck"}) bundle.addPicture(n, check);
    }
    // Builds the welcome screen; returns the downloader view.
    std::shared_ptr<CoreImageView> welcome() {
        // The fixture keeps the controller for the tests that ask for its view. A second call
        // replaces it, while a downloader view returned earlier lives on through the caller's own
        // pointer.
        controller = std::make_shared<ViewController>();
        auto root = controller->view();
        // Null stands for a root without exactly one subview, or with one of another type, so
        // callers assert the result before using it.
        if (root->subviews().size() != 1) return nullptr;
        return std::dynamic_pointer_cast<CoreImageView>(root->subviews()[0]);
    }

    // The order of the members matters: the bundle is built inside the sandbox's folder, so the
    // sandbox must come first. Destruction runs backwards, which releases the controller before
    // the bundle and the folder.
    testsupport::Sandbox sandbox;
    viewtest::TestBundle bundle{sandbox.path()};
    std::shared_ptr<ViewController> controller;
};

// Picture sizes in, expected frames out. The view rectangle is checked three times: as the size of
// the root view, as the frame of the downloader view and as the frame of its background.
struct WelcomeCase {
    const char* what;
    PngSpec background, start, check;
    Rect view, startFrame, checkFrame, labelFrame;
};

TEST_F(ScreenTest, WelcomeScreenFramesFollowThePictures) {
    // The start button is centred across the view at a fixed y of 180: (640 - 200) / 2 = 220, and
    // (641 - 200) / 2 = 220.5, which is not rounded. The check box sits at (25, 15), and the label
    // begins where it ends, 25 + 20 = 45 for a box 20 wide, and takes its height. At 144 dpi a
    // start picture of 400 x 120 pixels measures 200 x 60 points, while a background of 640 x 400
    // pixels still gives a 640 x 400 view.
    const WelcomeCase cases[] = {
        {"640 x 400 with a 200 x 60 start picture",
         {640, 400},
         {200, 60},
         {16, 16},
         makeRect(0, 0, 640, 400),
         makeRect(220, 180, 200, 60),
         makeRect(25, 15, 16, 16),
         makeRect(41, 15, 300, 16)},
        {"odd difference: half-point x",
         {641, 400},
         {200, 60},
         {16, 16},
         makeRect(0, 0, 641, 400),
         makeRect(220.5, 180, 200, 60),
         makeRect(25, 15, 16, 16),
         makeRect(41, 15, 300, 16)},
        {"background measured in pixels whatever its density",
         {640, 400, 0xffffffff, 144, 144},
         {200, 60},
         {20, 18},
         makeRect(0, 0, 640, 400),
         makeRect(220, 180, 200, 60),
         makeRect(25, 15, 20, 18),
         makeRect(45, 15, 300, 18)},
        {"buttons measured in points",
         {640, 400},
         {400, 120, 0xffffffff, 144, 144},
         {32, 32, 0xffffffff, 144, 144},
         makeRect(0, 0, 640, 400),
         makeRect(220, 180, 200, 60),
         makeRect(25, 15, 16, 16),
         makeRect(41, 15, 300, 16)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case writes the same picture names again and builds a new controller, so the screen
        // has to measure the new files and not sizes kept from the case before.
        addPictures(c.background, c.start, c.check);
        auto core = welcome();
        ASSERT_TRUE(core);
        EXPECT_EQ(controller->view()->frame().size, c.view.size);
        EXPECT_EQ(core->frame(), c.view);
        const auto& subs = core->subviews();
        // An ASSERT, because the lines below index the four subviews.
        ASSERT_EQ(subs.size(), 4u);
        EXPECT_EQ(subs[0]->frame(), c.view);
        EXPECT_EQ(subs[1]->frame(), c.startFrame);
        EXPECT_EQ(subs[2]->frame(), c.checkFrame);
        EXPECT_EQ(subs[3]->frame(), c.labelFrame);
    }
}

TEST_F(ScreenTest, WelcomeScreenElementsInOrder) {
    addPictures({640, 400}, {200, 60}, {16, 16});
    auto core = welcome();
    ASSERT_TRUE(core);
    const auto& subs = core->subviews();
    ASSERT_EQ(subs.size(), 4u);

    auto* background = as<platform::ImageView>(subs[0]);
    ASSERT_TRUE(background);
    // The cast to ImageView would also accept a button, so this line shows that the background is
    // a plain image view.
    EXPECT_FALSE(dynamic_cast<ImageButtonView*>(background));
    EXPECT_EQ(background->imageScaling(), platform::ImageScaling::AxesIndependently);
    ASSERT_TRUE(background->image());
    EXPECT_FALSE(background->isHidden());

    auto* start = as<ImageButtonView>(subs[1]);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->iType(), 1);
    EXPECT_EQ(start->imageName(), "start_button");
    EXPECT_FALSE(start->isHidden());
    ASSERT_TRUE(start->normalImage() && start->deepImage() && start->grayImage());
    // Pictures are compared as objects, not by their pixels: the three start files have the same
    // size and colour, and only identity tells which one is shown.
    EXPECT_EQ(start->image(), start->normalImage());
    EXPECT_NE(start->deepImage(), start->normalImage());
    EXPECT_NE(start->grayImage(), start->normalImage());
    EXPECT_EQ(core->firstButtonNamed("start_button"), start);

    auto* box = as<ImageButtonView>(subs[2]);
    ASSERT_TRUE(box);
    // The check box has type 2 where the push buttons have type 1.
    EXPECT_EQ(box->iType(), 2);
    EXPECT_EQ(box->imageName(), "checkbox");
    EXPECT_TRUE(box->isHidden());
    EXPECT_TRUE(box->getStatus()) << "starts ticked, so the first start may go on";
    ASSERT_TRUE(box->deepImage());
    EXPECT_FALSE(box->grayImage());

    auto* label = as<platform::TextField>(subs[3]);
    ASSERT_TRUE(label);
    EXPECT_EQ(label->stringValue(), "同意许可协议");
    EXPECT_TRUE(label->isHidden());
    EXPECT_FALSE(label->isBordered());
    EXPECT_FALSE(label->drawsBackground());
    EXPECT_EQ(label->focusRingType(), platform::FocusRingType::None);
    EXPECT_EQ(label->textColor(), platform::Color::whiteColor());
    EXPECT_FALSE(label->isEditable());
    EXPECT_EQ(label->font(), platform::TextField().font()) << "the default font of a text field";

    // A click where the hidden check box lies lands on the background.
    EXPECT_EQ(core->hitTest({30, 20}), background);
    // The point (230, 190) lies within the start button's frame, x 220 to 420 and y 180 to 240.
    // The point before it, (30, 20), lies within the check box's frame, so there only the hiding
    // lets the click through to the background.
    EXPECT_EQ(core->hitTest({230, 190}), start);
}

// No picture is added here. The screen still gets its four elements, and with zero widths the
// centring gives x = (0 - 0) / 2 = 0, while the start button's y stays 180.
TEST_F(ScreenTest, MissingPicturesGiveZeroSizesAndNoPictures) {
    auto core = welcome();
    ASSERT_TRUE(core);
    EXPECT_EQ(core->frame(), makeRect(0, 0, 0, 0));
    ASSERT_EQ(core->subviews().size(), 4u);
    EXPECT_EQ(core->subviews()[1]->frame(), makeRect(0, 180, 0, 0));
    EXPECT_FALSE(as<ImageButtonView>(core->subviews()[1])->image());
}

// The download screen on a 640 x 400 view; the retry pictures differ in size from the
// continue picture on purpose.
class DownloadScreenTest : public ScreenTest {
protected:
    // The files must exist before the screens are built, because sizes are taken from them. The
    // download screen is added to the finished welcome screen, so its elements begin at index 4.
    void SetUp() override {
        addPictures({640, 400}, {200, 60}, {16, 16});
        bundle.addPicture("stop_normal", {120, 40, 0xffffffff, 144, 144});  // placed by pixels, not points
        bundle.addPicture("stop_deep", {120, 40});
        bundle.addPicture("continue_normal", {130, 44});
        bundle.addPicture("continue_deep", {130, 44});
        for (const char* n : {"retry_normal", "retry_deep", "retry_gray"}) bundle.addPicture(n, {150, 50});
        core = welcome();
        ASSERT_TRUE(core);
        core->buildDownloadScreen();
    }
    std::shared_ptr<CoreImageView> core;
};

TEST_F(DownloadScreenTest, SevenElementsInOrderWithTheirFrames) {
    const auto& subs = core->subviews();
    // Four elements of the welcome screen and seven of the download screen; building the second
    // removes nothing of the first.
    ASSERT_EQ(subs.size(), 11u);
    struct Button {
        const char* name;
        Rect frame;
        bool hidden, hasGray;
    };
    // Centred by the continue picture's width: (640 - 130) / 2 = 255. If a retry button were
    // placed by its own picture, 150 wide, x would be 245. The stop button follows the same rule
    // with its own 120 pixels: (640 - 120) / 2 = 260.
    const Rect shared = makeRect(255, 44, 130, 44);
    const Button buttons[] = {
        {"stop_button", makeRect(260, 40, 120, 40), false, false},
        {"continue_button", shared, true, false},
        {"continueInsTall_button", shared, true, true},
        {"retryDownload_button", shared, true, true},
    };
    // The buttons are not adjacent: the progress bar, the speed label and the status label take
    // the indexes 5 to 7 between them.
    const size_t at[] = {4, 8, 9, 10};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(buttons[i].name);
        auto* b = as<ImageButtonView>(subs[at[i]]);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->imageName(), buttons[i].name);
        EXPECT_EQ(b->iType(), 1);
        EXPECT_EQ(b->frame(), buttons[i].frame);
        EXPECT_EQ(b->isHidden(), buttons[i].hidden);
        ASSERT_TRUE(b->normalImage() && b->deepImage());
        EXPECT_EQ(b->image(), b->normalImage());
        EXPECT_EQ(bool(b->grayImage()), buttons[i].hasGray);
    }
    // The two retry buttons show the retry pictures at the continue picture's place.
    EXPECT_EQ(as<ImageButtonView>(subs[9])->normalImage()->size(), (platform::Size{150, 50}));

    auto* bar = as<platform::ProgressIndicator>(subs[5]);
    ASSERT_TRUE(bar);
    // The bar leaves 60 at either side, so its width is 640 - 2 * 60 = 520, and its y is a fifth
    // of the view's height, 400 / 5 = 80.
    EXPECT_EQ(bar->frame(), makeRect(60, 80, 520, 10));
    EXPECT_EQ(bar->minValue(), 0);
    EXPECT_EQ(bar->maxValue(), 100);
    EXPECT_EQ(bar->doubleValue(), 0);
    EXPECT_FALSE(bar->isIndeterminate());
    EXPECT_FALSE(bar->isHidden());
    // The stored control must be the very bar on the screen, or later progress would go to a bar
    // nobody sees.
    EXPECT_EQ(core->progressIndicator().get(), bar);

    struct Label {
        size_t at;
        Rect frame;
        const char* text;
        platform::TextAlignment alignment;
        const std::shared_ptr<platform::TextField>& stored;
    };
    // Both labels stand 25 above the bar's y, at 105. The speed ends where the bar ends, 480 + 100
    // = 580, and is aligned right; the status starts at the bar's left edge, 60.
    const Label labels[] = {
        {6, makeRect(480, 105, 100, 15), "0 KB/s", platform::TextAlignment::Right, core->speedField()},
        {7, makeRect(60, 105, 300, 15), "正在检测网络", platform::TextAlignment::Left, core->statusField()},
    };
    for (const auto& l : labels) {
        SCOPED_TRACE(l.text);
        auto* field = as<platform::TextField>(subs[l.at]);
        ASSERT_TRUE(field);
        EXPECT_EQ(l.stored.get(), field);
        EXPECT_EQ(field->frame(), l.frame);
        EXPECT_EQ(field->stringValue(), l.text);
        EXPECT_EQ(field->alignment(), l.alignment);
        EXPECT_FALSE(field->isBordered());
        EXPECT_FALSE(field->drawsBackground());
        EXPECT_EQ(field->focusRingType(), platform::FocusRingType::None);
        EXPECT_EQ(field->textColor(), platform::Color::whiteColor());
        EXPECT_FALSE(field->isEditable());
        EXPECT_FALSE(field->isHidden());
    }
}

TEST_F(DownloadScreenTest, A2xFileBesideEveryPictureChangesNoFrame) {
    // 2x files of twice the pixels at 72 dpi: measured, they would double every frame.
    std::vector<std::string> names;
    // The names are collected before anything is written: files added during the walk might turn
    // up in it and get a second "@2x".
    for (const auto& e : std::filesystem::directory_iterator(bundle.resources()))
        names.push_back(e.path().stem().string());
    for (const auto& name : names) {
        // Reads the size in pixels back from the file, so the 2x file has twice the pixels
        // whatever density the first one states: stop_normal, 120 x 40 at 144 dpi, gets a
        // companion of 240 x 80.
        auto bitmap = platform::BitmapImageRep::initWithData(
            testsupport::Sandbox::readFile(bundle.resources() + "/" + name + ".png"));
        bundle.addPicture(name + "@2x", {2 * bitmap.pixelsWide(), 2 * bitmap.pixelsHigh()});
    }
    // The screen from SetUp was built before the 2x files existed and stays alive through core, so
    // it serves as the measure for this one.
    auto dense = welcome();
    ASSERT_TRUE(dense);
    dense->buildDownloadScreen();
    EXPECT_EQ(dense->frame(), core->frame());
    ASSERT_EQ(dense->subviews().size(), core->subviews().size());
    for (size_t i = 0; i < core->subviews().size(); ++i) {
        EXPECT_EQ(dense->subviews()[i]->frame(), core->subviews()[i]->frame()) << i;
        auto* was = as<platform::ImageView>(core->subviews()[i]);
        auto* is = as<platform::ImageView>(dense->subviews()[i]);
        // The bar and the labels hold no picture; for them the comparison of frames is all there
        // is.
        if (!was) continue;
        ASSERT_TRUE(is && is->image() && was->image());
        EXPECT_EQ(is->image()->size(), was->image()->size()) << i;
        // Shows that the two screens really differ: the old pictures carry no 2x data and the new
        // ones do, so equal frames are not just the result of the 2x files being overlooked.
        EXPECT_TRUE(was->image()->doubleData().empty()) << i;
        EXPECT_FALSE(is->image()->doubleData().empty()) << i << " carries its 2x file";
    }
}

TEST_F(DownloadScreenTest, LayoutFollowsTheViewSize) {
    auto other = std::make_shared<CoreImageView>(makeRect(0, 0, 500, 300));
    other->buildDownloadScreen();
    // The same rules on 500 x 300: the bar is 500 - 120 = 380 wide at y 300 / 5 = 60, the labels
    // are at 60 + 25 = 85, the speed starts at 500 - 60 - 100 = 340, and the continue button at
    // (500 - 130) / 2 = 185. Its y of 44 does not change with the height.
    EXPECT_EQ(other->progressIndicator()->frame(), makeRect(60, 60, 380, 10));
    EXPECT_EQ(other->speedField()->frame(), makeRect(340, 85, 100, 15));
    EXPECT_EQ(other->statusField()->frame(), makeRect(60, 85, 300, 15));
    EXPECT_EQ(other->firstButtonNamed("continue_button")->frame(), makeRect(185, 44, 130, 44));
}

TEST_F(DownloadScreenTest, BuildingAgainReplacesTheStoredControls) {
    // Holding the first bar keeps it alive, so the new bar cannot get the same address and the
    // comparison below means something.
    auto firstBar = core->progressIndicator();
    core->buildDownloadScreen();
    // The old controls stay in the view: 11 + 7 = 18. The second set starts at index 11 with its
    // stop button, so the new bar is at 12.
    EXPECT_EQ(core->subviews().size(), 18u);
    EXPECT_NE(core->progressIndicator(), firstBar);
    EXPECT_EQ(core->progressIndicator(), core->subviews()[12]);
}

TEST_F(DownloadScreenTest, WelcomeScreenHidesButKeepsTheBackground) {
    // Fresh welcome screen: hide it as a start does.
    auto fresh = welcome();
    fresh->hideWelcomeScreen();
    const auto& subs = fresh->subviews();
    EXPECT_FALSE(subs[0]->isHidden());
    // Starts at 1 because index 0 is the background, which has to stay visible behind the download
    // screen.
    for (size_t i = 1; i < subs.size(); ++i) EXPECT_TRUE(subs[i]->isHidden()) << i;
}

TEST_F(DownloadScreenTest, SetImageReachesEveryImageViewButLeavesStoredPictures) {
    auto second = viewtest::testImage(640, 400);
    std::vector<std::shared_ptr<platform::Image>> stored;
    // Takes the three pictures before setImage runs, to compare them afterwards. The size check
    // that follows fails if no button has this name, as the callback would then not have run.
    core->forEachButtonNamed("start_button", [&](ImageButtonView& b) {
        stored = {b.normalImage(), b.deepImage(), b.grayImage()};
    });
    ASSERT_EQ(stored.size(), 3u);
    // Hiding comes first, to show that setImage reaches hidden views as well and does not bring
    // them back.
    core->hideWelcomeScreen();
    core->setImage(second);
    size_t imageViews = 0;
    for (const auto& v : core->subviews()) {
        if (auto* iv = as<platform::ImageView>(v)) {
            ++imageViews;
            EXPECT_EQ(iv->image(), second);
        }
    }
    EXPECT_EQ(imageViews, 7u) << "background, start, check box and the four download buttons";
    auto* start = core->firstButtonNamed("start_button");
    EXPECT_TRUE(start->isHidden());
    EXPECT_EQ(
        (std::vector<std::shared_ptr<platform::Image>>{start->normalImage(), start->deepImage(), start->grayImage()}),
        stored);
    // The hidden check box now counts as unticked.
    EXPECT_FALSE(as<ImageButtonView>(core->subviews()[2])->getStatus());
    // Text fields are no image views, so the status keeps its text.
    EXPECT_EQ(core->statusField()->stringValue(), "正在检测网络");
}

TEST_F(DownloadScreenTest, EnableStartChangesOnlyTheFirstStartButtonsPicture) {
    core->hideWelcomeScreen();
    auto* start = core->firstButtonNamed("start_button");
    auto* stop = core->firstButtonNamed("stop_button");
    // False shows the gray picture and true the normal one. Only the picture changes: the button
    // remains hidden, and the stop button keeps its own.
    core->enableStart(false);
    EXPECT_EQ(start->image(), start->grayImage());
    EXPECT_TRUE(start->isHidden()) << "hidden, and stays so";
    EXPECT_EQ(stop->image(), stop->normalImage());
    core->enableStart(true);
    EXPECT_EQ(start->image(), start->normalImage());

    // A second start button is never touched.
    auto second = std::make_shared<ImageButtonView>(makeRect(0, 0, 10, 10));
    second->setImageName("start_button");
    second->setNormalImage(start->normalImage());
    second->setGrayImage(start->grayImage());
    // The deep picture is neither of the two that enableStart sets, so any change to this button
    // would show.
    second->setImage(start->deepImage());
    core->addSubview(second);
    core->enableStart(false);
    EXPECT_EQ(second->image(), start->deepImage());
    // Counts the buttons of that name, to prove that the second one could be found and was left
    // alone only because it is not the first.
    int named = 0;
    core->forEachButtonNamed("start_button", [&](ImageButtonView&) { ++named; });
    EXPECT_EQ(named, 2);
}

TEST_F(DownloadScreenTest, EnableStartWithoutAStartButtonDoesNothing) {
    // Built directly, without the welcome screen, so it has the four download buttons but none
    // named start_button; the lookup gives null and enableStart must cope with that.
    auto bare = std::make_shared<CoreImageView>(makeRect(0, 0, 640, 400));
    bare->buildDownloadScreen();
    bare->enableStart(false);
    for (const auto& v : bare->subviews())
        if (auto* b = as<ImageButtonView>(v)) {
            EXPECT_EQ(b->image(), b->normalImage());
        }
    EXPECT_EQ(bare->firstButtonNamed("start_button"), nullptr);
}

}  // namespace
