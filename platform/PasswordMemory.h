// Keeps a password out of core dumps and out of other processes' reach while the process
// holds one: from the first holder on the process is not dumpable (no core dump, and no
// debugger or /proc/<pid>/mem of the same user gets at its memory) and its core size limit
// is 0. When the last holder lets go the core limit comes back, so the programs started
// afterwards get the user's own; the process itself stays undumpable to its end, since what
// the toolkit kept of the typed keys cannot be wiped (see the Qt password dialog).
#pragma once

namespace platform::authorization {

class PasswordMemory {
public:
    PasswordMemory();
    ~PasswordMemory();
    PasswordMemory(const PasswordMemory&) = delete;
    PasswordMemory& operator=(const PasswordMemory&) = delete;
};

}  // namespace platform::authorization
