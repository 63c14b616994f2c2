/*
 * Flushes stdio explicitly, because _exit would drop buffered output.
 */
#include "platform/Process.h"

#include <unistd.h>

#include <cstdio>

namespace platform {

void exitProcess(int status) {
    std::fflush(nullptr);
    _exit(status);
}

}  // namespace platform
