// A one-line text field: a label when it is not editable.
#pragma once

#include <string>

#include "platform/Control.h"

namespace platform {

// Colour components as doubles, with 0 to 1 as the range the constants below use. A default Color
// is opaque black, since alpha starts at 1.
struct Color {
    double red = 0, green = 0, blue = 0, alpha = 1;
    // Compares the doubles exactly: a component computed as 0.1 + 0.2 does not equal one written
    // as 0.3.
    bool operator==(const Color&) const = default;
    static Color whiteColor() { return {1, 1, 1, 1}; }
    static Color blackColor() { return {0, 0, 0, 1}; }
    // The text colours are fixed, black on white, and do not follow a system theme.
    static Color textColor() { return blackColor(); }
    static Color textBackgroundColor() { return whiteColor(); }
};

// An empty family is the platform's default face, which covers Chinese.
struct Font {
    std::string family;
    double pointSize = 13;
    bool operator==(const Font&) const = default;
    // The empty braces leave family empty, which selects the default face.
    static Font systemFontOfSize(double size) { return Font{{}, size}; }
};

enum class TextAlignment { Left, Right, Center };
enum class FocusRingType { Default, None, Exterior };

// Keeps the text and its look as plain values. The setters also request a redraw, so code that
// changes a member directly has to do that itself.
class TextField : public Control {
public:
    using Control::Control;

    // Refers to the member itself: copy the text if it must outlive the next setStringValue or the
    // field.
    const std::string& stringValue() const { return string_; }
    void setStringValue(std::string value);
    bool isBordered() const { return bordered_; }
    void setBordered(bool bordered);
    bool drawsBackground() const { return drawsBackground_; }
    void setDrawsBackground(bool draws);
    Color backgroundColor() const { return background_; }
    void setBackgroundColor(Color color);
    FocusRingType focusRingType() const { return focusRing_; }
    void setFocusRingType(FocusRingType type);
    Color textColor() const { return textColor_; }
    void setTextColor(Color color);
    TextAlignment alignment() const { return alignment_; }
    void setAlignment(TextAlignment alignment);
    bool isEditable() const { return editable_; }
    void setEditable(bool editable);
    // Like stringValue(), a reference that shows the new font after setFont.
    const Font& font() const { return font_; }
    void setFont(Font font);

    AccessibilityRole accessibilityRole() const override { return AccessibilityRole::StaticText; }

private:
    std::string string_;
    bool bordered_ = true;
    bool drawsBackground_ = true;
    Color background_ = Color::textBackgroundColor();
    FocusRingType focusRing_ = FocusRingType::Default;
    Color textColor_ = Color::textColor();
    TextAlignment alignment_ = TextAlignment::Left;
    bool editable_ = true;
    Font font_ = Font::systemFontOfSize(13);
};

}  // namespace platform
