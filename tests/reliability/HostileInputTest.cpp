// Outside input that tries to change what the downloader does: channel texts that are
// not plain names, links planted where the download folder or its file should be, and a
// package swapped after the downloader's own signature check.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "platform/headless/HeadlessAuthorization.h"
#include "tests/support/CaseName.h"
#include "tests/support/InstallRoadTest.h"
#include "tests/support/SimSystem.h"
#include "tests/support/StagingRuns.h"

using namespace std::chrono_literals;
using namespace testsupport;  // the road, its buttons and texts
using testsupport::Sandbox;
namespace fs = std::filesystem;

namespace {

// A listener on another loopback address with the package server's port: where a
// request would go if the channel text could move it to the host "127.0.0.2".
class Decoy {
public:
    explicit Decoy(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
        int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        listening_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 8) == 0;
    }
    ~Decoy() { ::close(fd_); }
    bool listening() const { return listening_; }
    bool contacted() const {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c >= 0) ::close(c);
        return c >= 0;
    }

private:
    int fd_ = -1;
    bool listening_ = false;
};

struct ChannelCase {
    const char* name;
    std::string text;
    // The request target the server must see; "" when no request may be made, "*" when
    // the server may refuse the request before it is recorded.
    std::string target;
    const char* status;  // the settled status line; nullptr: any
};
void PrintTo(const ChannelCase& c, std::ostream* os) { *os << c.name; }

class HostileChannel : public RoadTest, public ::testing::WithParamInterface<ChannelCase> {};

void runChannelCase(const ChannelCase& c, Road& road, Sandbox& sandbox) {
    Sandbox::writeFile(sandbox.packageFolder() + "/Lumidesk.pkg", "package bytes");
    sandbox.startServer();
    Decoy decoy(sandbox.server().port());
    ASSERT_TRUE(decoy.listening());
    road.writeChannel(c.text);
    platform::headless::scriptNextCopyRights(-60006);  // a completed download goes no further

    road.openWindow();
    road.click("start_button");
    ASSERT_TRUE(road.waitUntil([&] { return road.status() != "正在检测网络" && road.status() != kDownloading; }, 30s));
    ASSERT_TRUE(road.waitIdle());
    road.waitUntil([] { return false; }, 200ms);
    const auto seen = sandbox.requests();
    std::printf("outcome: status \"%s\", %zu request(s)%s%s\n", road.status().c_str(), seen.size(),
                seen.empty() ? "" : ", first ", seen.empty() ? "" : seen[0].line().c_str());

    EXPECT_FALSE(decoy.contacted()) << "a request went to another host";
    if (c.status) {
        EXPECT_EQ(road.status(), c.status);
    }
    const auto requests = sandbox.requests();
    if (c.target.empty()) {
        EXPECT_TRUE(requests.empty()) << requests[0].line();
    } else if (c.target != "*") {
        ASSERT_FALSE(requests.empty());
        for (const auto& r : requests) EXPECT_EQ(r.target, c.target);
    }
    EXPECT_EQ(Road::fileSize(road.temporaryFile()), road.counted());
}

}  // namespace

TEST_P(HostileChannel, StaysOnTheConfiguredHostWithADefinedOutcome) {
    const ChannelCase c = GetParam();
    expectRoadPassesInChild([&] { runChannelCase(c, *this, sandbox_); }, 120s);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, HostileChannel,
    ::testing::Values(
        ChannelCase{"ControlCharacter", "Lumidesk.pkg\x01", "", kProbeFailed},
        ChannelCase{"CrLfWithAHeader", "Lumidesk.pkg\r\nHost: 127.0.0.2", "", kProbeFailed},
        // One final line break is not part of the name; a line break anywhere else is.
        ChannelCase{"TrailingLineBreak", "Lumidesk.pkg\n", "/soft/Lumidesk.pkg", kRightsRefused},
        ChannelCase{"TwoTrailingLineBreaks", "Lumidesk.pkg\r\n\r\n", "", kProbeFailed},
        ChannelCase{"Spaces", " Lumidesk.pkg", "", kProbeFailed},
        ChannelCase{"DotDot", "../../Lumidesk.pkg", "/Lumidesk.pkg", nullptr},
        ChannelCase{"AtSignNamingAnotherHost", "@127.0.0.2/Lumidesk.pkg", "/soft/@127.0.0.2/Lumidesk.pkg", nullptr},
        ChannelCase{"UserinfoLookalike", "Lumidesk.pkg@127.0.0.2:1/x", "/soft/Lumidesk.pkg@127.0.0.2:1/x", nullptr},
        ChannelCase{"QueryAndFragment", "Lumidesk.pkg?fault=none#@127.0.0.2", "/soft/Lumidesk.pkg?fault=none",
                    kRightsRefused},
        ChannelCase{"OneMebibyte", std::string(1 << 20, 'a'), "*", nullptr},
        ChannelCase{"InvalidUtf8", "Lumidesk\xff\xfe.pkg", "", kProbeFailed}),
    testsupport::caseName);

