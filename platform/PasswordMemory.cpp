/*
 * Counts the live PasswordMemory objects in one record under a mutex, so that only the first
 * constructor and the last destructor change process settings.
 */
#include "platform/PasswordMemory.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <mutex>

namespace platform::authorization {
namespace {
struct Holders {
    std::mutex mutex;
    int count = 0;
    rlimit coreLimit{};
    bool coreLimitSaved = false;
};
Holders& holders() {
    static auto* h = new Holders;  // never destroyed: a holder may outlive main
    return *h;
}
}  // namespace

PasswordMemory::PasswordMemory() {
    Holders& h = holders();
    std::lock_guard lock(h.mutex);
    if (h.count++ > 0) return;
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    h.coreLimitSaved = ::getrlimit(RLIMIT_CORE, &h.coreLimit) == 0;
    rlimit none = h.coreLimit;
    // Only the soft limit drops; the hard one stays, so restoring needs no privilege.
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_CORE, &none);
}

PasswordMemory::~PasswordMemory() {
    Holders& h = holders();
    std::lock_guard lock(h.mutex);
    // Without a saved limit there is nothing to restore.
    if (--h.count > 0 || !h.coreLimitSaved) return;
    ::setrlimit(RLIMIT_CORE, &h.coreLimit);
}

}  // namespace platform::authorization
