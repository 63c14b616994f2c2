// Installation runs that reach the product or a guide: the successful road, the driver
// stage's two forms and guides, refused rights, and an older installation in place.
#include <filesystem>

#include "platform/Workspace.h"
#include "platform/headless/Headless.h"
#include "platform/headless/HeadlessAuthorization.h"
#include "tests/support/CaseName.h"
#include "tests/support/InstallRoadTest.h"
#include "tests/support/StatusTexts.h"

using namespace std::chrono_literals;
using namespace installflow;
using testsupport::Sandbox;

namespace {

// Shared last step of the runs that reach the product. The ASSERT leaves this function only and
// not the calling test, so callers should put nothing after it that relies on a running product.
void expectProductRunning(const InstallRoadTest& road) {
    // The product is a process of its own and may record its start after the run has already
    // ended, so the record is waited for.
    ASSERT_TRUE(testsupport::waitFor([&] { return !road.productsStarted().empty(); }, testsupport::kProcessDeadline))
        << "the product never started";
    // The latest start is the one this run made, in case the record also holds an earlier one.
    int pid = road.productsStarted().back();
    EXPECT_TRUE(road.productRunsFromRoot(pid)) << "pid " << pid;
}

}  // namespace

TEST_F(InstallFlowTest, ASuccessfulRunInstallsTheSignedPackageStartsTheProductAndEnds) {
    prepare("10.15.1", "yes");

    Outcome o = runScenario({});

    ASSERT_TRUE(o.ended) << o.log;
    EXPECT_EQ(o.exitStatus, 0) << o.failure << "\n" << o.log;
    // Phases are recorded when a run settles. A successful run ends the process first, so the list
    // stays empty.
    EXPECT_TRUE(o.phases.empty()) << "the run should end the process before it settles";
    Statistics s = statistics(3, 1);
    EXPECT_EQ(s.codes, (std::vector<std::string>{"817", "818", "826"}));
    EXPECT_EQ(s.submits, 1);

    size_t installing = logLinePosition(o.log, "Installing Lumidesk");
    size_t success = logLinePosition(o.log, "Install Lumidesk Success:installer: Package name is Lumidesk", true);
    // Both positions are checked before they are compared: npos is the largest size_t, so a
    // missing success line would pass the comparison below.
    ASSERT_NE(installing, std::string::npos) << o.log;
    ASSERT_NE(success, std::string::npos) << o.log;
    EXPECT_LT(installing, success);
    EXPECT_NE(o.log.find("installer: The install was successful."), std::string::npos);
    EXPECT_NE(o.log.find(std::string(kDriverId) + " (5.2.44)"), std::string::npos) << "the query's output is logged";
    EXPECT_FALSE(hasLogLine(o.log, "uninstall Lumidesk Success")) << "nothing to remove";

    // The download no longer lies under its temporary name after the run; the package file is what
    // remains.
    EXPECT_FALSE(Sandbox::exists(temporaryFile()));
    EXPECT_TRUE(Sandbox::exists(packageFile()));
    EXPECT_TRUE(Sandbox::exists(app() + "/Contents/MacOS/Lumidesk"));
    EXPECT_TRUE(testsupport::sim::driverLoaded(sandbox_.root()));
    expectProductRunning(*this);
}

