// Runs an installation run as a separate process, the way the downloader runs it: a
// headless main thread with the download screen, downloadFinished on a worker as the
// completion event calls it, and then any clicks on the continue-install button. A
// successful run ends that process with status 0, so the process writes what a user
// would see after each phase into a result file before going on.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/Sandbox.h"

namespace installflow {

struct Alert {
    std::string message, informative;
    std::vector<std::string> buttons;
    int answer = 0;
};
struct Opened {
    std::string kind, target;
};
struct Tool {
    std::string path;
    std::vector<std::string> arguments;
};

// What the user (and an administrator looking on) sees once a phase has settled. The
// alerts, opens and tools are those of the whole process so far.
struct Observation {
    std::string status, speed;
    std::vector<std::string> visibleButtons;  // of the four buttons, in screen order
    bool alreadyInstallPkg = false, retryInstallVbox = false, coverInstallAnswer = false;
    std::vector<Alert> alerts;
    std::vector<Opened> opened;
    std::vector<Tool> tools;    // every privileged run but the staging ones
    std::vector<Tool> staging;  // the runs that make or remove the package's staged copy
};

struct Scenario {
    // Runs the downloader as this uid (not root) instead of as the test's user: the run's
    // process drops to it before anything else, its home is handed over to it first.
    int uid = -1;
    // In the run's process, before downloadFinished: scripts for the platform services.
    std::function<void()> beforeRun;
    // One entry per click on the continue-install button after the previous phase; each
    // runs (scripting again) right before its click.
    std::vector<std::function<void()>> beforeClicks;
};

struct Outcome {
    bool ended = false;    // false: killed at the deadline
    int exitStatus = -1;   // 0: the product was launched; 42: every phase settled
    std::vector<Observation> phases;
    std::vector<std::string> statusTexts;  // every text the status line took, in order, repeats once
    std::string log;       // the process's standard error and output
    std::string failure;   // what went wrong inside the process, if anything
};

constexpr int kSettledStatus = 42;

// The package for the run lies at $HOME/Downloads/CVInst/Lumidesk.tmp already.
Outcome runScenario(const testsupport::Sandbox& sandbox, const Scenario& scenario,
                    std::chrono::seconds deadline = std::chrono::seconds(120));

// The package file the transfer leaves behind.
std::string temporaryFile(const testsupport::Sandbox& sandbox);
std::string packageFile(const testsupport::Sandbox& sandbox);

// A log line of ours: the text right after the log call's prefix, up to the line end
// (or, with prefixOnly, only its start).
bool hasLogLine(const std::string& log, const std::string& text, bool prefixOnly = false);
size_t logLinePosition(const std::string& log, const std::string& text, bool prefixOnly = false);

// The statistics tool's record: the codes of the "14 <code>" lines in order, and how
// many "13" lines. Waits until at least minCodes codes and minSubmits submits are there
// (with a deadline), then a little more so that stray reports would show.
struct Statistics {
    std::vector<std::string> codes;
    int submits = 0;
};
Statistics statistics(const testsupport::Sandbox& sandbox, size_t minCodes, int minSubmits);

// Replaces a tool of the root by a shell script; "$REAL" in the body runs the tool it
// replaced with the same arguments.
void replaceTool(const testsupport::Sandbox& sandbox, const std::string& toolPath, const std::string& body);

// Product processes noted in $HOME/Library/Logs/Lumidesk.log.
std::vector<int> productsStarted(const testsupport::Sandbox& sandbox);
std::vector<int> productsStopped(const testsupport::Sandbox& sandbox);
// Whether pid is a running product whose program lies in the root.
bool productRunsFromRoot(const testsupport::Sandbox& sandbox, int pid);
// Stops every product of this root (the root's own killall reaches only those).
void stopProducts(const testsupport::Sandbox& sandbox);

}  // namespace installflow
