/*
 * Setters that store a new value and then call setNeedsDisplay(), so that a changed property leads
 * to a redraw. The request is made even when the new value equals the old one.
 */
#include "platform/TextField.h"

namespace platform {

// The string is taken by value and moved in, so a temporary is not copied.
void TextField::setStringValue(std::string value) {
    string_ = std::move(value);
    setNeedsDisplay();
}
void TextField::setBordered(bool bordered) {
    bordered_ = bordered;
    setNeedsDisplay();
}
void TextField::setDrawsBackground(bool draws) {
    drawsBackground_ = draws;
    setNeedsDisplay();
}
void TextField::setBackgroundColor(Color color) {
    background_ = color;
    setNeedsDisplay();
}
void TextField::setFocusRingType(FocusRingType type) {
    focusRing_ = type;
    setNeedsDisplay();
}
void TextField::setTextColor(Color color) {
    textColor_ = color;
    setNeedsDisplay();
}
void TextField::setAlignment(TextAlignment alignment) {
    alignment_ = alignment;
    setNeedsDisplay();
}
void TextField::setEditable(bool editable) {
    editable_ = editable;
    setNeedsDisplay();
}
void TextField::setFont(Font font) {
    font_ = std::move(font);
    setNeedsDisplay();
}

}  // namespace platform
