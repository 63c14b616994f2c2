// The folders and files the program makes for itself (its data folder, the download
// folder and the temporary file, the Documents folder) are closed to everybody else, even
// under a umask of 000; what was there before keeps its mode. The askpass socket and its
// folder, the download folder and the temporary file, and the single-instance guard work
// for their user under a umask that takes even the user's own bits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/FileManager.h"
#include "platform/Paths.h"
#include "platform/SingleInstance.h"
#include "platform/SudoConversation.h"
#include "tests/support/Deadlines.h"
#include "tests/support/ForkedChild.h"
#include "tests/support/Sandbox.h"
#include "transfer/BodyTransfer.h"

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

// What the program made opens again: the temporary file for the continue's append, the
// guard's lock for the next start. As an ordinary user, since the administrator passes
// every mode.
TEST(PrivateModesOwnerBits, WhatIsMadeOpensAgainUnderAUmaskThatTakesTheOwnersBits) {
    testsupport::expectPassesInChild(
        [] {
            constexpr uid_t kOrdinaryUser = 61717;  // no account has this uid
            if (::geteuid() == 0) {
                ASSERT_TRUE(::setgid(kOrdinaryUser) == 0 && ::setuid(kOrdinaryUser) == 0);
            }
            char made[] = "/tmp/lumidesk-owner-bits-XXXXXX";
            ASSERT_TRUE(::mkdtemp(made));
            const std::string base = made;
            ASSERT_EQ(::chmod(made, 0700), 0);
            ::umask(0277);
            auto& fm = platform::FileManager::defaultManager();

            const std::string folder = base + "/CVInst", file = folder + "/Lumidesk.tmp";
            ASSERT_TRUE(fm.createDirectoryAtPath(folder, false));
            ASSERT_TRUE(fm.createFileAtPath(file));
            EXPECT_EQ(modeOf(file), 0600u);
            const int again = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            EXPECT_GE(again, 0) << "the temporary file cannot be opened again: " << std::strerror(errno);
            if (again >= 0) ::close(again);

            // A folder removed during the transfer is made again by the transfer itself.
            const std::string remade = base + "/remade/Lumidesk.tmp";
            for (int round = 0; round < 2; ++round) {
                FILE* stream = bodytransfer::openForAppending(remade);
                EXPECT_TRUE(stream) << "round " << round << ": " << std::strerror(errno);
                if (stream) std::fclose(stream);
            }
            EXPECT_EQ(modeOf(base + "/remade"), 0700u);
            EXPECT_EQ(modeOf(remade), 0600u);

            const std::string guard = base + "/guard";
            EXPECT_EQ(platform::claimOnlyInstance(guard), platform::InstanceClaim::Only);
            EXPECT_EQ(modeOf(guard), 0700u);
            EXPECT_EQ(modeOf(guard + "/instance.lock"), 0600u);
            std::error_code ec;
            std::filesystem::remove_all(base, ec);
        },
        testsupport::kProcessDeadline);
}

}  // namespace
