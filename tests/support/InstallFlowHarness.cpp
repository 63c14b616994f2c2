/*
 * Forks a process that plays one installation run on a headless screen, then rebuilds in the test
 * what that run showed. The child appends tab-separated records to a result file: status texts as
 * they change, then a block for each settled phase. The parent polls for the child's end, kills it
 * at the deadline and turns the records into an Outcome together with exit status and log.
 * writePhase and readPhases share that text format, so a change to one needs the matching change
 * in the other. The remaining functions inspect or alter the sandbox around a run: log lines,
 * statistics, tools and product processes.
 */
#include "tests/support/InstallFlowHarness.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/Event.h"
#include "platform/Geometry.h"
#include "platform/MainThread.h"
#include "platform/TextField.h"
#include "platform/Thread.h"
#include "platform/headless/Headless.h"
#include "platform/headless/HeadlessAuthorization.h"
#include "tests/support/SimSystem.h"
#include "tests/support/ChildProcess.h"
#include "view/CoreImageView.h"
#include "view/ImageButtonView.h"
#include "tests/support/StagingRuns.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testsupport::Sandbox;

namespace installflow {
namespace {

// writePhase walks the names in this order, so Observation::visibleButtons comes out in this order
// too.
const char* const kButtons[] = {"stop_button", "continue_button", "continueInsTall_button", "retryDownload_button"};

// One record per line, fields split by tabs; lists inside a field split by 0x1f.
std::string escaped(const std::string& text) {
    // The backslash is doubled so that unescaped can tell a real line break, written as one
    // backslash and n, from a text that already held a backslash and an n, written as two
    // backslashes and n.
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\x1f') out += "\\u";
        else out += c;
    }
    return out;
}

std::string unescaped(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash in last place has no partner and is kept as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char c = text[++i];
        // A doubled backslash falls through to the last case, which yields the character itself.
        out += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'u' ? '\x1f' : c;
    }
    return out;
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    // getline reports no empty part after a final separator, so it is added here: "a" and a tab
    // give "a" and "", which keeps a record's empty last field. An empty text gives no parts at
    // all.
    if (!text.empty() && text.back() == separator) parts.emplace_back();
    return parts;
}

// An empty list gives an empty string, which the list reader in readPhases turns back into an
// empty list.
std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) out += (i ? "\x1f" : "") + items[i];
    return out;
}

// Opens, writes and closes on each call, so the text has left this process's buffers when the call
// returns. The child ends through _exit, which would drop anything still held in a stream.
void append(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::app | std::ios::binary);
    out << text;
}

void writePhase(const std::string& resultPath, const CoreImageView& view) {
    std::ostringstream out;
    out << "phase\n";
    out << "status\t" << escaped(view.statusField() ? view.statusField()->stringValue() : "<none>") << "\n";
    out << "speed\t" << escaped(view.speedField() ? view.speedField()->stringValue() : "<none>") << "\n";
    // A name is written once for each visible button that carries it; hidden buttons leave no
    // record.
    for (const char* name : kButtons)
        view.forEachButtonNamed(name, [&](ImageButtonView& b) {
            if (!b.isHidden()) out << "button\t" << name << "\n";
        });
    // Three digits without separators, for example 010 when only retryInstallVbox is set.
    // readPhases ignores the line unless it has exactly three characters.
    out << "flags\t" << view.alreadyInstallPkg() << view.retryInstallVbox() << view.coverInstallAnswer() << "\n";
    for (const auto& a : platform::headless::alertsShown())
        out << "alert\t" << a.answer << "\t" << escaped(a.message) << "\t" << escaped(a.informative) << "\t"
            << escaped(joined(a.buttons)) << "\n";
    for (const auto& o : platform::headless::workspaceOpened())
        out << "open\t" << escaped(o.kind) << "\t" << escaped(o.target) << "\n";
    for (const auto& t : platform::headless::executedTools())
        out << (testsupport::isStagingRun(t.toolPath, t.arguments) ? "staging\t" : "tool\t") << escaped(t.toolPath) << "\t" << escaped(joined(t.arguments)) << "\n";
    append(resultPath, out.str());
}

// Every text the status line takes, noted in the result file as it is set: a successful run
// ends the process before any phase is written.
struct StatusWatch {
    // Null until runInChild sets it, so no view matches in noteStatusText before that.
    const platform::TextField* status = nullptr;
    std::string resultPath;
};
// Allocated once and never freed, so a view change that arrives while the process is ending still
// finds it.
StatusWatch& statusWatch() {
    static auto* w = new StatusWatch;
    return *w;
}
// The observer hears of other views as well, so the status field is picked out by its address. The
// same text set twice in a row gives two records, which readPhases folds into one.
void noteStatusText(platform::View& changed) {
    const StatusWatch& w = statusWatch();
    if (&changed != w.status) return;
    append(w.resultPath, "seen\t" + escaped(w.status->stringValue()) + "\n");
}

