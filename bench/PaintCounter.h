// Counts the paint events the Qt widgets receive, to see how often the window redraws
// while a transfer moves the bar.
#pragma once

namespace bench {
void installPaintCounter();  // on the main thread, after the backend is initialized
long paintCount();
}  // namespace bench
