// The folders and files the program makes for itself (its data folder, the download
// folder and the temporary file, the Documents folder) are closed to everybody else, even
// under a umask of 000; what was there before keeps its mode.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "platform/FileManager.h"
#include "platform/Paths.h"
#include "tests/support/Sandbox.h"

namespace {

unsigned modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

class PrivateModes : public testing::Test {
protected:
    void SetUp() override { old_ = ::umask(0); }
    void TearDown() override { ::umask(old_); }
    testsupport::Sandbox box_;
    mode_t old_ = 022;
};

TEST_F(PrivateModes, EveryFolderAndFileMadeIsTheUsersAloneUnderUmask000) {
    auto& fm = platform::FileManager::defaultManager();
    const std::string home = box_.home();
    std::filesystem::remove_all(home + "/Library");
    std::filesystem::create_directories(home + "/Downloads");
    ::chmod((home + "/Downloads").c_str(), 0755);

    const std::string data = home + "/Library/Application Support/LumideskData";
    ASSERT_TRUE(fm.createDirectoryAtPath(data, true));
    for (const std::string& folder : {home + "/Library", home + "/Library/Application Support", data})
        EXPECT_EQ(modeOf(folder), 0700u) << folder;
    ASSERT_TRUE(fm.createFileAtPath(data + "/CoverInstallFlag"));
    EXPECT_EQ(modeOf(data + "/CoverInstallFlag"), 0600u);
    // Made again: nothing changes, and it still counts as made.
    EXPECT_TRUE(fm.createDirectoryAtPath(data, true));

    ASSERT_TRUE(fm.createDirectoryAtPath(home + "/Downloads/CVInst", false));
    EXPECT_EQ(modeOf(home + "/Downloads/CVInst"), 0700u);
    EXPECT_EQ(modeOf(home + "/Downloads"), 0755u) << "a folder that was there changed its mode";

    std::filesystem::remove_all(home + "/Documents");
    const std::string documents = platform::documentDirectories().front();
    EXPECT_EQ(modeOf(documents), 0700u);

    // A file in the way of a folder is no folder.
    testsupport::Sandbox::writeFile(home + "/plain", "x");
    platform::Error error;
    EXPECT_FALSE(fm.createDirectoryAtPath(home + "/plain/below", true, &error));
    EXPECT_NE(error.code, 0);
}

}  // namespace
