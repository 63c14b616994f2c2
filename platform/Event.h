// Mouse events as the downloader sees them: a type and a click count.
#pragma once

#include "platform/Geometry.h"

namespace platform {

enum class EventType : int { LeftMouseDown = 1, LeftMouseUp = 2, RightMouseDown = 3, RightMouseUp = 4 };

struct Event {
    EventType type = EventType::LeftMouseDown;
    int clickCount = 1;
    Point locationInWindow;
};

}  // namespace platform
