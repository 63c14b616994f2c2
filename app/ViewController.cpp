/*
 * Builds the welcome screen once the content view loads: a background picture that fixes the
 * view's size, a start button, and an agreement tick box with its label, both hidden at first.
 * They all hang under one CoreImageView, so that view is the single child through which other code
 * reaches the downloader's screen.
 */
#include "app/ViewController.h"

#include "platform/ClassRegistry.h"
#include "platform/ImageView.h"
#include "platform/TextField.h"
#include "view/CoreImageView.h"
#include "view/ImageButtonView.h"
#include "words/ScreenWords.h"

PLATFORM_REGISTER_CLASS(ViewController);

using platform::makeRect;

namespace {
// Button pictures are measured by their own size in points; none gives zero.
platform::Size pointSize(const std::shared_ptr<platform::Image>& image) {
    return image ? image->size() : platform::Size{};
}
}  // namespace

void ViewController::viewDidLoad() {
    platform::ViewController::viewDidLoad();

    // The window takes the background's size in pixels, used as points.
    auto background = CoreImageView::loadPicture("firstbackground");
    // A picture of 1000 by 600 pixels gives a view of 1000 by 600 points, even if its own size in
    // points is 500 by 300.
    const double W = background.pixelSize.width;
    const double H = background.pixelSize.height;
    view()->setFrameSize({W, H});

    // Must stay a direct child of the content view: the window controller searches only that level
    // for a CoreImageView when it shows its status text, and the bench takes the first subview.
    auto downloader = CoreImageView::initWithFrame(makeRect(0, 0, W, H));
    view()->addSubview(downloader);

    auto backgroundView = std::make_shared<platform::ImageView>(makeRect(0, 0, W, H));
    // The picture's size in points may differ from W by H, so each axis is stretched on its own to
    // fill the frame.
    backgroundView->setImageScaling(platform::ImageScaling::AxesIndependently);
    backgroundView->setImage(background.image);
    downloader->addSubview(backgroundView);

    auto startNormal = CoreImageView::loadPicture("start_normal").image;
    auto startDeep = CoreImageView::loadPicture("start_deep").image;
    auto startGray = CoreImageView::loadPicture("start_gray").image;
    // The normal picture alone sets the button's frame. With W 800 and a width of 201, x is 299.5;
    // without the picture the frame is empty.
    platform::Size s = pointSize(startNormal);
    // Not rounded: an odd difference gives a half-point x.
    auto start = std::make_shared<ImageButtonView>(makeRect((W - s.width) * 0.5, 180, s.width, s.height));
    start->setIType(ImageButtonView::kPushButton);
    start->setImage(startNormal);
    start->setImageName(words::kStartButton);
    start->setNormalImage(startNormal);
    start->setDeepImage(startDeep);
    start->setGrayImage(startGray);
    start->setAccessibilityLabel(words::kStartLabel);
    downloader->addSubview(start);

    auto checked = CoreImageView::loadPicture("checked").image;
    auto uncheck = CoreImageView::loadPicture("uncheck").image;
    platform::Size c = pointSize(checked);
    // Starts ticked and hidden, so the first start click may go on.
    auto checkbox = std::make_shared<ImageButtonView>(makeRect(25, 15, c.width, c.height));
    checkbox->setIType(ImageButtonView::kCheckBox);
    checkbox->setImageName(words::kAgreementCheckBox);
    // Here the normal picture is the ticked state and the deep one the unticked, so the two must
    // not be swapped.
    checkbox->setImage(checked);
    checkbox->setNormalImage(checked);
    checkbox->setHidden(true);
    checkbox->setDeepImage(uncheck);
    checkbox->setAccessibilityLabel(words::kAgreementLabel);
    downloader->addSubview(checkbox);

    // The label begins at the tick box's right edge and shares its height: a box 20 wide puts it
    // at x 45.
    platform::Rect box = checkbox->frame();
    auto label = std::make_shared<platform::TextField>(
        makeRect(box.origin.x + box.size.width, box.origin.y, 300, box.size.height));
    label->setBordered(false);
    label->setDrawsBackground(false);
    label->setFocusRingType(platform::FocusRingType::None);
    label->setStringValue(words::kAgreementLabel);
    label->setTextColor(platform::Color::whiteColor());
    label->setEditable(false);
    label->setHidden(true);
    downloader->addSubview(label);
}

void ViewController::setRepresentedObject(std::shared_ptr<platform::Object> object) {
    platform::ViewController::setRepresentedObject(std::move(object));
}