// The click after the permission guide asks for rights again (a refusal shows), and the
// next one restarts the driver with the product's script instead of querying it.
TEST_F(InstallFlowTest, ADriverNotLoadedBelow10_14_5GuidesToTheSettingsAndTheClicksRestartIt) {
    // With "no" the query finds the driver not loaded, but a restart by the startup script still
    // loads it, so this road can end at the product. With "fails", used further down, the restart
    // does not help either.
    prepare("10.13.6", "no");
    Scenario scenario;
    // The single answer presses the first button of the permission guide, which opens the
    // settings.
    scenario.beforeRun = [] { platform::headless::scriptAlertAnswers({1000}); };
    // One entry for each click, run just before it; a null entry is a click with nothing to
    // prepare. The first click meets refused rights and the second goes through. Three runs
    // therefore leave two phases, because the last one ends the process.
    scenario.beforeClicks = {[] { platform::headless::scriptNextCopyRights(platform::errAuthorizationDenied); },
                             nullptr};

    Outcome o = runScenario(scenario);

    ASSERT_TRUE(o.ended) << o.log;
    EXPECT_EQ(o.exitStatus, 0) << o.failure << "\n" << o.log;
    ASSERT_EQ(o.phases.size(), 2u) << o.failure << "\n" << o.log;

    const Observation& guided = o.phases[0];
    EXPECT_EQ(guided.status, kDriverRetryText);
    EXPECT_EQ(guided.speed, "");
    EXPECT_EQ(guided.visibleButtons, kOnlyContinueInstall);
    // The two flags steer the next click: the first makes it skip the package, the second makes it
    // restart the driver instead of querying it.
    EXPECT_TRUE(guided.alreadyInstallPkg);
    EXPECT_TRUE(guided.retryInstallVbox);
    ASSERT_EQ(guided.alerts.size(), 1u);
    EXPECT_EQ(guided.alerts[0].message, kPermissionGuide);
    EXPECT_EQ(guided.alerts[0].informative, "");
    EXPECT_EQ(guided.alerts[0].buttons, std::vector<std::string>{"立即前往设置"});
    ASSERT_EQ(guided.opened.size(), 1u);
    EXPECT_EQ(guided.opened[0].kind, "file");
    EXPECT_EQ(guided.opened[0].target, "/System/Library/PreferencePanes/Security.prefPane");
    // The size is asserted, not just expected, because the lines below index into the list.
    ASSERT_EQ(guided.tools.size(), 2u);
    EXPECT_EQ(guided.tools[0].path, installerTool());
    EXPECT_EQ(guided.tools[0].arguments, installerArguments());
    EXPECT_EQ(guided.tools[1].path, "/usr/sbin/kextstat");
    EXPECT_EQ(guided.tools[1].arguments, (std::vector<std::string>{"-b", kDriverId}));

    const Observation& refused = o.phases[1];
    EXPECT_EQ(refused.status, testsupport::texts::kRightsRefused);
    EXPECT_EQ(refused.visibleButtons, kOnlyContinueInstall);
    // The records grow over the whole scenario and are not reset by a click. Two tools here are
    // the same two as in the first phase, so the refused run added none.
    EXPECT_EQ(refused.tools.size(), 2u) << "no tool runs without rights";
    // A refusal must leave both flags as they were. If it cleared them, the last click would
    // install the package again or query the driver instead of restarting it.
    EXPECT_TRUE(refused.alreadyInstallPkg);
    EXPECT_TRUE(refused.retryInstallVbox);
    EXPECT_EQ(refused.alerts.size(), 1u) << "no second guide";

    // The first run sends 817, 818 and 823, the refused one sends nothing, and the restart that
    // loads the driver sends 825 where a query that finds it loaded sends 826.
    Statistics s = statistics(4, 1);
    EXPECT_EQ(s.codes, (std::vector<std::string>{"817", "818", "823", "825"}));
    EXPECT_EQ(s.submits, 1);
    EXPECT_TRUE(hasLogLine(o.log, "install vbox drive faild"));
    EXPECT_EQ(occurrences(o.log, "] Pre-auth failed\n"), 1u);
    // This heading belongs to the output of the driver query, so counting it counts the queries in
    // the log.
    EXPECT_EQ(occurrences(o.log, "Index Refs Address"), 1u) << "the last run restarts, it does not query";
    EXPECT_NE(o.log.find("Loading VirtualBox kernel driver VBoxDrv.kext: done."), std::string::npos) << o.log;
    EXPECT_EQ(occurrences(o.log, "] Installing Lumidesk\n"), 1u) << "the package is installed once";
    EXPECT_TRUE(testsupport::sim::driverLoaded(sandbox_.root()));
    expectProductRunning(*this);
}