// Turns the main loop until every flow thread has returned, then runs what they asked
// of the main thread last.
bool settle(const std::function<bool()>& extra) {
    // Both conditions are needed: extra covers the plain std::thread that calls downloadFinished,
    // liveCount the flow threads that may outlast it. Each call has its own limit of 60 seconds;
    // on a timeout the queue is still drained before false is returned.
    bool done = platform::headless::runUntil([&] { return extra() && platform::Thread::liveCount() == 0; }, 60s);
    platform::mainthread::drainQueue();
    return done;
}

// Ends the child at once with a reason for the parent: the text arrives as Outcome::failure, the
// number as exitStatus. _exit runs no destructors or exit handlers, which here belong to a copy of
// the test process, so stdio is flushed by hand first.
[[noreturn]] void fail(const std::string& resultPath, const std::string& why, int status) {
    append(resultPath, "failure\t" + escaped(why) + "\n");
    std::fflush(nullptr);
    _exit(status);
}

// Never returns. The order of the steps matters: output is redirected while the process still has
// the rights to create the log, then the user is changed, then the headless platform and the
// screen are set up, and only then does the run start.
[[noreturn]] void runInChild(const Scenario& scenario, const std::string& resultPath, const std::string& logPath) {
    int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // No record is written in this case, so status 91 is all that the parent learns.
    if (log < 0) _exit(91);
    ::dup2(log, STDOUT_FILENO);
    ::dup2(log, STDERR_FILENO);
    ::close(log);
    // Unbuffered, so that printed lines keep their order relative to standard error in the shared
    // log and none is lost when the process ends abruptly.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (scenario.uid >= 0) {
        const auto id = static_cast<uid_t>(scenario.uid);
        // Groups go first, since after setuid the process may no longer change them. The last call
        // tries to become root again and has to fail; if it succeeded, the rights would not have
        // been given up for good.
        if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0 || ::setuid(0) == 0)
            fail(resultPath, "cannot become uid " + std::to_string(id), 45);
        ::prctl(PR_SET_DUMPABLE, 1);  // a sanitizer's leak check needs to look at itself
    }

    platform::headless::becomeMainThread();
    // Installs the scripted services now, so that every tool run is recorded.
    platform::headless::resetAuthorizationScript();
    auto view = CoreImageView::initWithFrame(platform::makeRect(0, 0, 640, 400));
    view->buildDownloadScreen();
    // Set before the observer is registered and before the worker starts, so the first text of the
    // run is already noted. Texts set while the screen was built are not.
    statusWatch() = {view->statusField().get(), resultPath};
    platform::setViewChangeObserver(noteStatusText);  // main thread: views change only there
    if (scenario.beforeRun) scenario.beforeRun();

    // As the completion event does, on the worker that delivered it.
    // Detached: a successful run ends the process from its own worker, never joining it.
    std::atomic<bool> returned{false};
    // The lambda refers to locals of this function. A detached thread may do so here because the
    // function does not return, so they live until the process ends.
    std::thread([&] {
        view->downloadFinished();
        returned.store(true);
    }).detach();
    if (!settle([&] { return returned.load(); })) fail(resultPath, "the run did not settle", 44);
    writePhase(resultPath, *view);

    for (const auto& beforeClick : scenario.beforeClicks) {
        if (beforeClick) beforeClick();
        // Looked up anew for each click. A hidden button counts as missing, since a user could not
        // press it.
        ImageButtonView* button = view->firstButtonNamed("continueInsTall_button");
        if (!button || button->isHidden()) fail(resultPath, "no continue-install button to click", 43);
        button->mouseDown(platform::Event{platform::EventType::LeftMouseDown, 1, {}});
        button->mouseUp(platform::Event{platform::EventType::LeftMouseUp, 1, {}});
        if (!settle([] { return true; })) fail(resultPath, "the run after the click did not settle", 44);
        writePhase(resultPath, *view);
    }
    std::fflush(nullptr);
    _exit(kSettledStatus);
}

