// Installation runs that fail before the driver stage, or at the very end: packages
// that must not be installed, the installer's and remover's output, tools that do not
// start, and a product that cannot be launched.
#include <filesystem>

#include "platform/headless/Headless.h"
#include "platform/headless/HeadlessAuthorization.h"
#include "tests/support/CaseName.h"
#include "tests/support/InstallRoadTest.h"
#include "tests/support/StatusTexts.h"

using namespace std::chrono_literals;
using namespace installflow;
using testsupport::Sandbox;

namespace {

// One way for a package to be bad. A null signer means that the refusal is checked by its
// beginning only, because no particular signer name is expected in it.
struct BadPackageCase {
    const char* name;
    // Leaves the bad package as the temporary file (signing folders of the shared set).
    void (*make)(const std::string& temporaryFile);
    // The name of a trusted signer that is not the expected one, as the refusal names it.
    std::string testsupport::sim::SigningSet::*signer = nullptr;
};
void PrintTo(const BadPackageCase& c, std::ostream* os) { *os << c.name; }

// Starts from a package with the expected signer, so that the changed content is the only thing
// wrong with it. The XOR flips a single bit of the last byte and leaves the file's length as it
// was.
void flippedByte(const std::string& file) {
    testsupport::sim::makePackage(file, testsupport::sim::signingSet().expected);
    std::string bytes = Sandbox::readFile(file);
    bytes[bytes.size() - 1] ^= 0x01;  // inside the signed payload
    Sandbox::writeFile(file, bytes);
}
void otherSigner(const std::string& file) {
    testsupport::sim::makePackage(file, testsupport::sim::signingSet().otherSigner);
}
// Names that a comparison of the first letters only would take for the expected one.
void signerNamedLonger(const std::string& file) {
    testsupport::sim::makePackage(file, testsupport::sim::signingSet().longerSigner);
}
// The opposite of the longer name: a comparison that stops at the end of the shorter string would
// accept this one.
void signerNamedShorter(const std::string& file) {
    testsupport::sim::makePackage(file, testsupport::sim::signingSet().shorterSigner);
}
// The refusal of this package is checked without a signer name, unlike that of the packages whose
// signer is trusted but not the expected one.
void untrustedAnchor(const std::string& file) {
    testsupport::sim::makePackage(file, testsupport::sim::signingSet().untrusted);
}
void notForCodeSigning(const std::string& file) {
    testsupport::sim::makePackage(file, testsupport::sim::signingSet().notForCodeSigning);
}
// Removing a file that is not there is no error for std::filesystem, so this holds whether or not
// a download was in place.
void missing(const std::string& file) { std::filesystem::remove(file); }
// A payload past 4 GiB, larger than the largest package accepted: refused unread.
void unsignedTailPastFourGiB(const std::string& file) {
    // The package itself carries the expected signature, so the added length is what must get it
    // refused. The tail is 2^32 = 4294967296 bytes: a size cut to 32 bits would come out as the
    // original length and look acceptable. If the tail cannot be written the test has to fail,
    // since it would then be running with a good package.
    testsupport::sim::makePackage(file, testsupport::sim::signingSet().expected);
    EXPECT_TRUE(testsupport::sim::appendUnsignedTail(file, std::uint64_t{1} << 32));
}

class BadPackage : public InstallRoadTest, public ::testing::WithParamInterface<BadPackageCase> {};

}  // namespace