// Every text the status line shows on the way through a whole installation, written out:
// an older application set aside, the package installed, the driver queried and found not
// loaded, and after the click the driver restarted and the product started (which has no
// program, so the run settles on its last text instead of ending the process).
TEST_F(InstallFlowTest, TheStatusLineOfAWholeInstallationShowsEachStepInOrder) {
    prepare("10.13.6", "no", {"--with-installed-app"}, {"--without-app"});
    Scenario scenario;
    // The answers are used up in order: the first goes to the question about the older
    // application, the second to the permission guide.
    scenario.beforeRun = [] { platform::headless::scriptAlertAnswers({1000, 1000}); };  // keep; open settings
    scenario.beforeClicks = {nullptr};

    Outcome o = runScenario(scenario);

    ASSERT_TRUE(o.ended) << o.log;
    ASSERT_EQ(o.exitStatus, kSettledStatus) << o.failure << "\n" << o.log;
    // "已完成下载" stands twice because each run begins with it. After the second one the package steps
    // are missing: the click's run goes straight to the driver, since the package is already
    // installed.
    EXPECT_EQ(o.statusTexts, (std::vector<std::string>{"已完成下载", "正在卸载Lumidesk", "正在安装Lumidesk",
                                                       "正在查询vbox驱动状态", "安装vbox驱动失败，请重试", "已完成下载",
                                                       "正在安装vbox驱动", "正在启动Lumidesk", "启动Lumidesk失败"}));
    // The driver's code 825 is sent although the launch then fails; only the submit depends on the
    // product.
    Statistics s = statistics(4, 0);
    EXPECT_EQ(s.codes, (std::vector<std::string>{"817", "818", "823", "825"}));
}

namespace {

// One road to the driver's code. The code under test is also the last entry of codes, since
// nothing is reported after it.
struct DriverCodeCase {
    const char* name;
    const char* version;
    const char* driverLoads;
    size_t clicks;  // on the continue-install button after the guide
    const char* code;
    std::vector<std::string> codes;
};
void PrintTo(const DriverCodeCase& c, std::ostream* os) { *os << c.name; }

class DriverCodeBeforeTheProduct : public InstallRoadTest, public ::testing::WithParamInterface<DriverCodeCase> {};

}  // namespace

// The driver's code goes out just before the product starts, even while every earlier
// report's tool is still busy: its tool is started first, whenever it then records.
TEST_P(DriverCodeBeforeTheProduct, ItsToolStartsBeforeTheProductWhileEarlierToolsAreBusy) {
    const DriverCodeCase& c = GetParam();
    prepare(c.version, c.driverLoads);
    const std::string started = sandbox_.path() + "/started";
    const std::string tool = sandbox_.path() + "/BusyStatistics";
    // The tool gets the code as its second argument. For 825 and 826 it notes its start at once;
    // for the others it sleeps four seconds, so 817 and 818 are still busy when the driver's code
    // is due. A sender that waited for each tool to finish would start this one too late.
    testsupport::writeStatisticsTool(
        tool, "case \"$2\" in\n825|826) " + testsupport::noteStatisticsToolStart(started) + ";;\n*) sleep 4;;\nesac");
    useStatisticsTool(tool);
    Scenario scenario;
    scenario.beforeRun = [] { platform::headless::scriptAlertAnswers({1000}); };
    // Resizing adds that many empty functions, each a click with nothing to prepare. With 0 clicks
    // the list stays empty and the first run has to reach the product by itself.
    scenario.beforeClicks.resize(c.clicks);

    Outcome o = runScenario(scenario);

    ASSERT_TRUE(o.ended) << o.log;
    EXPECT_EQ(o.exitStatus, 0) << o.failure << "\n" << o.log;
    ASSERT_TRUE(testsupport::waitFor([&] { return !productsStarted().empty(); }, testsupport::kProcessDeadline));
    const long long product = testsupport::processStartTicks(productsStarted().back());
    // The tool runs on its own as well, so its note may arrive after the product's record.
    ASSERT_TRUE(testsupport::waitFor([&] { return Sandbox::exists(started); }, testsupport::kProcessDeadline));
    const std::string line = Sandbox::readFile(started);
    // The note begins with the tool's start time in ticks, followed by its arguments. Cutting
    // after the first space turns "<ticks> 14 826" into "14 826", which shows that the right
    // code's tool was timed.
    EXPECT_EQ(line.substr(line.find(' ') + 1), std::string("14 ") + c.code + "\n");
    // stoll stops at the space and so reads only the ticks. Equal values are allowed, because two
    // processes started closely one after the other can share a tick.
    EXPECT_LE(std::stoll(line), product) << "the code's tool started after the product";
    EXPECT_EQ(statistics(c.codes.size(), 1).codes, c.codes) << "in the order started";
}

INSTANTIATE_TEST_SUITE_P(Codes, DriverCodeBeforeTheProduct,
                         ::testing::Values(DriverCodeCase{"Loaded", "10.15.1", "yes", 0, "826", {"817", "818", "826"}},
                                           DriverCodeCase{
                                               "Reloaded", "10.13.6", "no", 1, "825", {"817", "818", "823", "825"}}),
                         testsupport::caseName);

