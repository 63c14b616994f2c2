// Mouse and key events as the downloader sees them: a type and a click count, or a key.
#pragma once

#include "platform/Geometry.h"

namespace platform {

enum class EventType : int { LeftMouseDown = 1, LeftMouseUp = 2, RightMouseDown = 3, RightMouseUp = 4, KeyDown = 10 };

// The keys the platform gives a meaning to; every other key is Other.
enum class Key { None, Tab, Space, Return, Escape, Other };

struct Event {
    EventType type = EventType::LeftMouseDown;
    int clickCount = 1;
    Point locationInWindow;
    Key key = Key::None;
    bool shift = false;

    static Event keyDown(Key key, bool shift = false) { return Event{EventType::KeyDown, 0, {}, key, shift}; }
};

}  // namespace platform
