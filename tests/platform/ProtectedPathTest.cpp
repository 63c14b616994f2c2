#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "platform/Authorization.h"
#include "platform/ProtectedPath.h"
#include "platform/headless/HeadlessAuthorization.h"
#include "tests/support/CaseName.h"
#include "tests/support/Sandbox.h"

namespace fs = std::filesystem;
using testsupport::Sandbox;

namespace {
const char* const kFile = "/Library/Caches/staged/Lumidesk.pkg";

struct ExposureCase {
    const char* name;
    std::function<void(const std::string& root)> expose;  // nullptr: left as laid out
    const char* why;                                      // the reason's end; nullptr: protected
};

void PrintTo(const ExposureCase& c, std::ostream* os) { *os << c.name; }

class ProtectedPath : public ::testing::TestWithParam<ExposureCase> {};
}  // namespace

TEST_P(ProtectedPath, JudgesTheFileAndEveryFolderAboveIt) {
    if (geteuid() != 0) GTEST_SKIP() << "needs to own files as the administrator";
    Sandbox sandbox;  // the system root lies in it
    const std::string root = sandbox.root();
    fs::create_directories(root + "/Library/Caches/staged");
    for (const char* folder : {"", "/Library", "/Library/Caches", "/Library/Caches/staged"})
        ::chmod((root + folder).c_str(), 0755);
    Sandbox::writeFile(root + kFile, "package");
    ::chmod((root + kFile).c_str(), 0644);
    if (GetParam().expose) GetParam().expose(root);

    std::string why;
    const bool isProtected = platform::isProtectedFromUsers(kFile, &why);
    if (!GetParam().why) {
        EXPECT_TRUE(isProtected) << why;
    } else {
        EXPECT_FALSE(isProtected);
        EXPECT_TRUE(why.ends_with(GetParam().why)) << why;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProtectedPath,
    ::testing::Values(ExposureCase{"LaidOutByTheAdministrator", nullptr, nullptr},
                      ExposureCase{"AStickyFolderAnyoneMayWriteTo",
                                   [](const std::string& r) { ::chmod((r + "/Library/Caches").c_str(), 01777); },
                                   nullptr},
                      ExposureCase{"TheFileWritableByOthers",
                                   [](const std::string& r) { ::chmod((r + kFile).c_str(), 0666); },
                                   "Lumidesk.pkg can be written by others"},
                      ExposureCase{"AFolderWritableByItsGroup",
                                   [](const std::string& r) { ::chmod((r + "/Library/Caches/staged").c_str(), 0775); },
                                   "staged can be written by others"},
                      ExposureCase{"TheRootWritableByOthers", [](const std::string& r) { ::chmod(r.c_str(), 0777); },
                                   "root can be written by others"},
                      ExposureCase{"TheFileOwnedByAUser",
                                   [](const std::string& r) { (void)::chown((r + kFile).c_str(), 65534, 65534); },
                                   "is not owned by the administrator"},
                      ExposureCase{"AFolderOwnedByAUser",
                                   [](const std::string& r) { (void)::chown((r + "/Library").c_str(), 65534, 65534); },
                                   "Library is not owned by the administrator"},
                      ExposureCase{"TheFileIsALink",
                                   [](const std::string& r) {
                                       fs::rename(r + kFile, r + "/Library/Caches/staged/real.pkg");
                                       fs::create_symlink("real.pkg", r + kFile);
                                   },
                                   "Lumidesk.pkg is a symbolic link"},
                      ExposureCase{"AFolderIsALink",
                                   [](const std::string& r) {
                                       fs::rename(r + "/Library/Caches/staged", r + "/Library/Caches/real");
                                       fs::create_symlink("real", r + "/Library/Caches/staged");
                                   },
                                   "staged is a symbolic link"},
                      ExposureCase{"TheFileIsAFolder",
                                   [](const std::string& r) {
                                       fs::remove(r + kFile);
                                       fs::create_directory(r + kFile);
                                   },
                                   "Lumidesk.pkg is not a plain file"},
                      ExposureCase{"TheFileIsMissing", [](const std::string& r) { fs::remove(r + kFile); },
                                   "Lumidesk.pkg is missing"}),
    testsupport::caseName);

TEST(ProtectedFolder, IsJudgedAsAFolder) {
    if (geteuid() != 0) GTEST_SKIP() << "needs to own files as the administrator";
    Sandbox sandbox;
    const std::string root = sandbox.root();
    fs::create_directories(root + "/Library/Caches/staged");
    for (const char* folder : {"", "/Library", "/Library/Caches", "/Library/Caches/staged"})
        ::chmod((root + folder).c_str(), 0755);
    Sandbox::writeFile(root + kFile, "package");
    std::string why;
    EXPECT_TRUE(platform::isProtectedFromUsers("/Library/Caches/staged", &why, true)) << why;
    EXPECT_FALSE(platform::isProtectedFromUsers(kFile, &why, true));
    EXPECT_TRUE(why.ends_with("Lumidesk.pkg is not a folder")) << why;
    EXPECT_FALSE(platform::isProtectedFromUsers("/Library/Caches/staged", &why));
    EXPECT_TRUE(why.ends_with("staged is not a plain file")) << why;
}

// A tool to run as the administrator is resolved as the system resolves it and judged up
// to the real "/": a link of the administrator's (like /bin to usr/bin) is fine, but never
// one that leads to something a user may change, and ".." after a link goes back from
// where the link led, not from where it stood. What is judged is what runs.
struct ToolPathCase {
    const char* name;
    const char* path;      // below the layout's top
    const char* resolved;  // below the top; nullptr: refused
    const char* says;      // what the tool run says, or the reason's end when refused
};
void PrintTo(const ToolPathCase& c, std::ostream* os) { *os << c.name; }

class ToolOutOfUsersReach : public ::testing::TestWithParam<ToolPathCase> {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs to own files as the administrator";
        platform::headless::resetAuthorizationScript();
        // The administrator's: sys/usr/bin/tool, sys/opt/tool, the link sys/bin -> usr/bin,
        // links in usr/bin to a user's file and into a user's folder, and a folder anyone
        // may write to with a link in it.
        for (const char* folder : {"/usr/bin", "/opt/deep", "/open"}) fs::create_directories(top_ + folder);
        tool(top_ + "/usr/bin/tool", "admin");
        tool(top_ + "/opt/tool", "admin elsewhere");
        fs::create_symlink("usr/bin", top_ + "/bin");
        fs::create_symlink(sandbox_.path() + "/users-tool", top_ + "/usr/bin/other");
        fs::create_symlink(sandbox_.path() + "/users/sub", top_ + "/usr/bin/into-users");
        fs::create_symlink("../../opt/deep", top_ + "/usr/bin/to-opt");
        fs::create_symlink("tool", top_ + "/usr/bin/users-link");
        ASSERT_EQ(::lchown((top_ + "/usr/bin/users-link").c_str(), kUser, kUser), 0);
        ASSERT_EQ(::chmod((top_ + "/open").c_str(), 0777), 0);
        fs::create_symlink("../usr/bin/tool", top_ + "/open/link");
        // A user's: a tool beside the layout, and a folder with a tool and a subfolder.
        fs::create_directories(sandbox_.path() + "/users/sub");
        tool(sandbox_.path() + "/users-tool", "user");
        tool(sandbox_.path() + "/users/tool", "user");
        for (const char* p : {"/users-tool", "/users", "/users/sub", "/users/tool"})
            ASSERT_EQ(::chown((sandbox_.path() + p).c_str(), kUser, kUser), 0);
    }
    void TearDown() override { platform::headless::resetAuthorizationScript(); }

    static void tool(const std::string& path, const std::string& says) {
        Sandbox::writeFile(path, "#!/bin/sh\necho '" + says + "'\n");
        ::chmod(path.c_str(), 0755);
    }
    // What the tool at path says when run with administrator rights; nullopt when refused.
    std::optional<std::string> run(const std::string& path) {
        platform::AuthorizationRef ref = nullptr;
        EXPECT_EQ(platform::AuthorizationCreate(&ref), platform::errAuthorizationSuccess);
        std::shared_ptr<platform::ToolOutput> output;
        const bool started = platform::AuthorizationExecuteWithPrivileges(ref, path, {}, &output) == 0 && output;
        std::string said;
        if (started)
            output->finish(said, 1024, std::chrono::steady_clock::now() + testsupport::kProcessDeadline,
                           std::chrono::seconds(1));
        platform::AuthorizationFree(ref, platform::kAuthorizationFlagDestroyRights);
        return started ? std::optional<std::string>(said) : std::nullopt;
    }

    static constexpr uid_t kUser = 65534;
    Sandbox sandbox_;
    const std::string top_ = sandbox_.path() + "/sys";
};

