/*
 * Builds the whole line in memory, a local-time prefix and then the caller's formatted message,
 * and hands it to standard error in one call.
 */
#include "platform/Log.h"

#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

namespace platform {

void log(const char* format, ...) {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    tm local{};
    localtime_r(&tv.tv_sec, &local);

    char prefix[256];
    int n = std::snprintf(prefix, sizeof prefix, "%04d-%02d-%02d %02d:%02d:%02d.%03d %s[%d:%ld] ", local.tm_year + 1900,
                          local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                          static_cast<int>(tv.tv_usec / 1000), program_invocation_short_name,
                          static_cast<int>(getpid()), static_cast<long>(syscall(SYS_gettid)));
    std::string line(prefix, n > 0 ? static_cast<size_t>(n) : 0);

    va_list args;
    va_start(args, format);
    // A pass over the arguments uses up its va_list, so measuring gets a copy and the real
    // formatting the original.
    va_list copy;
    va_copy(copy, args);
    int len = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (len > 0) {
        size_t start = line.size();
        // One byte more for the null that vsnprintf writes, dropped again below: a 5-character
        // message takes 6, then 5.
        line.resize(start + static_cast<size_t>(len) + 1);
        std::vsnprintf(line.data() + start, static_cast<size_t>(len) + 1, format, args);
        line.resize(start + static_cast<size_t>(len));
    }
    va_end(args);
    // A message that brings its own newline gets no second one.
    if (line.empty() || line.back() != '\n') line.push_back('\n');

    // One write per line, so lines of different threads never interleave.
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace platform
