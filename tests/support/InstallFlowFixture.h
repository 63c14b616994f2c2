// A temporary home and system root per test, laid out as the installation finds them
// after a completed download; products a test started are stopped at its end.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Settings.h"
#include "tests/support/InstallFlowHarness.h"
#include "tests/support/SimSystem.h"
#include "tests/support/Sandbox.h"
#include "tests/support/StagingRuns.h"
#include "tests/support/StatusTexts.h"

namespace installflow {

inline const std::vector<std::string> kOnlyContinueInstall{"continueInsTall_button"};
inline const std::vector<std::string> kOnlyRetryDownload{"retryDownload_button"};
inline const std::vector<std::string> kNoButton{};

inline const char* const kInstallerFailedText = testsupport::texts::kInstallFailed;
inline const char* const kDriverRetryText = testsupport::texts::kDriverFailed;
inline const char* const kSipText = testsupport::texts::kSeeForum;
inline const char* const kPermissionGuide =
    "检测到您的电脑未能成功安装驱动程序，请前往系统偏好设置允许系统安装驱动程序。\n待设置完成后请点击重试。";
inline const char* const kSignatureGuide = "安装失败，检测到您的系统与驱动签名不兼容。点击“立即前往”查看解决方案。";
inline const char* const kDriverId = "com.corvane.emu.kext.VBoxDrv";
inline const char* const kStartupScript = "/Library/Application Support/CorvaneEmu/VirtualBoxStartup.sh";

// The run ended by itself and settled after one phase, o.phases[0] (its end).
inline ::testing::AssertionResult settledOnOnePhase(const Outcome& o) {
    if (!o.ended) return ::testing::AssertionFailure() << "the run did not end\n" << o.log;
    if (o.exitStatus != kSettledStatus)
        return ::testing::AssertionFailure() << "exit status " << o.exitStatus << ", not " << kSettledStatus << ": "
                                             << o.failure << "\n" << o.log;
    if (o.phases.size() != 1) return ::testing::AssertionFailure() << o.phases.size() << " phases, not 1\n" << o.log;
    return ::testing::AssertionSuccess();
}

// The run settled on the failed installation, offering only a new download.
inline bool endedRefused(const Outcome& o) {
    const ::testing::AssertionResult settled = settledOnOnePhase(o);
    EXPECT_TRUE(settled);
    if (!settled) return false;
    EXPECT_EQ(o.phases[0].status, kInstallerFailedText);
    EXPECT_EQ(o.phases[0].visibleButtons, kOnlyRetryDownload);
    return o.phases[0].status == kInstallerFailedText && o.phases[0].visibleButtons == kOnlyRetryDownload;
}

template <class Base = ::testing::Test>
class InstallFlowTestBase : public Base {
protected:
    // A root of that system version trusting the product's maker, and the package the
    // transfer left (signed by signingDir, the expected signer unless given).
    void prepare(const std::string& version, const std::string& driverLoads,
                 const std::vector<std::string>& rootExtra = {}, const std::vector<std::string>& packageExtra = {},
                 const std::string& signingDir = {}) {
        const auto& signing = testsupport::sim::signingSet();
        testsupport::sim::makeRoot(sandbox.root(), version, signing.expected, rootExtra);
        std::filesystem::create_directories(sandbox.home() + "/Downloads/CVInst");
        testsupport::sim::makePackage(temporaryFile(sandbox), signingDir.empty() ? signing.expected : signingDir,
                                      driverLoads, packageExtra);
    }
    void TearDown() override { stopProducts(sandbox); }

    std::string app() const { return sandbox.root() + "/Applications/Lumidesk.app"; }
    std::string appInfo() const { return testsupport::Sandbox::readFile(app() + "/Contents/Info.plist"); }
    std::string installerTool() const { return "/usr/sbin/installer"; }
    std::vector<std::string> installerArguments() const { return {"-pkg", testsupport::kStagedPackage, "-target", "/"}; }

    testsupport::Sandbox sandbox;
};

using InstallFlowTest = InstallFlowTestBase<>;

inline std::vector<std::string> toolPaths(const Observation& o) {
    std::vector<std::string> paths;
    for (const auto& t : o.tools) paths.push_back(t.path);
    return paths;
}

inline std::string forumPage() { return "https://" + platform::builtInSettings().forumHost + "/thread-593435-1-1.html"; }

inline size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace installflow
