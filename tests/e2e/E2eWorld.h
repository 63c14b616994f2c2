// One end-to-end run: the end-to-end bundle as a separate process in a real window
// under Xvfb, against a simulated system root, a signed package and a real download
// server, driven only the way a user drives it (clicks and keys through xdotool) and
// judged by what a user or administrator sees (screenshots, log files, files on disk,
// processes, the exit status). Everything it starts it stops.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/Deadlines.h"
#include "tests/support/SandboxedTest.h"
#include "tests/support/XServer.h"

namespace e2e {

// Window coordinates (origin top left) of the 640x400 window's buttons.
struct Point {
    int x, y;
};
constexpr Point kStartButton{320, 192};
// stop, continue, continue-install and retry-download share one place.
constexpr Point kLowerButton{320, 346};

enum class DriverLoads { AtInstallation, OnlyOnRestart };

class World {
public:
    // On the test's sandbox (its home is the downloader's); caseName names the folder of
    // the run's screenshots.
    World(testsupport::Sandbox& sandbox, std::string caseName);
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // --- the machine and the servers
    // extra: further options of lumidesk-make-root ("--with-installed-app").
    void layOutRoot(const std::string& systemVersion, const std::string& driverPolicy = "",
                    const std::vector<std::string>& extra = {});
    // A signed package (made once per test process); its folder holds only it.
    static std::string package(DriverLoads driver);
    void writeChannel(const std::string& text);
    // lumidesk-package-server on the bundle's port, serving the package's folder.
    bool startPackageServer(const std::string& packagePath, long long throttle = 0);
    // nginx on the bundle's port, serving the package under /soft/.
    bool startNginx(const std::string& packagePath);
    std::string serverLog() const;

    // --- the downloader
    // unprivilegedUid: run it as that user (its home is handed over to it first).
    bool launch(int unprivilegedUid = -1);
    // A later start of the same bundle by the same user, while this one runs.
    std::unique_ptr<testsupport::ChildProcess> launchAgain() const;
    void minimizeMainWindow();
    const std::string& mainWindow() const { return mainWindow_; }
    // Whether the main window is mapped and holds the focus.
    bool mainWindowInFront() const;
    void click(Point p);
    // Clicks the welcome screen's start button until the downloader notes the click.
    bool clickStart();
    // Windows with the downloader's title other than the main window (its dialogs).
    std::vector<std::string> dialogs() const;
    // A dialog other than except (a dialog that has since been answered).
    std::string waitForDialog(std::chrono::milliseconds deadline, const std::string& except = "") const;
    bool waitForNoDialog(std::chrono::milliseconds deadline) const;
    // Clicks a dialog's window at a distance from its lower right corner.
    bool clickFromLowerRight(const std::string& window, int fromRight, int fromBottom);
    // Gives the window the focus and presses the key there, as a user at the keyboard.
    void pressKey(const std::string& window, const std::string& key);
    void type(const std::string& window, const std::string& text);
    void closeMainWindow();
    // Whether the window manager still lists the main window (a hidden one it does not).
    bool mainWindowListed() const;
    // SIGTERM, as a session that ends sends it.
    void terminate();
    void screenshot(const std::string& step);
    // The main window's own picture (640x400, top-left origin), kept like a screenshot;
    // returns where, or empty when there is none.
    std::string windowShot(const std::string& step);
    // The colour at x, y of a picture file, as "srgb(r,g,b)"; empty when unreadable.
    std::string pixelAt(const std::string& png, int x, int y) const;
    bool waitForExit(std::chrono::milliseconds deadline);
    int exitStatus() const;
    bool running();

    // --- what can be seen afterwards
    const std::string& home() const { return home_; }
    std::string root() const;
    std::string temporaryFile() const { return home_ + "/Downloads/CVInst/Lumidesk.tmp"; }
    std::string packageFile() const { return home_ + "/Downloads/CVInst/Lumidesk.pkg"; }
    std::string launchLogPath() const;  // $HOME/Documents/LOG-*.txt, empty while there is none
    // The log file's contents; without a log file (the downloader said why) its output.
    std::string launchLog() const;
    bool withoutLogFile() const;
    bool waitForLog(const std::string& text, std::chrono::milliseconds deadline) const;
    size_t countInLog(const std::string& text) const;
    // The statistics tool's record: "814", ... for events, "13" for a submit.
    std::vector<std::string> statistics() const;
    // The record once it holds at least this many event codes and submits: each report
    // is a tool process of its own and may land after the ones started later.
    std::vector<std::string> settledStatistics(size_t events, size_t submits) const;
    bool waitForStatistic(const std::string& code, std::chrono::milliseconds deadline) const;
    // The product's own log; the pid of the product it says started, or -1.
    std::string productLog() const;
    int waitForProduct(std::chrono::milliseconds deadline) const;
    void stopProduct();
    // What the stand-in browser was asked to open, one address a line.
    std::string openedAddresses() const;
    std::string diagnostics() const;

    static long long fileSize(const std::string& path);
    // Bytes a second for about four seconds of the whole package: long enough to act in the middle.
    static long long slowThrottle(const std::string& package);

private:
    bool startServer(const std::vector<std::string>& argv);

    testsupport::Sandbox& sandbox_;
    std::string caseName_;
    std::string home_;
    std::string artifacts_;
    int shots_ = 0;
    testsupport::XServer x_;
    std::unique_ptr<testsupport::ChildProcess> server_;
    std::string serverDir_;
    std::unique_ptr<testsupport::ChildProcess> app_;
    std::string mainWindow_;
    std::vector<int> products_;
};

bool sameContents(const std::string& a, const std::string& b);

// The road's good end: status 0, the installed product running, the downloaded package
// identical to the served one, and the statistics submitted.
void expectProductLaunched(World& world, const std::string& servedPackage);
// The record once it settled: exactly these events in this order, and one submit.
void expectRecord(const World& world, const std::vector<std::string>& events);
// A moment for statistics tools that were started but have not yet written.
void settle();

}  // namespace e2e