// An older application is in place, so a remover that ran would show.
TEST_P(BadPackage, IsNeitherRemovedForNorInstalledAndOffersANewDownload) {
    prepare("10.15.1", "yes", {"--with-installed-app"});
    // Called after prepare, so that the bad package is what lies at the temporary path when the
    // run begins.
    GetParam().make(temporaryFile());
    Scenario scenario;
    scenario.beforeRun = [] { platform::headless::scriptAlertAnswers({1000}); };

    Outcome o = runScenario(scenario);

    // Guards phases[0] below. The run has to settle on the screen instead of ending the process,
    // which is how a successful one finishes.
    ASSERT_TRUE(settledOnOnePhase(o));
    const Observation& end = o.phases[0];
    EXPECT_TRUE(end.tools.empty()) << "no remover, no installer";
    EXPECT_EQ(end.status, kInstallerFailedText);
    EXPECT_EQ(end.visibleButtons, kOnlyRetry);
    // The package must not count as installed, or a later click would skip the installation.
    EXPECT_FALSE(end.alreadyInstallPkg);
    EXPECT_TRUE(hasLogLine(o.log, "Install Lumidesk failed:")) << o.log;
    EXPECT_FALSE(hasLogLine(o.log, "Installing Lumidesk"));
    const std::string refusal = "Package signature check failed: ";
    EXPECT_TRUE(hasLogLine(o.log, refusal, true)) << o.log;
    // The signer is a pointer to a member of the signing set, so the case table can name a field
    // before the set exists. This check leaves out the prefix flag used just above: the line has
    // to end with the name, which keeps the expected signer and a longer one apart.
    if (GetParam().signer) {
        EXPECT_TRUE(hasLogLine(o.log, refusal + "signed by " + testsupport::sim::signingSet().*(GetParam().signer)))
            << o.log;
    }
    // The two arguments are the numbers of codes and of submits that the run is expected to leave.
    Statistics s = statistics(1, 0);
    EXPECT_EQ(s.codes, std::vector<std::string>{"822"}) << "no 817: the installer never ran";
    EXPECT_NE(appInfo().find("<string>0.9</string>"), std::string::npos) << "the old application stays";
    EXPECT_FALSE(testsupport::sim::driverLoaded(sandbox_.root()));
    EXPECT_FALSE(Sandbox::exists(sandbox_.root() + "/" + testsupport::sim::kTailRan));
}

// The three cases that carry a signer name are trusted signers other than the expected one. The
// rest fail on their content, trust, purpose, presence or size, and have no name to compare.
INSTANTIATE_TEST_SUITE_P(
    Packages, BadPackage,
    ::testing::Values(BadPackageCase{"FlippedByte", flippedByte},
                      BadPackageCase{"OtherSigner", otherSigner, &testsupport::sim::SigningSet::otherName},
                      BadPackageCase{"SignerNamedTheExpectedAndMore", signerNamedLonger,
                                     &testsupport::sim::SigningSet::longerName},
                      BadPackageCase{"SignerNamedTheExpectedCutShort", signerNamedShorter,
                                     &testsupport::sim::SigningSet::shorterName},
                      BadPackageCase{"UntrustedAnchor", untrustedAnchor},
                      BadPackageCase{"NotForCodeSigning", notForCodeSigning}, BadPackageCase{"Missing", missing},
                      BadPackageCase{"UnsignedTailPastFourGiB", unsignedTailPastFourGiB}),
    testsupport::caseName);

namespace {
struct InstallerOutputCase {
    const char* name;
    const char* extraOutput;  // printed after the real installer's own output
    int exitStatus;
    bool fails;
};
void PrintTo(const InstallerOutputCase& c, std::ostream* os) { *os << c.name; }
class InstallerOutput : public InstallRoadTest, public ::testing::WithParamInterface<InstallerOutputCase> {};
}  // namespace

