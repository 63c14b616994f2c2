/*
 * Implements a clickable picture whose look is also its state. A press shows the deep picture on a
 * push button, and the release restores the normal one and looks up the button's name to find the
 * operation to run on the superview. A check box changes only on release, swapping its two
 * pictures and telling the superview whether starting is allowed.
 */
#include "view/ImageButtonView.h"

#include "platform/Log.h"
#include "view/CoreImageView.h"
#include "words/ScreenWords.h"

namespace {
using Action = CoreImageView::ButtonAction;

// Which operation of the downloader view a push button's single click calls, by name.
struct NamedAction {
    const char* name;
    Action action;
};
// Matched by exact text in pushButtonUp; a button whose name is absent here still animates but
// runs nothing.
constexpr NamedAction kActions[] = {
    {words::kStartButton, Action::StartDownload},         {words::kStopButton, Action::StopDownload},
    {words::kContinueButton, Action::ContinueDownload},   {words::kContinueInstallButton, Action::DownloadFinished},
    {words::kRetryDownloadButton, Action::RetryDownload},
};
}  // namespace

void ImageButtonView::drawRect(platform::Rect dirtyRect) { platform::ImageView::drawRect(dirtyRect); }

void ImageButtonView::setIType(int32_t type) {
    iType_ = type;
    setNeedsDisplay();  // its role for assistive technology follows the kind
}

void ImageButtonView::setImageName(std::string name) {
    imageName_ = std::move(name);
    setNeedsDisplay();
}

void ImageButtonView::mouseDown(const platform::Event& event) {
    if (event.type != platform::EventType::LeftMouseDown || event.clickCount != 1) return;
    platform::log("%s has been clicked", imageName_.c_str());
    // A disabled push button keeps its grey picture.
    if (iType_ == kPushButton && deepImage_ && !showsGrayImage()) setImage(deepImage_);
}

void ImageButtonView::mouseUp(const platform::Event& event) {
    if (event.type != platform::EventType::LeftMouseUp) return;
    if (iType_ == kPushButton)
        pushButtonUp(event);
    else if (iType_ == kCheckBox)
        checkBoxUp(event);
}

void ImageButtonView::pushButtonUp(const platform::Event& event) {
    // Restored before the click count is checked, so the release of a double click cannot leave
    // the pressed picture showing.
    if (normalImage_ && !showsGrayImage()) setImage(normalImage_);
    // The second release of a double click carries a count of 2, so the operation is not called
    // twice.
    if (event.clickCount != 1) return;
    // Called even when grey and wherever the pointer is now: the operation decides.
    auto* view = dynamic_cast<CoreImageView*>(superview());
    if (!view) return;
    for (const auto& entry : kActions) {
        if (imageName_ == entry.name) {
            view->performButtonAction(entry.action);
            return;
        }
    }
}

void ImageButtonView::checkBoxUp(const platform::Event& event) {
    if (event.clickCount != 1) return;
    // Read before the swap: a ticked box goes to the deep picture and passes false to enableStart,
    // an unticked one goes to normal and passes true.
    bool ticked = image() == normalImage_;
    setImage(ticked ? deepImage_ : normalImage_);
    if (auto* view = dynamic_cast<CoreImageView*>(superview())) view->enableStart(!ticked);
}

bool ImageButtonView::getStatus() const { return iType_ == kCheckBox && image() == normalImage_; }

platform::AccessibilityRole ImageButtonView::accessibilityRole() const {
    if (iType_ == kPushButton) return platform::AccessibilityRole::Button;
    if (iType_ == kCheckBox) return platform::AccessibilityRole::CheckBox;
    return platform::AccessibilityRole::Image;
}
