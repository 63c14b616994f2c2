#include "view/CoreImageView.h"

#include "platform/Log.h"
#include "transfer/CurlMessage.h"

CoreImageView::CoreImageView(platform::Rect frame) : platform::Control(frame) {}

std::shared_ptr<CoreImageView> CoreImageView::initWithFrame(platform::Rect frame) {
    auto view = std::make_shared<CoreImageView>(frame);
    std::weak_ptr<CoreImageView> weak = view;
    // Never removed: the view lives as long as the process.
    platform::NotificationCenter::defaultCenter().addObserver(
        kCurlCallbackMessage, [weak](const platform::Notification& note) {
            if (auto v = weak.lock()) v->onCallbackMessage(note);
        });
    return view;
}

void CoreImageView::drawRect(platform::Rect dirtyRect) { platform::Control::drawRect(dirtyRect); }

platform::View* CoreImageView::hitTest(platform::Point point) {
    platform::log("CoreImageView hitTest");
    return platform::Control::hitTest(point);
}
