// The folders and files the program makes for itself (its data folder, the download
// folder and the temporary file, the Documents folder) are closed to everybody else, even
// under a umask of 000; what was there before keeps its mode. The askpass socket and its
// folder work for their user under a umask that takes even the user's own bits.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "platform/FileManager.h"
#include "platform/Paths.h"
#include "platform/SudoConversation.h"
#include "tests/support/Deadlines.h"
#include "tests/support/ForkedChild.h"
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

TEST(PrivateModesAskpass, TheHelpersSocketIsReachableByItsUserAloneWhateverTheUmask) {
    testsupport::expectPassesInChild(
        [] {
            // The administrator passes every mode: the socket is tried as an ordinary user.
            constexpr uid_t kOrdinaryUser = 61717;  // no account has this uid
            if (::geteuid() == 0) {
                ASSERT_TRUE(::setgid(kOrdinaryUser) == 0 && ::setuid(kOrdinaryUser) == 0);
            }
            for (const mode_t mask : {0277, 0777}) {
                ::umask(mask);
                platform::SudoConversation conversation(platform::authorization::Secret("password"));
                ASSERT_TRUE(conversation.ready()) << "umask " << std::oct << mask;
                std::string socket;
                for (const auto& entry : conversation.environment("/helper"))
                    if (entry.rfind("LUMIDESK_ASKPASS_SOCKET=", 0) == 0) socket = entry.substr(entry.find('=') + 1);
                EXPECT_EQ(modeOf(std::filesystem::path(socket).parent_path()), 0700u) << "umask " << std::oct << mask;
                // What the helper does: it reaches the socket (a connection waits to be taken).
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                ASSERT_LT(socket.size(), sizeof address.sun_path);
                std::memcpy(address.sun_path, socket.c_str(), socket.size() + 1);
                const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                ASSERT_GE(fd, 0);
                EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
                    << "umask " << std::oct << mask << ": " << std::strerror(errno);
                ::close(fd);
            }
        },
        testsupport::kProcessDeadline);
}

}  // namespace
