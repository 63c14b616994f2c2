// The privileged runs that only make or remove the administrator's copy of the package,
// which the installer is given instead of the download folder's file.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

inline const std::string kStagingFolder = "/Library/Caches/com.corvane.LumideskDownloader";
inline const std::string kStagedPackage = kStagingFolder + "/Lumidesk.pkg";

inline bool isStagingRun(const std::string& tool, const std::vector<std::string>& arguments) {
    using V = std::vector<std::string>;
    if (tool == "/bin/rm") return arguments == V{"-rf", kStagingFolder};
    if (tool == "/bin/mkdir") return arguments == V{"-m", "700", kStagingFolder};
    if (tool == "/bin/chmod") return arguments == V{"644", kStagedPackage} || arguments == V{"755", kStagingFolder};
    return tool == "/bin/cp" && arguments == V{"/dev/stdin", kStagedPackage};
}

}  // namespace testsupport
