// A progress bar: a value between a minimum and a maximum.
#pragma once

#include "platform/View.h"

namespace platform {

class ProgressIndicator : public View {
public:
    using View::View;

    double minValue() const { return min_; }
    void setMinValue(double v);
    double maxValue() const { return max_; }
    void setMaxValue(double v);
    double doubleValue() const { return value_; }
    void setDoubleValue(double v);
    bool isIndeterminate() const { return indeterminate_; }
    void setIndeterminate(bool indeterminate);
    // The share of the bar that is filled, 0 to 1 (the value clamped to the range).
    double fraction() const;

    AccessibilityRole accessibilityRole() const override { return AccessibilityRole::ProgressIndicator; }

private:
    double min_ = 0;
    double max_ = 100;
    double value_ = 0;
    bool indeterminate_ = false;
};

}  // namespace platform
