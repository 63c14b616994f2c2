// The largest package the downloader accepts, set for one test and put back after it.
#pragma once

#include <cstdint>

#include "platform/Settings.h"

namespace testsupport {

class LargestPackage {
public:
    explicit LargestPackage(int64_t bytes) : saved_(platform::settings()) {
        platform::Settings s = saved_;
        s.packageMaxBytes = bytes;
        platform::setSettingsForTesting(s);
    }
    ~LargestPackage() { platform::setSettingsForTesting(saved_); }
    LargestPackage(const LargestPackage&) = delete;
    LargestPackage& operator=(const LargestPackage&) = delete;

private:
    platform::Settings saved_;
};

}  // namespace testsupport
