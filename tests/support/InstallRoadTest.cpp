/*
 * Gives installation tests a fixture that prepares a simulated system root with a downloaded
 * package, plays an installation run in a ForkedChild and hands back what it showed. The run
 * writes records to a result file as it goes, since its process ends without returning; the parent
 * waits, parses them into an Outcome and adds exit status and output. Call prepare before
 * runScenario, and runScenario before asking for statistics or products. The fixture's methods
 * share one sandbox, whose home and root folders carry the state between them. The free functions
 * at the end turn an Outcome into test verdicts and values to compare.
 */
#include "tests/support/InstallRoadTest.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/Geometry.h"
#include "platform/MainThread.h"
#include "platform/TextField.h"
#include "platform/Thread.h"
#include "platform/headless/Headless.h"
#include "platform/headless/HeadlessAuthorization.h"
#include "tests/support/ForkedChild.h"
#include "view/CoreImageView.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace installflow {
namespace {

// One record per line, fields split by tabs; lists inside a field split by 0x1f.
std::string escaped(const std::string& text) {
    // Takes out the characters that the record format uses itself, so that an alert text of
    // several lines stays one field on one line. Escaping the backslash as well is what makes the
    // step reversible.
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\x1f')
            out += "\\u";
        else
            out += c;
    }
    return out;
}

std::string unescaped(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // The second half of the test keeps the read of the following character inside the text
        // when a backslash comes last.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char c = text[++i];
        // Only n, t and u stand for another character; whatever else follows a backslash is taken
        // literally, so two backslashes become one.
        out += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'u' ? '\x1f' : c;
    }
    return out;
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    // Keeps the number of fields right when the last one is empty: "speed" and a tab must give two
    // fields, but getline alone stops after the first.
    if (!text.empty() && text.back() == separator) parts.emplace_back();
    return parts;
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) out += (i ? "\x1f" : "") + items[i];
    return out;
}

// The stream is closed at the end of the call, which hands the text to the system; it then
// survives an _exit that follows directly.
void append(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::app | std::ios::binary);
    out << text;
}

void writePhase(const std::string& resultPath, const CoreImageView& view) {
    // The line "phase" makes readPhases open a new Observation for the lines after it. The block
    // is put together in memory and appended in one call.
    std::ostringstream out;
    out << "phase\n";
    out << "status\t" << escaped(view.statusField() ? view.statusField()->stringValue() : "<none>") << "\n";
    out << "speed\t" << escaped(view.speedField() ? view.speedField()->stringValue() : "<none>") << "\n";
    for (const std::string& name : shownButtons(view)) out << "button\t" << name << "\n";
    // Read back by position: 101 means that alreadyInstallPkg and coverInstallAnswer are set and
    // retryInstallVbox is not.
    out << "flags\t" << view.alreadyInstallPkg() << view.retryInstallVbox() << view.coverInstallAnswer() << "\n";
    for (const auto& a : platform::headless::alertsShown())
        out << "alert\t" << a.answer << "\t" << escaped(a.message) << "\t" << escaped(a.informative) << "\t"
            << escaped(joined(a.buttons)) << "\n";
    for (const auto& o : platform::headless::workspaceOpened())
        out << "open\t" << escaped(o.kind) << "\t" << escaped(o.target) << "\n";
    for (const auto& t : platform::headless::executedTools())
        out << (isStagingRun(t.toolPath, t.arguments) ? "staging\t" : "tool\t") << escaped(t.toolPath) << "\t"
            << escaped(joined(t.arguments)) << "\n";
    append(resultPath, out.str());
}

// Every text the status line takes, noted in the result file as it is set: a successful run
// ends the process before any phase is written.
struct StatusWatch {
    const platform::TextField* status = nullptr;
    std::string resultPath;
};
// Lives on the heap for the rest of the process, so no static destructor can remove it while views
// still change.
StatusWatch& statusWatch() {
    static auto* w = new StatusWatch;
    return *w;
}
void noteStatusText(platform::View& changed) {
    // Before runInChild fills the watch its pointer is null, which equals no view's address, so
    // nothing is written.
    const StatusWatch& w = statusWatch();
    if (&changed != w.status) return;
    append(w.resultPath, "seen\t" + escaped(w.status->stringValue()) + "\n");
}

// Turns the main loop until every flow thread has returned, then runs what they asked
// of the main thread last.
bool settle(const std::function<bool()>& extra) {
    // A started worker may not have created a flow thread yet, so a live count of 0 alone would
    // not prove that the run is over; extra closes that gap. The caller gets false when 60 seconds
    // pass first.
    bool done = platform::headless::runUntil([&] { return extra() && platform::Thread::liveCount() == 0; }, 60s);
    platform::mainthread::drainQueue();
    return done;
}

