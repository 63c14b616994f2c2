/*
 * Writes a payload as one string and reads it back from a descriptor in two stages. Listing walks
 * the headers from offset 0, skips over the data and records where each entry's data lies; the
 * read and write helpers later fetch one entry by that offset. The descriptor must therefore stay
 * open and its bytes unchanged between the stages. The limits below bound what a header can make
 * the reader allocate.
 */
#include "sim/system/Archive.h"

#include <algorithm>
#include <sstream>

#include "platform/ReadAt.h"
#include "sim/system/SimRoot.h"

namespace sim {

namespace {

constexpr std::size_t kMaximumHeader = 64;
constexpr std::uint64_t kMaximumPath = 4096;
constexpr std::size_t kMaximumEntries = 1 << 20;

// Checks the path part by part between slashes: "a/b" passes, while "/a", "a/", "a//b" and
// "a/../b" fail. A NUL byte is refused because system calls would end the path there.
bool isCleanRelativePath(const std::string& path) {
    if (path.empty() || path.front() == '/' || path.back() == '/' || path.find('\0') != std::string::npos) return false;
    size_t start = 0;
    for (;;) {
        size_t slash = path.find('/', start);
        std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

}  // namespace

std::string writeArchive(const std::vector<ArchiveEntry>& entries) {
    std::string out;
    for (const auto& e : entries) {
        std::ostringstream header;
        // A file "a/b" with mode 0644 and 5 data bytes gets the header "f 644 3 5" and a newline.
        header << e.type << ' ' << std::oct << (e.mode & 07777) << std::dec << ' ' << e.path.size() << ' '
               << e.data.size() << '\n';
        out += header.str();
        out += e.path;
        out += e.data;
    }
    return out;
}

// On failure items keeps the entries read before the bad one, so callers must go by the result.
bool listArchive(int fd, std::uint64_t size, std::vector<ArchiveItem>* items, std::string* error) {
    items->clear();
    std::uint64_t at = 0;
    while (at < size) {
        if (items->size() == kMaximumEntries) {
            *error = "too many entries";
            return false;
        }
        char buffer[kMaximumHeader + 1];
        // One byte more than the longest header leaves room for its newline. Near the end only the
        // remaining bytes are asked for, so a short tail is not taken for a failed read.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, size - at));
        const ssize_t got = platform::readAt(fd, buffer, want, at);
        const std::string text(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
        const std::size_t newline = text.find('\n');
        if (got != static_cast<ssize_t>(want) || newline == std::string::npos) {
            *error = "damaged entry header";
            return false;
        }
        std::istringstream header(text.substr(0, newline));
        ArchiveItem item;
        std::uint64_t pathLength = 0;
        header >> item.type >> std::oct >> item.mode >> std::dec >> pathLength >> item.dataLength;
        // eof() holds only when the last number ran to the end of the line, so anything after the
        // data length is refused.
        if (!header || !header.eof() ||
            (item.type != 'd' && item.type != 'f' && item.type != 's' && item.type != 'i') || item.mode > 07777) {
            *error = "damaged entry header";
            return false;
        }
        at += newline + 1;
        // Compared by subtraction because the sum of two 64-bit lengths could wrap round and seem
        // to fit. The newline was found within the remaining bytes, so at is at most size here.
        if (pathLength > size - at || item.dataLength > size - at - pathLength) {
            *error = "truncated entry";
            return false;
        }
        if (pathLength > kMaximumPath) {
            *error = "entry path too long";
            return false;
        }
        item.path.resize(static_cast<std::size_t>(pathLength));
        if (platform::readAt(fd, item.path.data(), item.path.size(), at) != static_cast<ssize_t>(item.path.size())) {
            *error = "truncated entry";
            return false;
        }
        // With the 10-byte header "f 644 3 5" plus newline at offset 0, the path starts at 10, the
        // data at 13 and the next entry at 18.
        item.dataOffset = at + pathLength;
        at = item.dataOffset + item.dataLength;
        if (!isCleanRelativePath(item.path)) {
            *error = "entry path not allowed: " + item.path;
            return false;
        }
        items->push_back(std::move(item));
    }
    return true;
}

bool readItemData(int fd, const ArchiveItem& item, std::size_t limit, std::string* data) {
    // Tested before the resize, so an oversized item allocates nothing and leaves data as it was.
    if (item.dataLength > limit) return false;
    data->resize(static_cast<std::size_t>(item.dataLength));
    return platform::readAt(fd, data->data(), data->size(), item.dataOffset) == static_cast<ssize_t>(data->size());
}

bool writeItemData(int fd, const ArchiveItem& item, const std::string& path, unsigned mode) {
    return copyToFile(path, fd, item.dataOffset, item.dataLength, mode);
}

}  // namespace sim