// ---- links in the download folder ----

namespace {

enum class Plant { FolderBeforeStart, FileBeforeStart, FileBeforeContinue, FolderBeforeContinue };
struct LinkCase {
    const char* name;
    Plant plant;
};
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class PlantedLink : public RoadTest, public ::testing::WithParamInterface<LinkCase> {};

void runLinkCase(const LinkCase& c, Road& road, Sandbox& sandbox) {
    const std::string outside = sandbox.path() + "/outside";
    const std::string victim = outside + "/Lumidesk.tmp";
    fs::create_directories(outside);
    Sandbox::writeFile(victim, "keep");
    Sandbox::writeFile(outside + "/other", "keep");
    std::string package(200 * 1024, '\0');
    for (size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i * 131 % 251);

    Sandbox::writeFile(sandbox.packageFolder() + "/Lumidesk.pkg", package);
    sandbox.startServer({}, static_cast<int64_t>(package.size()));
    const std::string folder = sandbox.home() + "/Downloads/CVInst";
    fs::create_directories(sandbox.home() + "/Downloads");
    if (c.plant == Plant::FolderBeforeStart) fs::create_directory_symlink(outside, folder);
    if (c.plant == Plant::FileBeforeStart) {
        fs::create_directories(folder);
        fs::create_symlink(victim, folder + "/Lumidesk.tmp");
    }
    platform::headless::scriptNextCopyRights(-60006);
    road.openWindow();
    road.click("start_button");

    const bool beforeContinue = c.plant == Plant::FileBeforeContinue || c.plant == Plant::FolderBeforeContinue;
    if (beforeContinue) {
        ASSERT_TRUE(road.waitUntil([&] { return road.counted() > 0; }));
        road.click("stop_button");
        ASSERT_TRUE(road.settleAt(kStopped)) << road.status();
        if (c.plant == Plant::FileBeforeContinue) {
            fs::remove(folder + "/Lumidesk.tmp");
            fs::create_symlink(victim, folder + "/Lumidesk.tmp");
        } else {
            fs::rename(folder, sandbox.path() + "/moved-away");
            fs::create_directory_symlink(outside, folder);
        }
        road.click("continue_button");
    }
    const bool folderLink = c.plant == Plant::FolderBeforeStart || c.plant == Plant::FolderBeforeContinue;
    if (c.plant == Plant::FileBeforeContinue) {
        // The worker opens no file through the link: a failed transfer, nothing written.
        ASSERT_TRUE(road.settleAt(kNetworkFailure)) << road.status();
        EXPECT_EQ(road.shownButtons(), kOnlyContinue);
        EXPECT_TRUE(road.log().find("cannot open the target file") != std::string::npos);
    } else if (folderLink) {
        // A link to a folder is the download folder: the package lands in the folder it
        // names, whose temporary file it is, and nothing else there is touched.
        ASSERT_TRUE(road.settleAt(kRightsRefused)) << road.status() << road.log();
        EXPECT_TRUE(fs::is_symlink(folder));
        EXPECT_EQ(difference(Sandbox::readFile(victim), package), "");
        EXPECT_EQ(Sandbox::readFile(outside + "/other"), "keep");
        return;
    } else {
        ASSERT_TRUE(road.settleAt(kRightsRefused)) << road.status() << road.log();
        EXPECT_FALSE(fs::is_symlink(folder));
        EXPECT_FALSE(fs::is_symlink(folder + "/Lumidesk.tmp"));
        EXPECT_EQ(difference(Sandbox::readFile(road.temporaryFile()), package), "");
    }
    EXPECT_EQ(Sandbox::readFile(victim), "keep") << "written through the link";
    EXPECT_EQ(Sandbox::readFile(outside + "/other"), "keep");
    EXPECT_EQ(fs::file_size(victim), 4u);
}

}  // namespace