[[noreturn]] void fail(const std::string& resultPath, const std::string& why, int status) {
    // The record is written before the exit because the status alone only names the kind of
    // failure: 43 no button, 44 not settled, 45 no change of user.
    append(resultPath, "failure\t" + escaped(why) + "\n");
    std::fflush(nullptr);
    _exit(status);
}

// In the run's process, whose output is the run's log.
[[noreturn]] void runInChild(const Scenario& scenario, const std::string& resultPath) {
    // The user is changed before any platform or view code runs, so the whole run has only that
    // user's rights. handOver has already given it the home and the result file; without the
    // latter it could not append its records.
    if (scenario.uid >= 0) {
        const auto id = static_cast<uid_t>(scenario.uid);
        // Evaluated from left to right: the groups need the rights that setuid gives away, so
        // setuid comes after them. The final setuid(0) has to be refused, which shows that the
        // change cannot be undone.
        if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0 || ::setuid(0) == 0)
            fail(resultPath, "cannot become uid " + std::to_string(id), 45);
        ::prctl(PR_SET_DUMPABLE, 1);  // a sanitizer's leak check needs to look at itself
    }

    platform::headless::becomeMainThread();
    // Installs the scripted services now, so that every tool run is recorded.
    platform::headless::resetAuthorizationScript();
    auto view = CoreImageView::initWithFrame(platform::makeRect(0, 0, 640, 400));
    view->buildDownloadScreen();
    // Belongs before the observer and the run: a successful run leaves no phase, so these texts
    // are its only records of the screen.
    statusWatch() = {view->statusField().get(), resultPath};
    platform::setViewChangeObserver(noteStatusText);  // main thread: views change only there
    if (scenario.beforeRun) scenario.beforeRun();

    // As the completion event does, on the worker that delivered it.
    // Detached: a successful run ends the process from its own worker, never joining it.
    std::atomic<bool> returned{false};
    // The references to view and returned stay valid because this function ends only with the
    // process.
    std::thread([&] {
        view->downloadFinished();
        returned.store(true);
    }).detach();
    // When the product is launched the process ends during this wait with status 0, and the lines
    // below are not reached.
    if (!settle([&] { return returned.load(); })) fail(resultPath, "the run did not settle", 44);
    writePhase(resultPath, *view);

    // Each entry yields one more phase, so a run that settles throughout gives one phase more than
    // there are clicks: two entries, three phases.
    for (const auto& beforeClick : scenario.beforeClicks) {
        if (beforeClick) beforeClick();
        if (!click(*view, "continueInsTall_button")) fail(resultPath, "no continue-install button to click", 43);
        // The click's work is waited for through the live flow threads alone; no plain worker is
        // involved this time.
        if (!settle([] { return true; })) fail(resultPath, "the run after the click did not settle", 44);
        writePhase(resultPath, *view);
    }
    std::fflush(nullptr);
    _exit(kSettledStatus);
}

// Reads the records in file order. Text records and failures go to the two output parameters, the
// rest into the latest phase; failure is left untouched when the run recorded none.
std::vector<Observation> readPhases(const std::string& path, std::string* failure,
                                    std::vector<std::string>* statusTexts) {
    std::vector<Observation> phases;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f = split(line, '\t');
        if (f.empty()) continue;
        if (f[0] == "phase") {
            phases.emplace_back();
            continue;
        }
        // These two kinds can come before the first phase, so they are dealt with ahead of the
        // check for an open one.
        if (f[0] == "failure" && f.size() > 1) {
            *failure = unescaped(f[1]);
            continue;
        }
        if (f[0] == "seen" && f.size() > 1) {
            const std::string text = unescaped(f[1]);
            // Setting the same text again right away adds nothing, but a text that returns after
            // another one is listed again, so tests can see the order of changes.
            if (statusTexts->empty() || statusTexts->back() != text) statusTexts->push_back(text);
            continue;
        }
        if (phases.empty()) continue;
        Observation& o = phases.back();
        // A field that is missing from a cut-off record reads as empty instead of reaching past
        // the end of f.
        auto field = [&](size_t i) { return i < f.size() ? unescaped(f[i]) : std::string(); };
        auto list = [&](size_t i) {
            // An empty field has to become a list without items. In a filled one, unescaping
            // brings the 0x1f separators back before the split looks for them.
            std::string s = field(i);
            return s.empty() ? std::vector<std::string>{} : split(s, '\x1f');
        };
        if (f[0] == "status")
            o.status = field(1);
        else if (f[0] == "speed")
            o.speed = field(1);
        else if (f[0] == "button")
            o.visibleButtons.push_back(field(1));
        else if (f[0] == "flags" && field(1).size() == 3) {
            o.alreadyInstallPkg = field(1)[0] == '1';
            o.retryInstallVbox = field(1)[1] == '1';
            o.coverInstallAnswer = field(1)[2] == '1';
        } else if (f[0] == "alert")
            o.alerts.push_back({field(2), field(3), list(4), std::atoi(field(1).c_str())});
        else if (f[0] == "open")
            o.opened.push_back({field(1), field(2)});
        else if (f[0] == "tool")
            o.tools.push_back({field(1), list(2)});
        else if (f[0] == "staging")
            o.staging.push_back({field(1), list(2)});
    }
    return phases;
}

