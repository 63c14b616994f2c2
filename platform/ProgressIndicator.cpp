/*
 * Keeps the values as given and requests a redraw on each set; only fraction() limits them to the
 * range.
 */
#include "platform/ProgressIndicator.h"

#include <algorithm>

namespace platform {

void ProgressIndicator::setMinValue(double v) {
    min_ = v;
    setNeedsDisplay();
}
void ProgressIndicator::setMaxValue(double v) {
    max_ = v;
    setNeedsDisplay();
}
void ProgressIndicator::setDoubleValue(double v) {
    value_ = v;
    setNeedsDisplay();
}
void ProgressIndicator::setIndeterminate(bool indeterminate) {
    indeterminate_ = indeterminate;
    setNeedsDisplay();
}

double ProgressIndicator::fraction() const {
    // Negated so that a NaN bound, like an empty or reversed range, gives 0.
    if (!(max_ > min_)) return 0;
    double f = (value_ - min_) / (max_ - min_);
    return f != f ? 0 : std::clamp(f, 0.0, 1.0);  // NaN counts as empty
}

}  // namespace platform
