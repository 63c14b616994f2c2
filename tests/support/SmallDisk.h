// A small tmpfs mounted at a folder for one test, to fill it up or make it read-only;
// unmounted (lazily) with the object. Mounting needs the right to: where it is missing,
// available() is false and why() says so, for the test to skip.
#pragma once

#include <cstdint>
#include <string>

namespace testsupport {

class SmallDisk {
public:
    SmallDisk(std::string path, int64_t bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool available() const { return why_.empty(); }
    const std::string& why() const { return why_; }
    const std::string& path() const { return path_; }

    // Remounts with another size, or read-only / writable again. False when refused.
    bool resize(int64_t bytes);
    bool setReadOnly(bool readOnly);
    // Fills it to the last block with a file of its own. False unless it ended full.
    bool fill();

private:
    bool remount();

    std::string path_;
    std::string why_;
    int64_t bytes_;
    bool readOnly_ = false;
    bool mounted_ = false;
};

}  // namespace testsupport
