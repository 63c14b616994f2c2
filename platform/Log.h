// The platform's log call: one line per call on standard error, prefixed with the date,
// the time with milliseconds, the process name and the process and thread ids.
#pragma once

namespace platform {

void log(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace platform
