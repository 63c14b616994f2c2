#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "platform/ProtectedPath.h"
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
    ::testing::Values(
        ExposureCase{"LaidOutByTheAdministrator", nullptr, nullptr},
        ExposureCase{"AStickyFolderAnyoneMayWriteTo",
                     [](const std::string& r) { ::chmod((r + "/Library/Caches").c_str(), 01777); }, nullptr},
        ExposureCase{"TheFileWritableByOthers", [](const std::string& r) { ::chmod((r + kFile).c_str(), 0666); },
                     "Lumidesk.pkg can be written by others"},
        ExposureCase{"AFolderWritableByItsGroup",
                     [](const std::string& r) { ::chmod((r + "/Library/Caches/staged").c_str(), 0775); },
                     "staged can be written by others"},
        ExposureCase{"TheRootWritableByOthers", [](const std::string& r) { ::chmod(r.c_str(), 0777); },
                     "root can be written by others"},
        ExposureCase{"TheFileOwnedByAUser", [](const std::string& r) { (void)::chown((r + kFile).c_str(), 65534, 65534); },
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
        ExposureCase{"TheFileIsMissing", [](const std::string& r) { fs::remove(r + kFile); }, "Lumidesk.pkg is missing"}),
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

// A tool to run as the administrator is judged up to the real "/", its path as written
// and the file it leads to: a link of the administrator's (like /bin to usr/bin) is
// fine, but never one that leads to something a user may change.
TEST(ToolOutOfUsersReach, FollowsOnlyTheAdministratorsLinksToProtectedFiles) {
    if (geteuid() != 0) GTEST_SKIP() << "needs to own files as the administrator";
    Sandbox sandbox;
    const std::string top = sandbox.path() + "/sys";
    fs::create_directories(top + "/usr/bin");
    Sandbox::writeFile(top + "/usr/bin/tool", "#!/bin/sh\n");
    ::chmod((top + "/usr/bin/tool").c_str(), 0755);
    fs::create_symlink("usr/bin", top + "/bin");
    Sandbox::writeFile(sandbox.path() + "/users-tool", "#!/bin/sh\n");
    ASSERT_EQ(::chown((sandbox.path() + "/users-tool").c_str(), 65534, 65534), 0);
    fs::create_symlink(sandbox.path() + "/users-tool", top + "/usr/bin/other");

    std::string why;
    EXPECT_TRUE(platform::isOutOfUsersReach(top + "/bin/tool", &why)) << why;
    EXPECT_FALSE(platform::isOutOfUsersReach(top + "/bin/other", &why));
    EXPECT_TRUE(why.ends_with("users-tool is not owned by the administrator")) << why;
    EXPECT_FALSE(platform::isOutOfUsersReach(top + "/bin/missing", &why));
    EXPECT_TRUE(why.ends_with("missing is missing")) << why;
}
