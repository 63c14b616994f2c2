// The downloader's settings. Defaults come from the build (CMake cache); in-process
// tests replace them before the flow runs.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct Settings {
    std::string downloadHost;              // host[:port] of the download server
    std::string updateHost;                // host[:port] of the update service
    std::string updateSign;                // sign value the update service expects
    std::string forumHost;                 // host of the help forum (https)
    std::string packageSigner;             // expected signer of the installer package
    std::string systemRoot;                // where "/Applications", "/Library", ... live; empty: the real root
    std::int64_t packageMaxBytes = 0;      // largest package accepted: probe, transfer and package check
    std::int64_t toolDeadlineSeconds = 0;  // how long a tool run with administrator rights may take
};

const Settings& settings();
Settings builtInSettings();
void setSettingsForTesting(const Settings& replacement);

}  // namespace platform
