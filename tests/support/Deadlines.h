// Deadlines for waits on what another process does (starts, writes, draws, ends), long
// enough for a loaded machine: one busy loop per core beside a sanitizer build. A wait
// returns as soon as its condition holds, so a long deadline costs nothing when all is well.
#pragma once

#include <chrono>

namespace testsupport {

// A process starts, answers, writes a file or a log line, or ends.
inline constexpr std::chrono::seconds kProcessDeadline{90};
// A transfer against a server on loopback ends.
inline constexpr std::chrono::seconds kTransferDeadline{60};
// A new process's window is up and managed by the window manager.
inline constexpr std::chrono::seconds kWindowDeadline{120};

}  // namespace testsupport