// The version also serves as the case's name, so no two cases may use the same one.
struct DriverNotLoadedCase {
    const char* version;
    bool signatureGuide;  // from 10.14.5 on
};
void PrintTo(const DriverNotLoadedCase& c, std::ostream* os) { *os << c.version; }

class DriverNotLoaded : public InstallRoadTest, public ::testing::WithParamInterface<DriverNotLoadedCase> {};

TEST_P(DriverNotLoaded, TheQueryFailureEndsWithTheGuideOfTheSystemVersion) {
    const DriverNotLoadedCase c = GetParam();
    prepare(c.version, "no");
    Scenario scenario;
    scenario.beforeRun = [] { platform::headless::scriptAlertAnswers({1000}); };

    Outcome o = runScenario(scenario);

    ASSERT_TRUE(settledOnOnePhase(o));
    const Observation& end = o.phases[0];
    // No older application is in place, so no question is asked and the guide is the only alert.
    // Both sizes are asserted because the branches below read the first entries.
    ASSERT_EQ(end.alerts.size(), 1u);
    ASSERT_EQ(end.opened.size(), 1u);
    Statistics s = statistics(3, 0);
    EXPECT_EQ(s.submits, 0);
    EXPECT_TRUE(end.alreadyInstallPkg);
    // From 10.14.5 on a click cannot help, so the run ends with no button and no retry flag, and
    // opens the forum page. Below that the user can allow the driver in the settings and come
    // back, so the button and the flag remain.
    if (c.signatureGuide) {
        EXPECT_EQ(end.status, kSipText);
        EXPECT_EQ(end.visibleButtons, kNone);
        EXPECT_FALSE(end.retryInstallVbox);
        EXPECT_EQ(end.alerts[0].message, kSignatureGuide);
        EXPECT_EQ(end.alerts[0].buttons, std::vector<std::string>{"立即前往"});
        EXPECT_EQ(end.opened[0].kind, "url");
        EXPECT_EQ(end.opened[0].target, forumPage());
        EXPECT_EQ(s.codes, (std::vector<std::string>{"817", "818", "824"}));
        EXPECT_TRUE(hasLogLine(o.log, "10.14.5以上系统没有关闭sip"));
        // Each branch also rules out the other's log line, so a run that went through both endings
        // would fail.
        EXPECT_FALSE(hasLogLine(o.log, "install vbox drive faild"));
    } else {
        EXPECT_EQ(end.status, kDriverRetryText);
        EXPECT_EQ(end.visibleButtons, kOnlyContinueInstall);
        EXPECT_TRUE(end.retryInstallVbox);
        EXPECT_EQ(end.alerts[0].message, kPermissionGuide);
        EXPECT_EQ(end.opened[0].kind, "file");
        EXPECT_EQ(s.codes, (std::vector<std::string>{"817", "818", "823"}));
        EXPECT_TRUE(hasLogLine(o.log, "install vbox drive faild"));
        EXPECT_FALSE(hasLogLine(o.log, "10.14.5以上系统没有关闭sip"));
    }
    EXPECT_FALSE(testsupport::sim::driverLoaded(sandbox_.root()));
    EXPECT_TRUE(productsStarted().empty());
}

// 10.14.4 and 10.14.5 are the two sides of the limit. 11.2 has a smaller second number than
// 10.14.5 and still counts as later, so it fails a comparison that does not put the first number
// first.
INSTANTIATE_TEST_SUITE_P(SystemVersions, DriverNotLoaded,
                         ::testing::Values(DriverNotLoadedCase{"10.14.4", false}, DriverNotLoadedCase{"10.14.5", true},
                                           DriverNotLoadedCase{"10.15.1", true}, DriverNotLoadedCase{"11.2", true}),
                         [](const auto& testParam) {
                             // Names of parameterized tests may hold only letters, digits and
                             // underscores, so the dots are replaced: "10.14.5" becomes
                             // "v10_14_5".
                             std::string name = testParam.param.version;
                             for (char& ch : name)
                                 if (ch == '.') ch = '_';
                             return "v" + name;
                         });

