/*
 * Keeps the tree of views. Setters store a value and then report the view through one process-wide
 * hook, mouse events climb from a view to its superview, and questions of place and visibility are
 * answered by walking the superview_ links. A parent owns its children through shared_ptr while
 * superview_ is a plain back pointer, so addSubview and the destructor keep both directions in
 * step. Key presses and assistive presses end in performClick, which goes through the same
 * mouseDown and mouseUp as a real click.
 */
#include "platform/View.h"

#include <atomic>

namespace platform {
namespace {
std::atomic<ViewChangeObserver> changeObserver{nullptr};
}

void setViewChangeObserver(ViewChangeObserver observer) { changeObserver.store(observer); }

View::View(Rect frame) : frame_(frame) {}

View::~View() {
    // A child held elsewhere by a shared_ptr can outlive this view; without this its upward walks
    // would follow a dangling pointer.
    for (auto& v : subviews_) v->superview_ = nullptr;
}

void View::setNeedsDisplay() {
    // Loaded once into a local, so the null check and the call use the same pointer even if the
    // observer is replaced in between.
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
    // Children keep their frames in this view's coordinates: with a 100 by 100 frame at (10, 20),
    // the point (15, 50) becomes (5, 30). A child's part outside this frame is never hit, since
    // the test above has already returned.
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

void View::setAccessibilityLive(bool live) {
    live_ = live;
    setNeedsDisplay();
}

bool View::isVisibleInTree() const {
    for (const View* v = this; v; v = v->superview_)
        if (v->hidden_) return false;
    return true;
}

Window* View::window() const {
    const View* root = this;
    while (root->superview_) root = root->superview_;
    return root->hostWindow_;
}

Rect View::frameInRoot() const {
    Rect r = frame_;
    // Stops before the root, whose own origin must not count: a view at (5, 5) in a parent at (10,
    // 20) directly under the root gives (15, 25). For the root itself the loop does not run.
    for (const View* v = superview_; v && v->superview_; v = v->superview_) {
        r.origin.x += v->frame_.origin.x;
        r.origin.y += v->frame_.origin.y;
    }
    return r;
}

bool View::acceptsFirstResponder() const {
    const AccessibilityRole role = accessibilityRole();
    return role == AccessibilityRole::Button || role == AccessibilityRole::CheckBox;
}

void View::keyDown(const Event& event) {
    if (event.type != EventType::KeyDown) return;
    if ((event.key == Key::Space || event.key == Key::Return) && canBecomeKeyView()) performClick();
}

void View::performClick() {
    mouseDown(Event{EventType::LeftMouseDown, 1, {}});
    mouseUp(Event{EventType::LeftMouseUp, 1, {}});
}

bool View::accessibilityPerformPress() {
    if (!canBecomeKeyView()) return false;
    performClick();
    return true;
}

}  // namespace platform