// Also copes with what a killed or crashed child left behind: without any records there are no
// phases, and missing fields read as empty strings.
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
        // Failure and seen records belong to the run, not to a phase, so they are handled before
        // the check that drops lines standing ahead of the first phase.
        if (f[0] == "failure" && f.size() > 1) {
            *failure = unescaped(f[1]);
            continue;
        }
        if (f[0] == "seen" && f.size() > 1) {
            const std::string text = unescaped(f[1]);
            // Only neighbours are folded: the texts A, A, B, A become A, B, A.
            if (statusTexts->empty() || statusTexts->back() != text) statusTexts->push_back(text);
            continue;
        }
        if (phases.empty()) continue;
        Observation& o = phases.back();
        // The line is split first and its fields are unescaped afterwards; the other way round, a
        // tab inside a text would cut the record apart.
        auto field = [&](size_t i) { return i < f.size() ? unescaped(f[i]) : std::string(); };
        auto list = [&](size_t i) {
            std::string s = field(i);
            return s.empty() ? std::vector<std::string>{} : split(s, '\x1f');
        };
        if (f[0] == "status") o.status = field(1);
        else if (f[0] == "speed") o.speed = field(1);
        else if (f[0] == "button") o.visibleButtons.push_back(field(1));
        else if (f[0] == "flags" && field(1).size() == 3) {
            o.alreadyInstallPkg = field(1)[0] == '1';
            o.retryInstallVbox = field(1)[1] == '1';
            o.coverInstallAnswer = field(1)[2] == '1';
        } else if (f[0] == "alert") o.alerts.push_back({field(2), field(3), list(4), std::atoi(field(1).c_str())});
        else if (f[0] == "open") o.opened.push_back({field(1), field(2)});
        else if (f[0] == "tool") o.tools.push_back({field(1), list(2)});
        else if (f[0] == "staging") o.staging.push_back({field(1), list(2)});
    }
    return phases;
}

// Returns the offset of the "] " in front of the text, or npos. Without prefixOnly the needle
// includes the line break, so the text has to fill the rest of its line.
size_t findLogLine(const std::string& log, const std::string& text, bool prefixOnly) {
    const std::string needle = "] " + text + (prefixOnly ? "" : "\n");
    for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) {
        // The prefix ends in "[pid:thread] "; a line of a tool's own output has no such end.
        size_t lineStart = log.rfind('\n', at);
        lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
        // A match on a line that does not begin with 20 is passed over, and the search goes on one
        // character further.
        if (log.compare(lineStart, 2, "20") == 0) return at;
    }
    return std::string::npos;
}

std::string readText(const std::string& path) { return Sandbox::readFile(path); }

// A line "started 4711" yields 4711 for the word started and nothing for stopped. A second word
// that is no number puts the stream into its failed state and ends the reading there.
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
    // Created here because the sandbox folder gains only search permission, which does not let the
    // run's user create a file in it.
    Sandbox::writeFile(resultPath, "");
    fs::permissions(sandbox.path(), fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
    std::vector<std::string> paths{resultPath, sandbox.home()};
    // Links are handed over as links: the iterator does not enter linked folders, and lchown
    // changes the link rather than its target.
    for (auto& e : fs::recursive_directory_iterator(sandbox.home())) paths.push_back(e.path().string());
    for (const auto& p : paths)
        if (::lchown(p.c_str(), uid, uid) != 0) ADD_FAILURE() << "cannot hand over " << p;
}

}  // namespace

// The sandbox must already hold the root and the package. If no child is started, only failure is
// filled: ended stays false and exitStatus -1.
Outcome runScenario(const Sandbox& sandbox, const Scenario& scenario, std::chrono::seconds deadline) {
    const std::string resultPath = sandbox.path() + "/result.txt";
    const std::string logPath = sandbox.path() + "/run.log";
    // The child opens both files for appending, so records of an earlier run in the same sandbox
    // would otherwise be read as this one's.
    std::remove(resultPath.c_str());
    std::remove(logPath.c_str());
    std::fflush(nullptr);  // nothing buffered twice
    if (scenario.uid >= 0) handOver(sandbox, resultPath, static_cast<uid_t>(scenario.uid));

    Outcome outcome;
    if (const int threads = testsupport::otherThreads(); threads > 0) {
        outcome.failure = "not forked: " + std::to_string(threads) + " other threads run in this process";
        return outcome;
    }
    pid_t pid = fork();
    if (pid == 0) runInChild(scenario, resultPath, logPath);
    if (pid < 0) {
        outcome.failure = "fork failed";
        return outcome;
    }
    int raw = 0;
    auto end = std::chrono::steady_clock::now() + deadline;
    // WNOHANG makes waitpid return at once while the child runs, so the loop can notice the
    // deadline. After the kill a blocking waitpid collects the child, so that no zombie stays;
    // ended remains false.
    for (;;) {
        pid_t r = waitpid(pid, &raw, WNOHANG);
        if (r == pid) {
            outcome.ended = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= end) {
            ::kill(pid, SIGKILL);
            waitpid(pid, &raw, 0);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    // An exit with 42 gives 42, an end by SIGSEGV (signal 11) gives 139. A run killed at the
    // deadline keeps -1.
    if (outcome.ended) outcome.exitStatus = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    // Read only once the child is gone, so that no record is still being written. A killed run
    // still delivers the phases it had finished.
    outcome.phases = readPhases(resultPath, &outcome.failure, &outcome.statusTexts);
    outcome.log = readText(logPath);
    // The run's process writes a sanitizer's findings into its log, not into ours.
    for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer",
                               "runtime error:"})
        if (outcome.log.find(report) != std::string::npos) ADD_FAILURE() << "the run reported: " << report << "\n"
                                                                         << outcome.log;
    return outcome;
}

