// SIGTERM as a quit request: the handler only writes a byte into a pipe, and the main
// loop, watching that pipe, runs the application's terminate on the main thread.
#pragma once

namespace platform {

// Installs the handler once per process and has the backend's loop watch the pipe.
void listenForTerminationSignal();

}  // namespace platform