// The verdict comes from the words in the output alone, never from the exit status.
TEST_P(InstallerOutput, DecidesTheInstallation) {
    const InstallerOutputCase c = GetParam();
    prepare("10.15.1", "yes");
    // The wrapper runs the real installer first, so the package really is installed even in the
    // cases that must fail; only the added line differs. For UpperCaseError the script echoes
    // "installer: ERROR writing the payload" and then exits with 0. The text stands between single
    // quotes in the shell, so a case must not contain one.
    replaceTool("/usr/sbin/installer",
                std::string("\"$REAL\" \"$@\"\necho '") + c.extraOutput + "'\nexit " + std::to_string(c.exitStatus));

    Outcome o = runScenario({});

    ASSERT_TRUE(o.ended) << o.log;
    // A success ends the process with status 0 and leaves no phase to look at, so this branch
    // checks the log, the codes and the started product, then returns before the checks of a
    // settled run.
    if (!c.fails) {
        EXPECT_EQ(o.exitStatus, 0) << o.failure << "\n" << o.log;
        EXPECT_TRUE(hasLogLine(o.log, "Install Lumidesk Success:", true));
        EXPECT_NE(o.log.find(std::string(c.extraOutput) + "\n"), std::string::npos);
        Statistics s = statistics(3, 1);
        EXPECT_EQ(s.codes, (std::vector<std::string>{"817", "818", "826"}));
        EXPECT_TRUE(testsupport::waitFor([&] { return !productsStarted().empty(); }, testsupport::kProcessDeadline));
        return;
    }
    // A failed installation settles on the screen, which the child process reports by its own exit
    // status. That also tells it apart from a crash.
    ASSERT_EQ(o.exitStatus, kSettledStatus) << o.failure << "\n" << o.log;
    ASSERT_EQ(o.phases.size(), 1u);
    const Observation& end = o.phases[0];
    EXPECT_EQ(end.status, kInstallerFailedText);
    EXPECT_EQ(end.visibleButtons, kOnlyRetry);
    EXPECT_FALSE(end.alreadyInstallPkg);
    ASSERT_EQ(toolPaths(end), std::vector<std::string>{installerTool()}) << "no driver stage after a failure";
    EXPECT_EQ(end.tools[0].arguments, installerArguments());
    EXPECT_TRUE(hasLogLine(o.log, "Installing Lumidesk"));
    // The position is kept so that the added text is searched for from the failure line onwards.
    // It is checked before use, because a search that starts at npos finds nothing and would blame
    // the wrong thing.
    size_t failed = logLinePosition(o.log, "Install Lumidesk failed:installer: Package name is Lumidesk", true);
    ASSERT_NE(failed, std::string::npos) << o.log;
    EXPECT_NE(o.log.find(c.extraOutput, failed), std::string::npos) << "the whole output is logged";
    EXPECT_FALSE(hasLogLine(o.log, "Install Lumidesk Success:", true));
    Statistics s = statistics(2, 0);
    EXPECT_EQ(s.codes, (std::vector<std::string>{"817", "822"}));
}

// ERROR and Invalid show that case does not matter, and "terrors" that the word counts even inside
// another one. The last case has neither word and exits with 3, yet it is a success.
INSTANTIATE_TEST_SUITE_P(
    Outputs, InstallerOutput,
    ::testing::Values(InstallerOutputCase{"UpperCaseError", "installer: ERROR writing the payload", 0, true},
                      InstallerOutputCase{"CapitalisedInvalid", "installer: Invalid target volume", 0, true},
                      InstallerOutputCase{"ErrorInsideAWord", "installer: checked for terrors, none seen", 0, true},
                      InstallerOutputCase{"NeitherWordDespiteAFailingStatus", "installer: done with warnings", 3,
                                          false}),
    testsupport::caseName);

// The remover's output comes first in what the installer's verdict is read from.
TEST_F(InstallFlowTest, AnErrorInTheRemoversOutputFailsTheInstallation) {
    prepare("10.15.1", "yes", {"--with-installed-app"});
    // The real mv still does its work, so the older application is set aside properly and only the
    // extra line on the output speaks of an error.
    replaceTool("/bin/mv", "\"$REAL\" \"$@\"\necho 'mv: error reading a folder'");
    Scenario scenario;
    scenario.beforeRun = [] { platform::headless::scriptAlertAnswers({1000}); };

    Outcome o = runScenario(scenario);

    ASSERT_TRUE(settledOnOnePhase(o));
    const Observation& end = o.phases[0];
    // The remover sets the older application aside; the failure puts it back over the new one.
    EXPECT_EQ(toolPaths(end), (std::vector<std::string>{"/bin/mv", installerTool(), "/bin/rm", "/bin/mv"}));
    EXPECT_EQ(end.status, kInstallerFailedText);
    EXPECT_EQ(end.visibleButtons, kOnlyRetry);
    EXPECT_TRUE(hasLogLine(o.log, "uninstall Lumidesk Success"));
    EXPECT_TRUE(hasLogLine(o.log, "uninstall Lumidesk failed"));
    EXPECT_TRUE(hasLogLine(o.log, "Installing Lumidesk"));
    EXPECT_TRUE(
        hasLogLine(o.log, "Install Lumidesk failed:mv: error reading a folder\ninstaller: Package name is", true))
        << o.log;
    // The installer reported success itself, so the failure can only come from the remover's line
    // ahead of it.
    EXPECT_NE(o.log.find("installer: The install was successful."), std::string::npos);
    EXPECT_TRUE(hasLogLine(o.log, "Previous Lumidesk put back")) << o.log;
    EXPECT_NE(appInfo().find("<string>0.9</string>"), std::string::npos) << "the older application is not back";
    // Putting the application back moves the folder instead of copying it, so nothing is left
    // under the hidden name.
    EXPECT_FALSE(Sandbox::exists(sandbox_.root() + "/Applications/.Lumidesk.app.previous"));
    Statistics s = statistics(2, 0);
    EXPECT_EQ(s.codes, (std::vector<std::string>{"817", "822"}));
}

