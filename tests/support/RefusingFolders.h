// Folders that refuse what is written into them, for the tests of what the downloader
// does then: unwritable even for root, or on a disk with no room left.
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

// A small file system mounted at the folder (made if missing) and filled to the last
// block, unmounted by the destructor. Without the rights to mount, available() is false.
class FullDiskFolder {
public:
    explicit FullDiskFolder(std::string path);
    ~FullDiskFolder();
    FullDiskFolder(const FullDiskFolder&) = delete;
    FullDiskFolder& operator=(const FullDiskFolder&) = delete;
    bool available() const { return why_.empty(); }
    const std::string& why() const { return why_; }

private:
    std::string path_;
    std::string why_;
    bool mounted_ = false;
};

}  // namespace testsupport
