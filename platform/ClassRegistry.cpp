/*
 * Maps class names to factories in one mutex-guarded, process-wide table, where a repeated name
 * takes the newer factory.
 */
#include "platform/ClassRegistry.h"

#include <map>
#include <mutex>

namespace platform {
namespace {
struct Registry {
    std::mutex mutex;
    std::map<std::string, ObjectFactory> factories;
};
Registry& registry() {
    // Built on first use, because static registrations in other files may run before main.
    static Registry* r = new Registry;
    return *r;
}
}  // namespace

void registerClass(const std::string& name, ObjectFactory factory) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.factories[name] = std::move(factory);
}

std::shared_ptr<Object> createObject(const std::string& name) {
    ObjectFactory factory;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        auto it = r.factories.find(name);
        if (it == r.factories.end()) return nullptr;
        factory = it->second;
    }
    // Called after the lock is released, so a factory may itself use the registry.
    return factory();
}

}  // namespace platform
