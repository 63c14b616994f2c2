/*
 * Ties a window to its content view and keeps the keyboard focus. Setting a controller loads its
 * view and marks that view with this window, which is how View::window() finds its way back from
 * any depth. The focus is a weak reference checked again at each read, so hiding, removing or
 * destroying a view needs no call here. Tab rebuilds the loop of focusable views from the tree and
 * moves within it; other keys go to the focused view.
 */
#include "platform/Window.h"

#include <algorithm>

#include "platform/Backend.h"

namespace platform {

std::shared_ptr<View> ViewController::view() {
    // loadView has to leave a view in view_ before viewDidLoad runs; then viewDidLoad may call
    // view() without loading again. If it leaves none, null is returned and the next call loads
    // once more.
    if (!view_) {
        loadView();
        viewDidLoad();
    }
    return view_;
}

void ViewController::loadView() { view_ = std::make_shared<View>(Rect{}); }

void Window::setTitle(std::string title) {
    title_ = std::move(title);
    backend().windowTitleChanged(*this);
}

Window::~Window() {
    // hosted_ is only compared, never dereferenced: the controller may have been given another
    // view since, and the old one may be gone.
    if (auto content = contentView(); content && content.get() == hosted_) content->hostWindow_ = nullptr;
}

void Window::setContentViewController(std::shared_ptr<ViewController> controller) {
    // Must come before the controller is replaced, because contentView() reaches the old view
    // through it.
    if (auto old = contentView(); old && old.get() == hosted_) old->hostWindow_ = nullptr;
    hosted_ = nullptr;
    contentViewController_ = std::move(controller);
    if (!contentViewController_) return;
    if (auto content = contentViewController_->view()) {
        content->hostWindow_ = this;
        hosted_ = content.get();
    }
}

void Window::makeKeyAndOrderFront() {
    visible_ = true;
    backend().showWindow(*this);
}

void Window::performClose() {
    if (delegate_ && !delegate_->windowShouldClose(*this)) return;
    close();
}

void Window::close() {
    // Closing a window that is not shown does nothing, so a second close does not tell the
    // delegate again.
    if (!visible_) return;
    if (delegate_) delegate_->windowWillClose();
    visible_ = false;
    backend().hideWindow(*this);
}

View* Window::firstResponder() const {
    auto view = firstResponder_.lock();
    // The stored reference is not cleared here, so a view that was hidden and is shown again has
    // the focus again.
    if (!view || !view->canBecomeKeyView() || view->window() != this) return nullptr;
    return view.get();
}

bool Window::makeFirstResponder(View* view) {
    if (view && (!view->canBecomeKeyView() || view->window() != this)) return false;
    auto old = firstResponder_.lock();
    // Compares with the stored view, not with firstResponder(), so a hidden holder still counts as
    // the old one and is redrawn when the focus moves.
    if (old.get() == view) return true;
    firstResponder_ = view ? view->weak_from_this() : std::weak_ptr<View>();
    // Both look different now: the focus ring moves.
    if (old) old->setNeedsDisplay();
    if (view) view->setNeedsDisplay();
    return true;
}

namespace {
void collectKeyViews(View& view, std::vector<View*>& into) {
    // Leaving out the whole subtree here is why acceptsFirstResponder() is enough below, without a
    // walk up the tree for each view.
    if (view.isHidden()) return;
    if (view.acceptsFirstResponder()) into.push_back(&view);
    for (const auto& sub : view.subviews()) collectKeyViews(*sub, into);
}
}  // namespace

std::vector<View*> Window::keyViewLoop() const {
    std::vector<View*> loop;
    auto content = contentView();
    if (!content) return loop;
    collectKeyViews(*content, loop);  // back to front, as the tree is ordered
    // The origin is at the lower left: a higher top edge is nearer the top of the screen.
    std::stable_sort(loop.begin(), loop.end(), [](const View* a, const View* b) {
        const Rect fa = a->frameInRoot(), fb = b->frameInRoot();
        // Top edges decide, not origins: a view at y 100 with height 20 (top 120) comes before one
        // at y 110 with height 5 (top 115). Views equal in both keys keep their tree order through
        // the stable sort.
        const double topA = fa.origin.y + fa.size.height, topB = fb.origin.y + fb.size.height;
        if (topA != topB) return topA > topB;
        return fa.origin.x < fb.origin.x;
    });
    return loop;
}

void Window::selectKeyView(bool forward) {
    const std::vector<View*> loop = keyViewLoop();
    if (loop.empty()) {
        makeFirstResponder(nullptr);
        return;
    }
    // Without a focused view this searches for null, which the loop never holds, and so ends at
    // loop.end().
    const auto at = std::find(loop.begin(), loop.end(), firstResponder());
    // Both directions wrap by the remainder. Going back adds the size before taking 1 away, since
    // size_t cannot go below zero: from index 0 of 3, (0 + 3 - 1) % 3 is 2.
    size_t next;
    if (at == loop.end())
        next = forward ? 0 : loop.size() - 1;
    else if (forward)
        next = (size_t(at - loop.begin()) + 1) % loop.size();
    else
        next = (size_t(at - loop.begin()) + loop.size() - 1) % loop.size();
    makeFirstResponder(loop[next]);
}

void Window::selectNextKeyView() { selectKeyView(true); }
void Window::selectPreviousKeyView() { selectKeyView(false); }

void Window::keyDown(const Event& event) {
    if (event.type != EventType::KeyDown) return;
    if (event.key == Key::Tab) {
        selectKeyView(!event.shift);
        return;
    }
    if (View* focused = firstResponder()) focused->keyDown(event);
}

}  // namespace platform
