// Root of the platform's object model: objects are reference counted (std::shared_ptr)
// and may be created by class name (see ClassRegistry.h).
#pragma once

namespace platform {

class Object {
public:
    virtual ~Object() = default;
};

}  // namespace platform