TEST_F(InstallFlowTest, AnInstallerThatDoesNotStartEndsTheRunWithoutAButton) {
    prepare("10.15.1", "yes");
    Scenario scenario;
    scenario.beforeRun = [] {
        // Makes the next start of this one tool fail, while other tools would still run.
        platform::headless::scriptNextExecuteFailure(platform::errAuthorizationToolExecuteFailure,
                                                     "/usr/sbin/installer");
    };

    Outcome o = runScenario(scenario);

    ASSERT_TRUE(settledOnOnePhase(o));
    const Observation& end = o.phases[0];
    EXPECT_EQ(end.status, testsupport::texts::kToolFailed);
    EXPECT_EQ(end.visibleButtons, kNone);
    EXPECT_FALSE(end.alreadyInstallPkg);
    EXPECT_TRUE(hasLogLine(o.log, "Installing Lumidesk"));
    // That line introduces a tool's output, and a tool that never started has none.
    EXPECT_FALSE(hasLogLine(o.log, "Install Lumidesk failed:", true));
    // 817 has gone out by the time the start fails, so it stands for an attempt and not for an
    // installer that ran. 822 is also the code of an installer whose output reports a failure.
    EXPECT_EQ(statistics(2, 0).codes, (std::vector<std::string>{"817", "822"}));
    EXPECT_FALSE(Sandbox::exists(app()));
    EXPECT_FALSE(Sandbox::exists(stagingFolder())) << "the staged copy is removed";
}

TEST_F(InstallFlowTest, ARemoverThatDoesNotStartEndsTheRunSilently) {
    prepare("10.15.1", "yes", {"--with-installed-app"});
    Scenario scenario;
    scenario.beforeRun = [] {
        platform::headless::scriptAlertAnswers({1000});
        // The path is the first argument the remover gives to mv, which ties the scripted failure
        // to setting the older application aside.
        platform::headless::scriptNextExecuteFailure(platform::errAuthorizationToolExecuteFailure, "/bin/mv",
                                                     "/Applications/Lumidesk.app");
    };

    Outcome o = runScenario(scenario);

    ASSERT_TRUE(settledOnOnePhase(o));
    const Observation& end = o.phases[0];
    // This ending writes no status of its own, so the last progress text stays on the screen.
    EXPECT_EQ(end.status, testsupport::texts::kUninstalling);
    EXPECT_EQ(end.visibleButtons, kNone);
    EXPECT_TRUE(end.tools.empty());
    EXPECT_FALSE(hasLogLine(o.log, "Installing Lumidesk"));
    EXPECT_FALSE(hasLogLine(o.log, "uninstall Lumidesk Success"));
    // The run stops before the installer's turn, so not even 817 goes out.
    Statistics s = statistics(0, 0);
    EXPECT_TRUE(s.codes.empty());
    EXPECT_NE(appInfo().find("<string>0.9</string>"), std::string::npos);
    EXPECT_FALSE(Sandbox::exists(stagingFolder())) << "the staged copy is removed";
}

TEST_F(InstallFlowTest, AProductThatCannotBeLaunchedLeavesTheDownloaderOpen) {
    // The last list shapes the package: it installs without an application, so the run gets
    // through the driver stage and fails at the launch.
    prepare("10.15.1", "yes", {}, {"--without-app"});

    Outcome o = runScenario({});

    ASSERT_TRUE(settledOnOnePhase(o));
    const Observation& end = o.phases[0];
    EXPECT_EQ(end.status, testsupport::texts::kProductDidNotStart);
    EXPECT_EQ(end.visibleButtons, kNone);
    EXPECT_TRUE(hasLogLine(o.log, "launch Lumidesk.app error:", true)) << o.log;
    // All three codes are out before the launch, but a submit comes only with a product that
    // starts.
    Statistics s = statistics(3, 0);
    EXPECT_EQ(s.codes, (std::vector<std::string>{"817", "818", "826"}));
    EXPECT_EQ(s.submits, 0);
    EXPECT_TRUE(productsStarted().empty());
}