TEST_P(ToolOutOfUsersReach, IsResolvedOnceAndWhatIsJudgedIsWhatRuns) {
    const ToolPathCase& c = GetParam();
    std::string resolved, why;
    const bool reachable = platform::resolveToolOutOfUsersReach(top_ + c.path, &resolved, &why);
    if (c.resolved) {
        EXPECT_TRUE(reachable) << why;
        EXPECT_EQ(resolved, top_ + c.resolved);
        EXPECT_EQ(run(top_ + c.path), std::string(c.says) + "\n");
    } else {
        EXPECT_FALSE(reachable) << resolved;
        EXPECT_TRUE(why.ends_with(c.says)) << why;
        EXPECT_EQ(run(top_ + c.path), std::nullopt) << "a refused tool ran";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ToolOutOfUsersReach,
    ::testing::Values(
        ToolPathCase{"ThroughTheAdministratorsLink", "/bin/tool", "/usr/bin/tool", "admin"},
        ToolPathCase{"ALinkToAUsersFile", "/bin/other", nullptr, "users-tool is not owned by the administrator"},
        ToolPathCase{"Missing", "/bin/missing", nullptr, "missing is missing"},
        // Written, this names the administrator's usr/bin/tool; the link leads into the
        // user's folder, and ".." from there to the user's own tool.
        ToolPathCase{"DotDotAfterALinkIntoAUsersFolder", "/usr/bin/into-users/../tool", nullptr,
                     "users/tool is not owned by the administrator"},
        // Written, this names nothing; the system runs opt/tool.
        ToolPathCase{"DotDotAfterALinkElsewhere", "/bin/to-opt/../tool", "/opt/tool", "admin elsewhere"},
        ToolPathCase{"DotDotWithoutALink", "/usr/bin/../bin/tool", "/usr/bin/tool", "admin"},
        ToolPathCase{"AUsersLink", "/bin/users-link", nullptr, "users-link is a symbolic link"},
        ToolPathCase{"ALinkInAFolderAnyoneMayWriteTo", "/open/link", nullptr, "open can be written by others"}),
    testsupport::caseName);