TEST_P(PlantedLink, NothingOutsideTheDownloadFolderIsDeletedOrWritten) {
    const LinkCase c = GetParam();
    expectRoadPassesInChild([&] { runLinkCase(c, *this, sandbox_); }, 120s);
}

INSTANTIATE_TEST_SUITE_P(Links, PlantedLink,
                         ::testing::Values(LinkCase{"DownloadFolderIsALink", Plant::FolderBeforeStart},
                                           LinkCase{"TemporaryFileIsALink", Plant::FileBeforeStart},
                                           LinkCase{"FileLinkPlantedBeforeContinue", Plant::FileBeforeContinue},
                                           LinkCase{"FolderLinkPlantedBeforeContinue", Plant::FolderBeforeContinue}),
                         testsupport::caseName);

// ---- a package swapped between the downloader's check and the installer ----

using SwappedPackage = installflow::InstallRoadTest;

// The installer is wrapped so that the swap happens exactly then: the downloader has
// checked the package, the installer has not started reading it. Here the bytes the
// installer is given change, which only the administrator could do.
TEST_F(SwappedPackage, IsRefusedByTheInstallersOwnCheck) {
    using namespace installflow;
    prepare("10.15.1", "yes");
    const std::string swapped = sandbox_.path() + "/swapped.pkg";
    // The product's package with one byte of its signed payload changed.
    testsupport::sim::makePackage(swapped, testsupport::sim::signingSet().expected);
    std::string bytes = Sandbox::readFile(swapped);
    bytes[bytes.size() - 1] ^= 0x01;
    Sandbox::writeFile(swapped, bytes);
    replaceTool("/usr/sbin/installer", "cp '" + swapped + "' '" + sandbox_.root() + "'\"$2\"\nexec \"$REAL\" \"$@\"");

    Outcome o = runScenario(Scenario{});

    ASSERT_TRUE(installflow::endedRefused(o));
    EXPECT_TRUE(hasLogLine(o.log, "Installing Lumidesk")) << "the downloader's own check passed";
    EXPECT_NE(o.log.find("installer: Error"), std::string::npos) << o.log;
    EXPECT_FALSE(Sandbox::exists(app())) << "nothing of the swapped package was installed";
    EXPECT_FALSE(Sandbox::exists(stagingFolder())) << "the staged copy is removed";
}

// A package validly signed by someone else passes the installer's own check, so the
// installer must never read the download folder, which the user can write.
TEST_F(SwappedPackage, InTheDownloadFolderDoesNotReachTheInstaller) {
    using namespace installflow;
    prepare("10.15.1", "yes");
    const std::string other = sandbox_.path() + "/other.pkg";
    testsupport::sim::makePackage(other, testsupport::sim::signingSet().otherSigner, "no", {"--without-app"});
    replaceTool("/usr/sbin/installer", "cp '" + other + "' '" + packageFile() + "'\nexec \"$REAL\" \"$@\"");

    Outcome o = runScenario(Scenario{});

    ASSERT_TRUE(o.ended) << o.log;
    EXPECT_EQ(o.exitStatus, 0) << o.failure << "\n" << o.log;
    EXPECT_EQ(Sandbox::readFile(packageFile()), Sandbox::readFile(other)) << "the swap did happen";
    EXPECT_TRUE(Sandbox::exists(app())) << "the product's own package was installed";
    EXPECT_TRUE(testsupport::sim::driverLoaded(sandbox_.root()));
    EXPECT_TRUE(hasLogLine(o.log, "Install Lumidesk Success:installer: Package name is Lumidesk", true)) << o.log;
    EXPECT_FALSE(Sandbox::exists(stagingFolder()));
}

// The privileged copy is made from the file the downloader opened, not from the path.
// A swap while it copies either changes that very file (then the copy's own check refuses
// it) or puts another file at the path (then the product's package is still copied).
struct SwapCase {
    const char* name;
    bool inPlace;
};
void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }

