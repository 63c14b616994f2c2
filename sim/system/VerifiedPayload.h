// A package's payload, checked while it is copied into a file only this process can
// reach: what the installer then unpacks is exactly what was verified, whatever happens
// to the package file in the meantime.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/PackageSignature.h"

namespace sim {

class VerifiedPayload {
public:
    // Checks the package open at packageFd against anchorsFile. valid() is false when the
    // package is not trusted (info says why) or the copy could not be made. whileChecking,
    // if given, hears how many payload bytes have been kept after each block.
    VerifiedPayload(int packageFd, const std::string& anchorsFile, platform::PackageSignatureInfo* info,
                    const std::function<void(std::uint64_t kept)>& whileChecking = {});
    ~VerifiedPayload();
    VerifiedPayload(const VerifiedPayload&) = delete;
    VerifiedPayload& operator=(const VerifiedPayload&) = delete;

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    std::uint64_t size() const { return size_; }

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

}  // namespace sim
