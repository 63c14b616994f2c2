// Creates objects by class name, as the interface description names them.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/Object.h"

namespace platform {

using ObjectFactory = std::function<std::shared_ptr<Object>()>;

void registerClass(const std::string& name, ObjectFactory factory);
std::shared_ptr<Object> createObject(const std::string& name);  // null when unknown

struct ClassRegistration {
    ClassRegistration(const char* name, ObjectFactory factory) { registerClass(name, std::move(factory)); }
};

}  // namespace platform

// Put once in the .cpp of a class that the interface description may name.
#define PLATFORM_REGISTER_CLASS(Type)                                                                \
    static const ::platform::ClassRegistration platformClassRegistration_##Type {                    \
#Type, [] { return std::static_pointer_cast<::platform::Object>(std::make_shared<Type>()); } \
    }