// The query tool of this root cannot be started, so the click restarts the driver; the
// driver never loads, and on 10.14.6 that ends with the signature guide and no code. The
// repeat run finds the package installed: it leaves a newer temporary file, the package
// file and the application alone and asks no question.
TEST_F(InstallFlowTest, AFailedRestartFrom10_14_5OnShowsTheSignatureGuideWithoutACode) {
    prepare("10.14.6", "fails", {"--with-installed-app"});
    // Done after prepare, so that the tool is missing from the root this run uses. The driver
    // stage then fails at starting the query and not at its answer.
    std::filesystem::remove(sandbox_.root() + "/usr/sbin/kextstat");
    const std::string laterDownload = temporaryFile();
    Scenario scenario;
    // The first answer is for the question about the older application, the second for the
    // signature guide after the click. The query that does not start shows no guide and uses none.
    scenario.beforeRun = [] { platform::headless::scriptAlertAnswers({1000, 1000}); };
    // Written just before the click, when the first run is done with its own download. The path is
    // captured by value, so the function does not depend on this scope.
    scenario.beforeClicks = {[laterDownload] { Sandbox::writeFile(laterDownload, "a later download"); }};

    Outcome o = runScenario(scenario);

    ASSERT_TRUE(o.ended) << o.log;
    ASSERT_EQ(o.exitStatus, kSettledStatus) << o.failure << "\n" << o.log;
    ASSERT_EQ(o.phases.size(), 2u);
    const Observation& queryNotStarted = o.phases[0];
    EXPECT_EQ(queryNotStarted.status, kDriverRetryText);
    EXPECT_EQ(queryNotStarted.visibleButtons, kOnlyContinueInstall);
    // This is what sends the click to the startup script, so a missing query tool does not block
    // the second run.
    EXPECT_TRUE(queryNotStarted.retryInstallVbox);
    ASSERT_EQ(queryNotStarted.alerts.size(), 1u) << "the question only: no guide when the query tool did not start";
    EXPECT_EQ(queryNotStarted.alerts[0].message, "安装向导");
    EXPECT_EQ(toolPaths(queryNotStarted),
              (std::vector<std::string>{"/bin/mv", installerTool(), "/bin/rm", "/usr/sbin/kextstat"}));

    const Observation& restartFailed = o.phases[1];
    EXPECT_EQ(restartFailed.status, kSipText);
    EXPECT_EQ(restartFailed.visibleButtons, kNone);
    // The question from the first run still counts: one alert from before the click and the guide
    // after it.
    ASSERT_EQ(restartFailed.alerts.size(), 2u);
    EXPECT_EQ(restartFailed.alerts[1].message, kSignatureGuide);
    ASSERT_EQ(restartFailed.opened.size(), 1u);
    EXPECT_EQ(restartFailed.opened[0].target, forumPage());
    // Four tools came from the first run, so the restart is the only one added. A second installer
    // or mv would show here.
    ASSERT_EQ(restartFailed.tools.size(), 5u);
    EXPECT_EQ(restartFailed.tools[4].path, kStartupScript);
    EXPECT_EQ(restartFailed.tools[4].arguments, std::vector<std::string>{"restart"});

    // Both codes come from the package's installation in the first run.
    Statistics s = statistics(2, 0);
    EXPECT_EQ(s.codes, (std::vector<std::string>{"817", "818"})) << "neither restart ending has a code";
    EXPECT_EQ(s.submits, 0);
    EXPECT_TRUE(hasLogLine(o.log, "10.14.5以上系统没有关闭sip"));
    EXPECT_NE(o.log.find("Error: failed to load VBoxDrv.kext, the VirtualBox kernel driver"), std::string::npos);
    EXPECT_FALSE(testsupport::sim::driverLoaded(sandbox_.root()));
    // Unchanged contents show that the repeat run neither moved nor replaced the newer file.
    EXPECT_EQ(Sandbox::readFile(laterDownload), "a later download");
    EXPECT_TRUE(Sandbox::exists(packageFile()));
    EXPECT_TRUE(Sandbox::exists(app() + "/Contents/MacOS/Lumidesk"));
}

