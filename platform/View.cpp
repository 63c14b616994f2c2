#include "platform/View.h"

#include <atomic>

namespace platform {
namespace {
std::atomic<ViewChangeObserver> changeObserver{nullptr};
}

void setViewChangeObserver(ViewChangeObserver observer) { changeObserver.store(observer); }

View::View(Rect frame) : frame_(frame) {}

View::~View() {
    for (auto& v : subviews_) v->superview_ = nullptr;
}

void View::setNeedsDisplay() {
    if (auto o = changeObserver.load()) o(*this);
}

void View::setFrame(Rect frame) {
    frame_ = frame;
    setNeedsDisplay();
}

void View::setFrameSize(Size size) {
    frame_.size = size;
    setNeedsDisplay();
}

void View::addSubview(std::shared_ptr<View> view) {
    view->superview_ = this;
    subviews_.push_back(std::move(view));
    setNeedsDisplay();
}

void View::setAccessibilityLabel(std::string label) {
    accessibilityLabel_ = std::move(label);
    setNeedsDisplay();
}

void View::setHidden(bool hidden) {
    hidden_ = hidden;
    setNeedsDisplay();
}

View* View::hitTest(Point p) {
    if (hidden_ || !frame_.contains(p)) return nullptr;
    Point local{p.x - frame_.origin.x, p.y - frame_.origin.y};
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it)  // front-most first
        if (View* hit = (*it)->hitTest(local)) return hit;
    return this;
}

void View::mouseDown(const Event& event) {
    if (superview_) superview_->mouseDown(event);
}

void View::mouseUp(const Event& event) {
    if (superview_) superview_->mouseUp(event);
}

void View::drawRect(Rect) {}

}  // namespace platform
