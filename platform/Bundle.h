// The running application's bundle: "<name>.app/Contents/MacOS/<executable>", with its
// resources in "<name>.app/Contents/Resources". Derived from where the executable lies.
#pragma once

#include <string>

namespace platform {

class Bundle {
public:
    static const Bundle& mainBundle();
    // For tests that run the flow in-process: pretend the executable lies here.
    static void setMainExecutablePathForTesting(const std::string& executablePath);

    explicit Bundle(std::string executablePath);
    const std::string& executablePath() const { return executablePath_; }
    const std::string& bundlePath() const { return bundlePath_; }
    std::string resourcePath() const { return bundlePath_ + "/Contents/Resources"; }
    // Full path of "<name>.<type>" among the resources; empty when there is none.
    std::string pathForResource(const std::string& name, const std::string& type) const;
    // Full path of the resource drawn at twice the density, "<name>@2x.<type>" as the
    // desktop names it; empty when there is none.
    std::string pathForDoubleDensityResource(const std::string& name, const std::string& type) const;

private:
    std::string executablePath_;
    std::string bundlePath_;
};

}  // namespace platform
