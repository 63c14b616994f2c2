// The system version query. The version comes from the system version file of the
// (simulated) system root, "/System/Library/CoreServices/SystemVersion.plist", whose
// ProductVersion holds "major.minor[.patch]".
#pragma once

#include <cstdint>
#include <string>

namespace platform {

constexpr uint32_t gestaltSystemVersionMajor = 0x73797331;   // 'sys1'
constexpr uint32_t gestaltSystemVersionMinor = 0x73797332;   // 'sys2'
constexpr uint32_t gestaltSystemVersionBugFix = 0x73797333;  // 'sys3'

constexpr int32_t gestaltNoErr = 0;
constexpr int32_t gestaltUnknownErr = -5550;        // no readable version
constexpr int32_t gestaltUndefSelectorErr = -5551;  // selector not known

// 0 and the number in *response; otherwise an error code and *response 0.
int32_t Gestalt(uint32_t selector, int32_t* response);

struct SystemVersion {
    int32_t major = 0, minor = 0, patch = 0;
};
// Parses the version file's text; false when it holds no valid ProductVersion.
bool parseSystemVersionFile(const std::string& text, SystemVersion* version);

}  // namespace platform
