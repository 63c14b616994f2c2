// The view tree: frames in the superview's coordinates (lower-left origin), ordered
// subviews (back to front), hidden flags, and what the keyboard and assistive technology
// may do with a view. All of it belongs to the main thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/Event.h"
#include "platform/Geometry.h"
#include "platform/Object.h"

namespace platform {

// What assistive technology is told a view is.
enum class AccessibilityRole { Group, Image, Button, CheckBox, StaticText, ProgressIndicator };

class Window;

class View : public Object, public std::enable_shared_from_this<View> {
public:
    explicit View(Rect frame = {});
    ~View() override;

    Rect frame() const { return frame_; }
    void setFrame(Rect frame);
    void setFrameSize(Size size);
    Rect bounds() const { return Rect{{0, 0}, frame_.size}; }

    void addSubview(std::shared_ptr<View> view);
    const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
    View* superview() const { return superview_; }

    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);
    // Neither it nor any view above it is hidden.
    bool isVisibleInTree() const;
    // The window whose content holds this view, or null.
    Window* window() const;
    // Its frame in the coordinates of the tree's root (lower-left origin).
    Rect frameInRoot() const;

    // The deepest visible view under point (in the superview's coordinates), or null.
    // A hidden view and everything inside it is never hit.
    virtual View* hitTest(Point pointInSuperview);
    virtual void mouseDown(const Event& event);
    virtual void mouseUp(const Event& event);
    virtual void drawRect(Rect dirtyRect);

    // Tells the backend that this view's look changed (set by every setter).
    void setNeedsDisplay();

    // Keyboard. Buttons and check boxes take keyboard focus; a view that is not visible
    // does not (canBecomeKeyView). The window keeps which view has it (Window.h).
    virtual bool acceptsFirstResponder() const;
    bool canBecomeKeyView() const { return acceptsFirstResponder() && isVisibleInTree(); }
    // Space and Return on a focused button or check box make the click a mouse makes.
    virtual void keyDown(const Event& event);
    // What a single left click does: a press, then a release, with a click count of 1.
    void performClick();
    // Assistive technology's press action: the same click, on a view that could be
    // clicked now; false (and nothing done) otherwise.
    bool accessibilityPerformPress();

    // For assistive technology: what the view is called and what it is.
    const std::string& accessibilityLabel() const { return accessibilityLabel_; }
    void setAccessibilityLabel(std::string label);
    virtual AccessibilityRole accessibilityRole() const { return AccessibilityRole::Group; }
    // A check box's state; false for everything else.
    virtual bool accessibilityChecked() const { return false; }
    // A live view's changes are announced as they happen (a status line).
    bool isAccessibilityLive() const { return live_; }
    void setAccessibilityLive(bool live);

private:
    friend class Window;

    Rect frame_;
    bool hidden_ = false;
    bool live_ = false;
    Window* hostWindow_ = nullptr;  // set on the root of a window's content only
    View* superview_ = nullptr;
    std::vector<std::shared_ptr<View>> subviews_;
    std::string accessibilityLabel_;
};

// Backends observe changes of the tree through this one hook (main thread only).
using ViewChangeObserver = void (*)(View& view);
void setViewChangeObserver(ViewChangeObserver observer);

}  // namespace platform
