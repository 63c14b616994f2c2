// The download screen's layout and the pictures it is made of.
#include <optional>
#include <string>

#include "platform/Bundle.h"
#include "platform/FileManager.h"
#include "platform/Image.h"
#include "platform/ProgressIndicator.h"
#include "platform/TextField.h"
#include "view/CoreImageView.h"
#include "view/ImageButtonView.h"
#include "words/ScreenWords.h"

using platform::makeRect;

namespace {
// The file's bytes; nothing when there is no such file.
std::optional<std::string> readResource(const std::string& path) {
    // An empty path means the bundle has no such resource, and it is never opened.
    auto file = path.empty() ? std::nullopt : platform::FileHandle::forReadingAtPath(path);
    if (!file) return std::nullopt;
    return file->readDataToEndOfFile();
}
}  // namespace

CoreImageView::Picture CoreImageView::loadPicture(const std::string& name) {
    Picture picture;
    const auto& bundle = platform::Bundle::mainBundle();
    std::optional<std::string> bytes = readResource(bundle.pathForResource(name, "png"));
    // The caller gets a null picture and a zero size, so a button placed by that size has no area.
    if (!bytes) return picture;
    auto bitmap = platform::BitmapImageRep::initWithData(*bytes);
    picture.pixelSize = {double(bitmap.pixelsWide()), double(bitmap.pixelsHigh())};
    // Sizes come from the 1x file alone; the 2x file only draws on dense screens.
    std::string doubleBytes = readResource(bundle.pathForDoubleDensityResource(name, "png")).value_or("");
    // The bytes are moved away here, so the bitmap that gives the size has to be made first.
    picture.image = platform::Image::initWithData(std::move(*bytes), std::move(doubleBytes));
    return picture;
}

namespace {

// The name is the key by which forEachButtonNamed finds the button later, while the label is only
// for accessibility. The normal picture is loaded once and set twice, as the displayed one and as
// the stored one, so that the display can change and be put back.
std::shared_ptr<ImageButtonView> makePushButton(platform::Rect frame, const std::string& name, const char* label,
                                                const char* normal, const char* deep, const char* gray) {
    auto button = std::make_shared<ImageButtonView>(frame);
    auto normalImage = CoreImageView::loadPicture(normal).image;
    button->setIType(ImageButtonView::kPushButton);
    button->setImage(normalImage);
    button->setImageName(name);
    button->setNormalImage(normalImage);
    button->setDeepImage(CoreImageView::loadPicture(deep).image);
    // A null gray leaves the button without a gray picture, so such a button must not be switched
    // to it.
    if (gray) button->setGrayImage(CoreImageView::loadPicture(gray).image);
    button->setAccessibilityLabel(label);
    return button;
}

std::shared_ptr<platform::TextField> makeLabel(platform::Rect frame, const char* text,
                                               platform::TextAlignment alignment, const char* label) {
    auto field = std::make_shared<platform::TextField>(frame);
    field->setBordered(false);
    field->setDrawsBackground(false);
    field->setFocusRingType(platform::FocusRingType::None);
    field->setTextColor(platform::Color::whiteColor());
    field->setEditable(false);
    field->setAlignment(alignment);
    field->setStringValue(text);
    field->setAccessibilityLabel(label);
    return field;
}

// Centred horizontally, the lower edge one button height above the view's lower edge.
platform::Rect buttonPlace(double viewWidth, platform::Size picture) {
    // In a view 600 wide, a picture of 200 by 40 gives x = (600 - 200) / 2 = 200 and y = 40.
    return makeRect((viewWidth - picture.width) / 2, picture.height, picture.width, picture.height);
}

}  // namespace

// Elements are added and never replaced, so a second call would put a second set over the first,
// with the kept pointers naming the newer one. Everything is placed from the view's size at the
// time of the call.
void CoreImageView::buildDownloadScreen() {
    const double W = frame().size.width;
    const double H = frame().size.height;

    addSubview(makePushButton(buttonPlace(W, loadPicture("stop_normal").pixelSize), words::kStopButton,
                              words::kStopLabel, "stop_normal", "stop_deep", nullptr));

    // With W = 800 and H = 500 the bar starts at x 60, y 100 and is 680 wide, which leaves 60 on
    // either side.
    auto progress = std::make_shared<platform::ProgressIndicator>(makeRect(60, H / 5, W - 120, 10));
    progress->setIndeterminate(false);
    progress->setMinValue(0);
    // Matches _percent, which onProgress computes on a scale of 0 to 100.
    progress->setMaxValue(100);
    progress->setDoubleValue(0);
    progress->setAccessibilityLabel(words::kProgressLabel);
    addSubview(progress);
    _progress = progress;

    // Both labels sit 15 above the bar. For W = 800 and H = 500 the speed label starts at 60 + 680
    // - 100 = 640 and y 100 + 10 + 15 = 125, so its right edge meets the bar's at 740. The status
    // label covers 60 to 360; the two stay apart as long as the bar is at least 400 wide, that is
    // W at least 520.
    const platform::Rect P = progress->frame();
    auto speed = makeLabel(makeRect(P.origin.x + P.size.width - 100, P.origin.y + P.size.height + 15, 100, 15),
                           words::kNoSpeedYet, platform::TextAlignment::Right, words::kSpeedLabel);
    addSubview(speed);
    _speed = speed;

    auto status = makeLabel(makeRect(P.origin.x, P.origin.y + P.size.height + 15, 300, 15), words::kChecking,
                            platform::TextAlignment::Left, words::kStatusLabel);
    // Every failure and every next step is told here: a screen reader reads each change.
    status->setAccessibilityLive(true);
    addSubview(status);
    _status = status;

    // The three later buttons share one place, sized by the continue picture.
    const platform::Rect continuePlace = buttonPlace(W, loadPicture("continue_normal").pixelSize);
    // Each button is hidden before it is added, so it never appears early. As they lie on top of
    // each other, whoever shows one has to see that the others are hidden.
    auto addHidden = [&](std::shared_ptr<ImageButtonView> button) {
        button->setHidden(true);
        addSubview(std::move(button));
    };
    addHidden(makePushButton(continuePlace, words::kContinueButton, words::kContinueLabel, "continue_normal",
                             "continue_deep", nullptr));
    // This button and the next use the same pictures; only the name tells them apart in a lookup.
    addHidden(makePushButton(continuePlace, words::kContinueInstallButton, words::kContinueInstallLabel, "retry_normal",
                             "retry_deep", "retry_gray"));
    addHidden(makePushButton(continuePlace, words::kRetryDownloadButton, words::kRetryDownloadLabel, "retry_normal",
                             "retry_deep", "retry_gray"));
}
