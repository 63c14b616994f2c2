// The window, its controller and delegate, and the content view controller. The window
// also keeps the keyboard focus: which view of its content takes the keys.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/Object.h"
#include "platform/View.h"

namespace platform {

class Window;

class WindowDelegate {
public:
    virtual ~WindowDelegate() = default;
    // Asked when the user clicks the close button; true lets the window close.
    virtual bool windowShouldClose(Window& window) {
        (void)window;
        return true;
    }
    // Told when the window is about to close, by any path.
    virtual void windowWillClose() {}
};

class ViewController : public Object {
public:
    // Loads the view on first use, then calls viewDidLoad.
    std::shared_ptr<View> view();
    void setView(std::shared_ptr<View> view) { view_ = std::move(view); }
    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void setRepresentedObject(std::shared_ptr<Object> object) { represented_ = std::move(object); }

private:
    std::shared_ptr<View> view_;
    std::shared_ptr<Object> represented_;
};

class Window : public Object, public std::enable_shared_from_this<Window> {
public:
    ~Window() override;

    const std::string& title() const { return title_; }
    void setTitle(std::string title);

    void setDelegate(WindowDelegate* delegate) { delegate_ = delegate; }
    WindowDelegate* delegate() const { return delegate_; }

    void setContentViewController(std::shared_ptr<ViewController> controller);
    const std::shared_ptr<ViewController>& contentViewController() const { return contentViewController_; }
    std::shared_ptr<View> contentView() const {
        return contentViewController_ ? contentViewController_->view() : nullptr;
    }

    bool isVisible() const { return visible_; }
    void makeKeyAndOrderFront();
    // As the close button: asks the delegate first.
    void performClose();
    // Closes without asking; the delegate is only told (windowWillClose).
    void close();

    // The view that has keyboard focus; null when none has, or when the one that had it
    // can take it no longer (it or a view above it was hidden).
    View* firstResponder() const;
    // False, and the focus kept, when the view cannot take focus; null takes it away.
    bool makeFirstResponder(View* view);
    // The views of the content that can take focus now, in their order on the screen:
    // from the top down, then from left to right, then back to front.
    std::vector<View*> keyViewLoop() const;
    // Tab and Shift+Tab: the next or previous view of the loop, round the end; without a
    // focused view the first or the last.
    void selectNextKeyView();
    void selectPreviousKeyView();
    // A key pressed while the window is the key window: Tab moves the focus, every other
    // key goes to the focused view.
    void keyDown(const Event& event);

private:
    void selectKeyView(bool forward);

    std::string title_;
    WindowDelegate* delegate_ = nullptr;
    std::shared_ptr<ViewController> contentViewController_;
    bool visible_ = false;
    std::weak_ptr<View> firstResponder_;
    View* hosted_ = nullptr;  // the content view whose host this window is
};

class WindowController : public Object, public WindowDelegate {
public:
    const std::shared_ptr<Window>& window() const { return window_; }
    void setWindow(std::shared_ptr<Window> window) { window_ = std::move(window); }
    virtual void windowDidLoad() {}

private:
    std::shared_ptr<Window> window_;
};

}  // namespace platform