std::string temporaryFile(const Sandbox& sandbox) { return sandbox.home() + "/Downloads/CVInst/Lumidesk.tmp"; }
std::string packageFile(const Sandbox& sandbox) { return sandbox.home() + "/Downloads/CVInst/Lumidesk.pkg"; }

bool hasLogLine(const std::string& log, const std::string& text, bool prefixOnly) {
    return findLogLine(log, text, prefixOnly) != std::string::npos;
}

// Two positions from the same log can be compared to check the order of its lines; check for npos
// first, which is larger than any position.
size_t logLinePosition(const std::string& log, const std::string& text, bool prefixOnly) {
    return findLogLine(log, text, prefixOnly);
}

// The result of the wait is not looked at: at the deadline the caller gets what is there and its
// own comparison shows the shortfall. With both minimums 0 the wait ends at once, and the pause
// after it is what lets unexpected reports show.
Statistics statistics(const Sandbox& sandbox, size_t minCodes, int minSubmits) {
    auto read = [&] {
        Statistics s;
        for (const auto& line : testsupport::statisticsLines(sandbox.home())) {
            // A line "14 203" yields the code 203, while only the bare line "13" counts as a
            // submit.
            if (line.rfind("14 ", 0) == 0) s.codes.push_back(line.substr(3));
            if (line == "13") ++s.submits;
        }
        return s;
    };
    testsupport::waitFor(
        [&] {
            Statistics s = read();
            return s.codes.size() >= minCodes && s.submits >= minSubmits;
        },
        testsupport::kProcessDeadline);
    std::this_thread::sleep_for(300ms);  // a stray report would show by now
    return read();
}

// Call it once per tool: a second call would rename the first script over the real tool. The path
// stands in single quotes in the script, so it must not contain one. The body passes "$@" on
// itself where the real tool is to get the arguments.
void replaceTool(const Sandbox& sandbox, const std::string& toolPath, const std::string& body) {
    const std::string tool = sandbox.root() + toolPath;
    const std::string real = tool + ".replaced";
    fs::rename(tool, real);
    Sandbox::writeFile(tool, "#!/bin/sh\nREAL='" + real + "'\n" + body + "\n");
    fs::permissions(tool, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

std::vector<int> productsStarted(const Sandbox& sandbox) { return productLines(sandbox, "started"); }
std::vector<int> productsStopped(const Sandbox& sandbox) { return productLines(sandbox, "stopped"); }

// For a process that has ended the exe link cannot be read, so the path stays empty and the answer
// is false.
bool productRunsFromRoot(const Sandbox& sandbox, int pid) {
    std::error_code ec;
    std::string exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
    // The kernel reports exe with links resolved, so the root is resolved too. The closing slash
    // keeps a root named /tmp/a from matching a program under /tmp/ab.
    std::string root = fs::canonical(sandbox.root(), ec).string() + "/";
    std::string comm = readText("/proc/" + std::to_string(pid) + "/comm");
    return exe.rfind(root, 0) == 0 && comm == "Lumidesk\n";
}

// Without a killall in the root, as when a test ended before building one, there is nothing to
// run. The result is ignored, so it does not matter here whether a product was still running.
void stopProducts(const Sandbox& sandbox) {
    const std::string killall = sandbox.root() + "/usr/bin/killall";
    if (Sandbox::exists(killall)) testsupport::sim::run({killall, "Lumidesk"}, testsupport::kProcessDeadline);
}

}  // namespace installflow
