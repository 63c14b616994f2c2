// Ending the process.
#pragma once

namespace platform {

// Flushes the standard streams and ends the process with status at once. Safe from any
// thread: no static destructor runs while the main thread is still inside its loop.
[[noreturn]] void exitProcess(int status);

}  // namespace platform
