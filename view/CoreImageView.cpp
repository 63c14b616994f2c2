/*
 * Creates the view together with its subscription to transfer messages, and finds, hides or
 * repaints its direct subviews. Button clicks enter through performButtonAction on the main
 * thread, while worker messages enter through the observer and are handled on the thread that
 * posted them. Buttons are looked up by exact image name in subview order, and subviews of another
 * class are passed over.
 */
#include "view/CoreImageView.h"

#include "platform/ImageView.h"
#include "platform/Log.h"
#include "platform/TextField.h"
#include "transfer/CurlMessage.h"
#include "view/ImageButtonView.h"
#include "words/ScreenWords.h"

CoreImageView::CoreImageView(platform::Rect frame) : platform::Control(frame) {}

std::shared_ptr<CoreImageView> CoreImageView::initWithFrame(platform::Rect frame) {
    auto view = std::make_shared<CoreImageView>(frame);
    // The observer holds the view weakly, so the registration does not keep it alive; a message
    // that finds it gone is dropped, and lock() keeps it alive while one is handled. This cannot
    // move into the constructor, where no shared_ptr owns the view yet.
    std::weak_ptr<CoreImageView> weak = view;
    // Never removed: the view lives as long as the process.
    platform::NotificationCenter::defaultCenter().addObserver(kCurlCallbackMessage,
                                                              [weak](const platform::Notification& note) {
                                                                  if (auto v = weak.lock()) v->onCallbackMessage(note);
                                                              });
    return view;
}

void CoreImageView::drawRect(platform::Rect dirtyRect) { platform::Control::drawRect(dirtyRect); }

platform::View* CoreImageView::hitTest(platform::Point point) {
    platform::log("CoreImageView hitTest");
    return platform::Control::hitTest(point);
}

void CoreImageView::setImage(const std::shared_ptr<platform::Image>& image) {
    // Buttons too: only their displayed picture, never their stored ones.
    for (const auto& v : subviews())
        if (auto* imageView = dynamic_cast<platform::ImageView*>(v.get())) imageView->setImage(image);
}

// Swaps only the displayed picture: whether clicks are accepted is not changed here. Without a
// start button nothing happens.
void CoreImageView::enableStart(bool enable) {
    if (ImageButtonView* start = firstButtonNamed(words::kStartButton))
        start->setImage(enable ? start->normalImage() : start->grayImage());
}

void CoreImageView::forEachButtonNamed(const std::string& name, const std::function<void(ImageButtonView&)>& f) const {
    for (const auto& v : subviews())
        if (auto* button = dynamic_cast<ImageButtonView*>(v.get()); button && button->imageName() == name) f(*button);
}

// The pointer is borrowed from the subview list; callers must expect nullptr.
ImageButtonView* CoreImageView::firstButtonNamed(const std::string& name) const {
    for (const auto& v : subviews())
        if (auto* button = dynamic_cast<ImageButtonView*>(v.get()); button && button->imageName() == name)
            return button;
    return nullptr;
}

void CoreImageView::performButtonAction(ButtonAction action) {
    switch (action) {
        case ButtonAction::StartDownload: startDownload(); break;
        case ButtonAction::StopDownload: stopDownload(); break;
        case ButtonAction::ContinueDownload: continueDownload(); break;
        case ButtonAction::DownloadFinished: downloadFinished(); break;
        case ButtonAction::RetryDownload: retryDownload(); break;
    }
}

void CoreImageView::hideWelcomeScreen() {
    // The background image view stays.
    for (const auto& v : subviews())
        if (dynamic_cast<ImageButtonView*>(v.get()) || dynamic_cast<platform::TextField*>(v.get())) v->setHidden(true);
}
