// The view tree: frames in the superview's coordinates (lower-left origin), ordered
// subviews (back to front), hidden flags. All of it belongs to the main thread.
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

    // The deepest visible view under point (in the superview's coordinates), or null.
    // A hidden view and everything inside it is never hit.
    virtual View* hitTest(Point pointInSuperview);
    virtual void mouseDown(const Event& event);
    virtual void mouseUp(const Event& event);
    virtual void drawRect(Rect dirtyRect);

    // Tells the backend that this view's look changed (set by every setter).
    void setNeedsDisplay();

    // For assistive technology: what the view is called and what it is.
    const std::string& accessibilityLabel() const { return accessibilityLabel_; }
    void setAccessibilityLabel(std::string label);
    virtual AccessibilityRole accessibilityRole() const { return AccessibilityRole::Group; }
    // A check box's state; false for everything else.
    virtual bool accessibilityChecked() const { return false; }

private:
    Rect frame_;
    bool hidden_ = false;
    View* superview_ = nullptr;
    std::vector<std::shared_ptr<View>> subviews_;
    std::string accessibilityLabel_;
};

// Backends observe changes of the tree through this one hook (main thread only).
using ViewChangeObserver = void (*)(View& view);
void setViewChangeObserver(ViewChangeObserver observer);

}  // namespace platform
