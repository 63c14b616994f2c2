// The package payload's archive format: a sequence of entries, each
//     <type> " " <mode in octal> " " <path length> " " <data length> "\n" <path> <data>
// type 'd' folder, 'f' file (below the target), 's' script run after unpacking (by
// name, not unpacked), 'i' package information (path "title": the package's name).
// Paths are relative, without "." or ".." parts. Lengths are 64-bit; a payload is read
// from its file entry by entry, so its data never has to fit in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct ArchiveEntry {
    char type = 'f';
    unsigned mode = 0644;
    std::string path;
    std::string data;
};
std::string writeArchive(const std::vector<ArchiveEntry>& entries);

// An entry of a payload in a file: its data stays in the file, at dataOffset.
struct ArchiveItem {
    char type = 'f';
    unsigned mode = 0644;
    std::string path;
    std::uint64_t dataOffset = 0;
    std::uint64_t dataLength = 0;
};

// The entries of the payload that fills the first size bytes of fd, every header and
// path checked before the caller unpacks any of them.
bool listArchive(int fd, std::uint64_t size, std::vector<ArchiveItem>* items, std::string* error);

// An item's data, when it has at most limit bytes.
bool readItemData(int fd, const ArchiveItem& item, std::size_t limit, std::string* data);

// An item's data into a new or emptied file at path (never through a link there).
bool writeItemData(int fd, const ArchiveItem& item, const std::string& path, unsigned mode);

}  // namespace sim
