// SIGTERM: the handler only writes a byte into a pipe, and the main loop, watching that
// pipe, tells the application's delegate on the main thread (by default a quit request).
#pragma once

namespace platform {

// Installs the handler once per process and has the backend's loop watch the pipe.
void listenForTerminationSignal();

}  // namespace platform