class SwappedWhileCopied : public installflow::InstallRoadTest, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(SwappedWhileCopied, NeverInstallsTheOtherSignersPackage) {
    using namespace installflow;
    prepare("10.15.1", "yes");
    const std::string other = sandbox_.path() + "/other.pkg";
    testsupport::sim::makePackage(other, testsupport::sim::signingSet().otherSigner, "no", {"--without-app"});
    const std::string pkg = packageFile();
    const std::string swap = GetParam().inPlace
                                 ? "cat '" + other + "' > '" + pkg + "'"
                                 : "cp '" + other + "' '" + pkg + ".new' && mv '" + pkg + ".new' '" + pkg + "'";
    replaceTool("/bin/cp", swap + "\nexec \"$REAL\" \"$@\"");

    Outcome o = runScenario(Scenario{});

    ASSERT_TRUE(o.ended) << o.log;
    EXPECT_EQ(Sandbox::readFile(pkg), Sandbox::readFile(other)) << "the swap did happen";
    if (GetParam().inPlace) {
        ASSERT_TRUE(installflow::endedRefused(o));
        EXPECT_TRUE(o.phases[0].tools.empty()) << "no remover, no installer";
        EXPECT_TRUE(
            hasLogLine(o.log, "Package signature check failed: signed by " + testsupport::sim::signingSet().otherName))
            << o.log;
        EXPECT_FALSE(Sandbox::exists(app()));
    } else {
        EXPECT_EQ(o.exitStatus, 0) << o.failure << "\n" << o.log;
        EXPECT_TRUE(Sandbox::exists(app())) << "the product's own package was installed";
    }
    EXPECT_FALSE(Sandbox::exists(stagingFolder()));
}

INSTANTIATE_TEST_SUITE_P(Swaps, SwappedWhileCopied,
                         ::testing::Values(SwapCase{"TheSameFileRewritten", true},
                                           SwapCase{"AnotherFileMovedIn", false}),
                         testsupport::caseName);

// A staging folder that is not the administrator's alone is refused before anything is
// copied into it, so the copy never follows a link somebody placed there.
struct FolderCase {
    const char* name;
    const char* mkdirBody;  // the wrapped mkdir; FOLDER and OUTSIDE are replaced
    const char* why;
};
void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class ExposedStagingFolder : public installflow::InstallRoadTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(ExposedStagingFolder, IsRefusedBeforeTheCopy) {
    using namespace installflow;
    prepare("10.15.1", "yes");
    const std::string outside = sandbox_.path() + "/outside";
    fs::create_directories(outside);
    std::string body = GetParam().mkdirBody;
    for (const auto& [key, value] :
         {std::pair<std::string, std::string>{"FOLDER", stagingFolder()}, {"OUTSIDE", outside}})
        for (size_t at; (at = body.find(key)) != std::string::npos;) body.replace(at, key.size(), "'" + value + "'");
    replaceTool("/bin/mkdir", body);

    Outcome o = runScenario(Scenario{});

    ASSERT_TRUE(installflow::endedRefused(o));
    EXPECT_TRUE(o.phases[0].tools.empty()) << "no remover, no installer";
    for (const auto& t : o.phases[0].staging) EXPECT_NE(t.path, "/bin/cp") << "copied into an exposed folder";
    EXPECT_TRUE(hasLogLine(o.log, "Package staging failed: " + stagingFolder() + GetParam().why)) << o.log;
    EXPECT_TRUE(fs::is_empty(outside)) << "written through the link";
    EXPECT_FALSE(Sandbox::exists(app()));
}

INSTANTIATE_TEST_SUITE_P(
    Folders, ExposedStagingFolder,
    ::testing::Values(
        FolderCase{"WritableByOthers", "\"$REAL\" \"$@\" && chmod 777 FOLDER", " can be written by others"},
        FolderCase{"WritableByItsGroup", "\"$REAL\" \"$@\" && chmod 770 FOLDER", " can be written by others"},
        FolderCase{"OwnedByAUser", "\"$REAL\" \"$@\" && chown 65534 FOLDER", " is not owned by the administrator"},
        FolderCase{"ALinkMadeBeforeMkdir", "ln -s OUTSIDE FOLDER\nexec \"$REAL\" \"$@\"", " is a symbolic link"}),
    testsupport::caseName);

