// Reading a file at an offset, whatever its size and whatever its file offset.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace platform {

// Up to size bytes of fd from offset on: fewer only at the end of the file, -1 on an error.
ssize_t readAt(int fd, char* into, std::size_t size, std::uint64_t offset);

}  // namespace platform
