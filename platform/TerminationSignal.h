// SIGTERM: the handler only writes a byte into a pipe, and the main loop, watching that
// pipe, logs it and runs what the caller asked for on the main thread.
#pragma once

#include <functional>

namespace platform {

// Installs the handler once per process and has the backend's loop watch the pipe; each
// signal then runs onSignal on the main thread.
void listenForTerminationSignal(std::function<void()> onSignal);

}  // namespace platform