std::string readText(const std::string& path) { return Sandbox::readFile(path); }

// Reads word by word: the first word of a line selects it, the second is the process id and the
// rest is skipped. Reading stops at a second word that is no number, and ids of 0 or less are left
// out.
std::vector<int> productLines(const Sandbox& sandbox, const std::string& word) {
    std::vector<int> pids;
    std::istringstream in(readText(sandbox.home() + "/Library/Logs/Lumidesk.log"));
    std::string what;
    std::string rest;
    while (in >> what) {
        int pid = 0;
        in >> pid;
        std::getline(in, rest);
        if (what == word && pid > 0) pids.push_back(pid);
    }
    return pids;
}

// The home and the result file become the user's; the folders above only let it through.
void handOver(const Sandbox& sandbox, const std::string& resultPath, uid_t uid) {
    // The file must exist before its owner can be changed, and the run's user gets only search
    // permission on the folder, not the right to create files there.
    Sandbox::writeFile(resultPath, "");
    fs::permissions(sandbox.path(), fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
    std::vector<std::string> paths{resultPath, sandbox.home()};
    // Collects what lies below the home, since changing the owner of a folder does not reach its
    // contents. Links are not followed, and lchown acts on the link itself.
    for (auto& e : fs::recursive_directory_iterator(sandbox.home())) paths.push_back(e.path().string());
    for (const auto& p : paths)
        if (::lchown(p.c_str(), uid, uid) != 0) ADD_FAILURE() << "cannot hand over " << p;
}

}  // namespace

// The root trusts the expected signer whatever signingDir says. A test that passes another
// signingDir therefore gets a package signed by someone other than the maker its root trusts.
void InstallRoadTest::prepare(const std::string& version, const std::string& driverLoads,
                              const std::vector<std::string>& rootExtra, const std::vector<std::string>& packageExtra,
                              const std::string& signingDir) {
    const auto& signing = sim::signingSet();
    sim::makeRoot(sandbox_.root(), version, signing.expected, rootExtra);
    // The package is written into this folder, so it has to exist first.
    fs::create_directories(downloadFolder());
    sim::makePackage(temporaryFile(), signingDir.empty() ? signing.expected : signingDir, driverLoads, packageExtra);
}

// Plays one run and may be called again on the same sandbox: the old result file is removed first,
// because the child only appends. When no child starts, ended stays false and exitStatus -1.
Outcome InstallRoadTest::runScenario(const Scenario& scenario, std::chrono::seconds deadline) {
    const std::string resultPath = sandbox_.path() + "/result.txt";
    std::remove(resultPath.c_str());
    if (scenario.uid >= 0) handOver(sandbox_, resultPath, static_cast<uid_t>(scenario.uid));

    Outcome outcome;
    // Capturing by reference works across the fork, as the child has its own copy of this stack
    // frame.
    ForkedChild child([&] { runInChild(scenario, resultPath); });
    if (!child.started()) {
        outcome.failure = "not forked";
        return outcome;
    }
    // The group stays: a statistics tool the run started may still have to write.
    outcome.ended = child.waitForExit(deadline);
    // A deadline of 0 ms makes finish kill the child's group right away, so nothing of a stuck run
    // goes on writing while its records are read. ended stays false even though the child is gone
    // now.
    if (!outcome.ended) child.finish(0ms);
    if (outcome.ended) outcome.exitStatus = child.exitStatus();
    // A run that was killed still delivers the phases and status texts it had written by then.
    outcome.phases = readPhases(resultPath, &outcome.failure, &outcome.statusTexts);
    outcome.log = child.output();
    // The run's process writes a sanitizer's findings into its log, not into ours.
    if (const char* report = sanitizerReport(outcome.log))
        ADD_FAILURE() << "the run reported: " << report << "\n" << outcome.log;
    return outcome;
}

