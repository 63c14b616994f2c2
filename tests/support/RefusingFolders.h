// A folder that refuses what is written into it, even for root, for the tests of what the
// downloader does then (a disk with no room left: SmallDisk::fill).
#pragma once

#include <string>

namespace testsupport {

// Makes a folder unwritable even for root (immutable), undone by the destructor. When
// the file system cannot, available() is false and why() says so.
class UnwritableFolder {
public:
    explicit UnwritableFolder(std::string path);
    ~UnwritableFolder();
    UnwritableFolder(const UnwritableFolder&) = delete;
    UnwritableFolder& operator=(const UnwritableFolder&) = delete;
    bool available() const { return why_.empty(); }
    const std::string& why() const { return why_; }
    void release();

private:
    std::string path_;
    std::string why_;
    bool immutable_ = false;
    bool chmodded_ = false;
};

}  // namespace testsupport