// A staged copy that anyone may write is refused before the installer is given it, the
// sticky bit or not: on a file it protects nothing.
class ExposedStagedPackage : public installflow::InstallRoadTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ExposedStagedPackage, IsRefusedBeforeTheInstaller) {
    using namespace installflow;
    prepare("10.15.1", "yes");
    // The copy's mode as the staging asks for it, 644, becomes the one under test.
    replaceTool("/bin/chmod",
                std::string("[ \"$1\" = 644 ] && exec \"$REAL\" ") + GetParam() + " \"$2\"\nexec \"$REAL\" \"$@\"");

    Outcome o = runScenario(Scenario{});

    ASSERT_TRUE(installflow::endedRefused(o));
    EXPECT_TRUE(o.phases[0].tools.empty()) << "no remover, no installer";
    EXPECT_TRUE(
        hasLogLine(o.log, "Package staging failed: " + sandbox_.root() + kStagedPackage + " can be written by others"))
        << o.log;
    EXPECT_FALSE(Sandbox::exists(app()));
}

INSTANTIATE_TEST_SUITE_P(Modes, ExposedStagedPackage, ::testing::Values("1666", "1777", "666"),
                         [](const ::testing::TestParamInfo<const char*>& mode) {
                             return std::string("Mode") + mode.param;
                         });

// Only the user's own plain file is copied with the administrator's rights: a link there
// could make the administrator copy a file the user may not read into a folder anyone may.
struct DownloadFileCase {
    const char* name;
    bool link;  // otherwise a file of another user
};
void PrintTo(const DownloadFileCase& c, std::ostream* os) { *os << c.name; }

class NotTheUsersOwnPackage : public installflow::InstallRoadTest,
                              public ::testing::WithParamInterface<DownloadFileCase> {};

TEST_P(NotTheUsersOwnPackage, IsNotCopied) {
    using namespace installflow;
    if (!GetParam().link && geteuid() != 0) GTEST_SKIP() << "needs to give a file to another user";
    prepare("10.15.1", "yes");
    const std::string tmp = temporaryFile();
    if (GetParam().link) {
        const std::string elsewhere = sandbox_.path() + "/elsewhere.pkg";
        fs::rename(tmp, elsewhere);
        fs::create_symlink(elsewhere, tmp);
    } else {
        ASSERT_EQ(::chown(tmp.c_str(), 65534, 65534), 0);
    }

    Outcome o = runScenario(Scenario{});

    ASSERT_TRUE(installflow::endedRefused(o));
    EXPECT_TRUE(o.phases[0].tools.empty());
    EXPECT_TRUE(o.phases[0].staging.empty()) << "no privileged tool ran";
    EXPECT_TRUE(hasLogLine(o.log, "Package staging failed: " + packageFile(), true)) << o.log;
    EXPECT_FALSE(Sandbox::exists(app()));
}

INSTANTIATE_TEST_SUITE_P(Files, NotTheUsersOwnPackage,
                         ::testing::Values(DownloadFileCase{"ALink", true},
                                           DownloadFileCase{"AnotherUsersFile", false}),
                         testsupport::caseName);

// A staging tool that does not start is the privileged run failing, not the download.
TEST_F(SwappedPackage, AStagingToolThatDoesNotStartEndsTheRunWithoutAButton) {
    using namespace installflow;
    prepare("10.15.1", "yes");
    Scenario scenario;
    scenario.beforeRun = [] {
        platform::headless::scriptNextExecuteFailure(platform::errAuthorizationToolExecuteFailure, "/bin/cp");
    };

    Outcome o = runScenario(scenario);

    ASSERT_TRUE(settledOnOnePhase(o));
    EXPECT_EQ(o.phases[0].status, "安装Lumidesk失败了，请联系反馈群或者重新尝试进行安装");
    EXPECT_EQ(o.phases[0].visibleButtons, kNone);
    EXPECT_TRUE(o.phases[0].tools.empty());
    EXPECT_TRUE(hasLogLine(o.log, "Package staging failed: /bin/cp could not be started (-60031)")) << o.log;
    EXPECT_FALSE(Sandbox::exists(stagingFolder()));
    EXPECT_FALSE(Sandbox::exists(app()));
}