// The two refusals look the same on the screen and differ only in whether the log mentions them.
struct RefusalCase {
    const char* name;
    platform::OSStatus result;
    bool logsPreAuthFailed;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusedRights : public InstallRoadTest, public ::testing::WithParamInterface<RefusalCase> {};

// A refusal ends the run before anything is touched; the click then runs it all again,
// on the main thread, from the question about the older application to the product.
TEST_P(RefusedRights, OfferTheContinueInstallButtonWhoseClickInstallsFromTheStart) {
    const RefusalCase c = GetParam();
    prepare("10.15.1", "yes", {"--with-installed-app"});
    Scenario scenario;
    // The result is copied into the function. The answer is scripted up front, although the
    // question comes only in the run after the click: the refused run must leave it unused. 1001
    // is the cancel button, which leaves a flag file that can be checked at the end.
    scenario.beforeRun = [result = c.result] {
        platform::headless::scriptNextCopyRights(result);
        platform::headless::scriptAlertAnswers({1001});
    };
    scenario.beforeClicks = {nullptr};

    Outcome o = runScenario(scenario);

    ASSERT_TRUE(o.ended) << o.log;
    EXPECT_EQ(o.exitStatus, 0) << o.failure << "\n" << o.log;
    ASSERT_EQ(o.phases.size(), 1u);
    const Observation& refused = o.phases[0];
    EXPECT_EQ(refused.status, testsupport::texts::kRightsRefused);
    EXPECT_EQ(refused.visibleButtons, kOnlyContinueInstall);
    EXPECT_TRUE(refused.tools.empty());
    EXPECT_TRUE(refused.alerts.empty()) << "no question before the rights";
    // The click then runs the installation in full, unlike the clicks after a driver failure.
    EXPECT_FALSE(refused.alreadyInstallPkg);
    EXPECT_EQ(hasLogLine(o.log, "Pre-auth failed"), c.logsPreAuthFailed);
    EXPECT_FALSE(hasLogLine(o.log, "Could not create authorization reference object."));
    size_t firstInstall = logLinePosition(o.log, "Installing Lumidesk");
    // The log line of the click divides the two runs. logLinePosition gives the first installation
    // in the whole log, so finding it after the click shows that the refused run began none.
    size_t refusal = o.log.find("continueInsTall_button has been clicked");
    ASSERT_NE(refusal, std::string::npos);
    EXPECT_GT(firstInstall, refusal) << "nothing is installed before the click";
    EXPECT_LT(logLinePosition(o.log, "uninstall Lumidesk Success"), firstInstall);
    // Only the answer 1001 creates this file, so its presence proves that the scripted answer was
    // used.
    EXPECT_TRUE(Sandbox::exists(sandbox_.home() + "/Library/Application Support/LumideskData/CoverInstallFlag"))
        << "the click's run asked the question";

    Statistics s = statistics(3, 1);
    EXPECT_EQ(s.codes, (std::vector<std::string>{"817", "818", "826"})) << "no code for the refusal";
    EXPECT_EQ(s.submits, 1);
    expectProductRunning(*this);
}

INSTANTIATE_TEST_SUITE_P(Refusals, RefusedRights,
                         ::testing::Values(RefusalCase{"Cancelled", platform::errAuthorizationCanceled, false},
                                           RefusalCase{"Denied", platform::errAuthorizationDenied, true}),
                         testsupport::caseName);

// One answer to the question about the older application. 1000 is the first button and 1001 the
// second; flagContents is read only when flagAfter is true.
struct CoverAnswerCase {
    const char* name;
    int answer;
    bool earlierFlag;  // a flag file from an earlier answer is there
    bool flagAfter;
    const char* flagContents;
};
void PrintTo(const CoverAnswerCase& c, std::ostream* os) { *os << c.name; }

class ExistingApplication : public InstallRoadTest, public ::testing::WithParamInterface<CoverAnswerCase> {
protected:
    std::string flag() const { return sandbox_.home() + "/Library/Application Support/LumideskData/CoverInstallFlag"; }
};

// The older product is running: it is stopped, the question is asked, the old
// application is removed before the package installs. (The driver does not load on
// 10.15.1 here, so the run settles where its record can be read.)
TEST_P(ExistingApplication, IsStoppedAskedAboutAndRemovedBeforeTheInstaller) {
    const CoverAnswerCase c = GetParam();
    prepare("10.15.1", "no", {"--with-installed-app"});
    // The text marks the file as the earlier one: had the run written it anew, it would no longer
    // read "earlier".
    if (c.earlierFlag) Sandbox::writeFile(flag(), "earlier");
    // Makes sure that the older application really is there at the start; without it the check for
    // its replacement would prove nothing.
    ASSERT_NE(appInfo().find("<string>0.9</string>"), std::string::npos);
    pid_t old = platform::spawnDetached(app() + "/Contents/MacOS/Lumidesk", {app() + "/Contents/MacOS/Lumidesk"});
    ASSERT_GT(old, 0);
    // Waits until the older product has recorded its start, so that the run meets a program
    // already at work and its stop can be recorded too.
    ASSERT_TRUE(testsupport::waitFor([&] { return productsStarted().size() == 1; }, testsupport::kProcessDeadline));
    Scenario scenario;
    // The case's answer goes to the question and the 1000 after it to the signature guide, in the
    // order the alerts appear.
    scenario.beforeRun = [answer = c.answer] { platform::headless::scriptAlertAnswers({answer, 1000}); };

    Outcome o = runScenario(scenario);

    ASSERT_TRUE(settledOnOnePhase(o));
    const Observation& end = o.phases[0];
    ASSERT_EQ(end.alerts.size(), 2u);
    EXPECT_EQ(end.alerts[0].message, "安装向导");
    EXPECT_EQ(end.alerts[0].informative, "是否保留已安装游戏和应用");
    EXPECT_EQ(end.alerts[0].buttons, (std::vector<std::string>{"确定", "取消"}));
    EXPECT_EQ(end.alerts[1].message, kSignatureGuide);
    // The recorded answer is true for cancel and false for the first button.
    EXPECT_EQ(end.coverInstallAnswer, c.answer == 1001);
    // The older application is set aside, and removed only once the new one is installed.
    ASSERT_EQ(end.tools.size(), 4u);
    EXPECT_EQ(end.tools[0].path, "/bin/mv");
    // The older application keeps its folder under a hidden name beside the old one, where a
    // failed installation can fetch it back.
    EXPECT_EQ(end.tools[0].arguments,
              (std::vector<std::string>{"/Applications/Lumidesk.app", "/Applications/.Lumidesk.app.previous"}));
    EXPECT_EQ(end.tools[1].path, installerTool());
    // Deleting has to follow the installer. Done earlier, it would leave nothing to put back if
    // the installation failed.
    EXPECT_EQ(end.tools[2].path, "/bin/rm");
    EXPECT_EQ(end.tools[2].arguments, (std::vector<std::string>{"-rf", "/Applications/.Lumidesk.app.previous"}));
    EXPECT_EQ(end.tools[3].path, "/usr/sbin/kextstat");
    EXPECT_FALSE(Sandbox::exists(sandbox_.root() + "/Applications/.Lumidesk.app.previous"));

    // The product notes its stop itself, as it ends: wait for the note.
    testsupport::waitFor([&] { return !productsStopped().empty(); }, testsupport::kProcessDeadline);
    // Exactly one stop, and of the process started above: a product started by the run itself
    // would add another number.
    EXPECT_EQ(productsStopped(), std::vector<int>{old}) << "the running product is stopped first";
    size_t removed = logLinePosition(o.log, "uninstall Lumidesk Success");
    ASSERT_NE(removed, std::string::npos) << o.log;
    EXPECT_LT(removed, logLinePosition(o.log, "Installing Lumidesk"));
    EXPECT_FALSE(hasLogLine(o.log, "uninstall Lumidesk failed"));
    // The version check before the run found the older application at this same place, so this
    // identifier shows that the package's files are there now.
    EXPECT_NE(appInfo().find("com.corvane.Lumidesk"), std::string::npos) << "the package's application replaced it";
    EXPECT_EQ(Sandbox::exists(flag()), c.flagAfter);
    if (c.flagAfter) {
        EXPECT_EQ(Sandbox::readFile(flag()), c.flagContents);
    }
    Statistics s = statistics(3, 0);
    // The driver does not load on a system past 10.14.5, so the last code is the signature one,
    // 824, and no product start is submitted.
    EXPECT_EQ(s.codes, (std::vector<std::string>{"817", "818", "824"}));
}

// Cancel creates an empty flag file. The first button neither creates one nor removes one: a file
// reading "earlier" is still there afterwards with the same text, and where there was none there
// is none.
INSTANTIATE_TEST_SUITE_P(Answers, ExistingApplication,
                         ::testing::Values(CoverAnswerCase{"CancelCreatesTheFlag", 1001, false, true, ""},
                                           CoverAnswerCase{"OkLeavesAnEarlierFlag", 1000, true, true, "earlier"},
                                           CoverAnswerCase{"OkMakesNoFlag", 1000, false, false, ""}),
                         testsupport::caseName);