// Returns what is there even when the minimums were not reached by the deadline, so the test's own
// comparison has to report what is missing. Passing 0 for both skips the wait but not the pause,
// which suits a test that expects no report.
Statistics InstallRoadTest::statistics(size_t minCodes, int minSubmits) const {
    auto read = [&] {
        const std::vector<std::string> lines = statisticsLines(sandbox_.home());
        return Statistics{statisticsCodes(lines), static_cast<int>(statisticsSubmits(lines))};
    };
    waitFor(
        [&] {
            Statistics s = read();
            return s.codes.size() >= minCodes && s.submits >= minSubmits;
        },
        kProcessDeadline);
    std::this_thread::sleep_for(300ms);  // a stray report would show by now
    return read();
}

// Meant for one call per tool, as a second would move the first script over the tool it stands in
// for. $REAL is only the path: the body adds "$@" where the arguments are to be passed on.
void InstallRoadTest::replaceTool(const std::string& toolPath, const std::string& body) const {
    const std::string tool = sandbox_.root() + toolPath;
    const std::string real = tool + ".replaced";
    fs::rename(tool, real);
    Sandbox::writeFile(tool, "#!/bin/sh\nREAL='" + real + "'\n" + body + "\n");
    // Sets mode 0755, so that the script can also be run when the scenario uses another uid.
    fs::permissions(tool, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

std::vector<int> InstallRoadTest::productsStarted() const { return productLines(sandbox_, "started"); }
std::vector<int> InstallRoadTest::productsStopped() const { return productLines(sandbox_, "stopped"); }

// Both checks have to hold: the program file lies under the root, and the process name is the
// product's. The kernel ends comm with a line break, hence the one in the comparison.
bool InstallRoadTest::productRunsFromRoot(int pid) const {
    std::error_code ec;
    std::string exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
    // Resolved like the exe link it is compared with, and closed with a slash so that a sibling
    // folder whose name merely begins like the root's does not match.
    std::string root = fs::canonical(sandbox_.root(), ec).string() + "/";
    std::string comm = readText("/proc/" + std::to_string(pid) + "/comm");
    return exe.rfind(root, 0) == 0 && comm == "Lumidesk\n";
}

// Uses the killall inside the root, which is there only once a root has been made; otherwise the
// call does nothing.
void InstallRoadTest::stopProducts() const {
    const std::string killall = sandbox_.root() + "/usr/bin/killall";
    if (Sandbox::exists(killall)) sim::run({killall, "Lumidesk"}, kProcessDeadline);
}

::testing::AssertionResult settledOnOnePhase(const Outcome& o) {
    // Checked in this order because a killed run has exitStatus -1, and its missing end is the
    // more useful message. The log goes along with each failure.
    if (!o.ended) return ::testing::AssertionFailure() << "the run did not end\n" << o.log;
    if (o.exitStatus != kSettledStatus)
        return ::testing::AssertionFailure()
               << "exit status " << o.exitStatus << ", not " << kSettledStatus << ": " << o.failure << "\n"
               << o.log;
    // A run with clicks has a phase for each of them as well, so this verdict fits scenarios
    // without clicks.
    if (o.phases.size() != 1) return ::testing::AssertionFailure() << o.phases.size() << " phases, not 1\n" << o.log;
    return ::testing::AssertionSuccess();
}

bool endedRefused(const Outcome& o) {
    const ::testing::AssertionResult settled = settledOnOnePhase(o);
    EXPECT_TRUE(settled);
    // EXPECT_TRUE does not leave the function, so this return is what keeps phases[0] from being
    // read when there is none.
    if (!settled) return false;
    EXPECT_EQ(o.phases[0].status, kInstallerFailedText);
    EXPECT_EQ(o.phases[0].visibleButtons, kOnlyRetry);
    // The same comparisons once more as a value: the EXPECT lines report which part differs, the
    // result lets the caller stop.
    return o.phases[0].status == kInstallerFailedText && o.phases[0].visibleButtons == kOnlyRetry;
}

// In the order of the runs. Staging runs are missing here, as readPhases files them under
// Observation::staging.
std::vector<std::string> toolPaths(const Observation& o) {
    std::vector<std::string> paths;
    for (const auto& t : o.tools) paths.push_back(t.path);
    return paths;
}

std::string forumPage() { return "https://" + platform::builtInSettings().forumHost + "/thread-593435-1-1.html"; }

// Moves on by one character after a match, so overlapping matches count: "aa" is found twice in
// "aaa". An empty part matches at each position including the end, which gives 4 for "abc".
size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace installflow
