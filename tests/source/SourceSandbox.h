// A sandbox whose bundle lies in the sandbox folder itself, so the files "beside the
// bundle" are the test's own, and the mounted volume lies under the system root.
#pragma once

#include <filesystem>
#include <string>

#include "platform/Bundle.h"
#include "platform/Settings.h"
#include "tests/support/Sandbox.h"

class SourceSandbox : public testsupport::Sandbox {
public:
    SourceSandbox() {
        // ".." after the bundle is resolved by the file system: the bundle must exist.
        std::filesystem::create_directories(bundlePath() + "/Contents/MacOS");
        platform::Bundle::setMainExecutablePathForTesting(bundlePath() + "/Contents/MacOS/LumideskDownloader");
    }

    std::string besideBundle(const std::string& name) const { return path() + "/" + name; }
    std::string volumeFolder() const { return root() + "/Volumes/Lumidesk下载器"; }

    static void useHosts(const std::string& downloadHost, const std::string& updateHost, const std::string& sign) {
        platform::Settings s = platform::settings();
        s.downloadHost = downloadHost;
        s.updateHost = updateHost;
        s.updateSign = sign;
        platform::setSettingsForTesting(s);
    }
};
