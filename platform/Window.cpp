#include "platform/Window.h"

#include "platform/Backend.h"

namespace platform {

std::shared_ptr<View> ViewController::view() {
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

void Window::setContentViewController(std::shared_ptr<ViewController> controller) {
    contentViewController_ = std::move(controller);
    if (contentViewController_) contentViewController_->view();
}

void Window::makeKeyAndOrderFront() {
    visible_ = true;
    backend().showWindow(*this);
}

void Window::performClose() {
    if (delegate_ && !delegate_->windowShouldClose(*this)) return;
    close();
}

void Window::orderOut() {
    if (!visible_) return;
    visible_ = false;
    backend().hideWindow(*this);
}

void Window::close() {
    if (!visible_) return;
    if (delegate_) delegate_->windowWillClose();
    visible_ = false;
    backend().hideWindow(*this);
}

}  // namespace platform
