// The other stand-in tools of the simulated root: kextstat, rm, mkdir, cp, chmod, killall, and the
// product's driver start-up script.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <ostream>

#include <filesystem>

#include "tests/support/CaseName.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Sandbox.h"
#include "tests/support/SimSystem.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::Sandbox;
namespace sim = testsupport::sim;
namespace fs = std::filesystem;

const char* const kDriver = "com.corvane.emu.kext.VBoxDrv";
// A path inside the simulated root, so box_.root() goes in front. Its space needs no quoting
// because sim::run takes the arguments as separate strings.
const char* const kScript = "/Library/Application Support/CorvaneEmu/VirtualBoxStartup.sh";

// The script's failure is read from its output: all three words must be there together. The cases
// use the answer both ways, so a successful restart must not show them all.
bool containsAllThree(const std::string& output) {
    return output.find("Error") != std::string::npos && output.find("VBoxDrv") != std::string::npos &&
           output.find("VirtualBox") != std::string::npos;
}

class SimTools : public testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "the installer runs as root";
    }
    // A root with the package installed.
    void installProduct(const std::string& packageDriver, const std::vector<std::string>& rootOptions = {}) {
        // The root has to come first: the installer that is run below lies in it, and the anchor
        // it needs for the package's signature is laid out with it.
        sim::makeRoot(box_.root(), "10.13.6", sim::signingSet().expected, rootOptions);
        std::string package = box_.path() + "/Lumidesk.pkg";
        sim::makePackage(package, sim::signingSet().expected, packageDriver);
        sim::Run r = sim::run({box_.root() + "/usr/sbin/installer", "-pkg", package, "-target", "/"});
        ASSERT_EQ(r.status, 0) << r.output;
    }
    sim::Run kextstat(const std::string& id = kDriver) {
        return sim::run({box_.root() + "/usr/sbin/kextstat", "-b", id});
    }
    Sandbox box_;
};

TEST_F(SimTools, KextstatNamesTheDriverOnlyWhenItIsLoaded) {
    sim::makeRoot(box_.root(), "10.13.6", "");
    sim::Run before = kextstat();
    // Status 0 although the driver is not there: a caller has to look for its name in the output.
    EXPECT_EQ(before.status, 0);
    EXPECT_EQ(before.output,
              "Index Refs Address            Size       Wired      Name (Version) UUID <Linked Against>\n");

    installProduct("yes");
    sim::Run loaded = kextstat();
    EXPECT_EQ(loaded.output.rfind("Index Refs Address", 0), 0u);
    EXPECT_NE(loaded.output.find(std::string(kDriver) + " (5.2.44)"), std::string::npos) << loaded.output;
    // Asked for another driver, it lists only the header.
    EXPECT_EQ(kextstat("com.example.other").output.find(kDriver), std::string::npos);
}

struct DriverCase {
    const char* name;
    const char* packageDriver;  // what the package was built with
    const char* rootPolicy;     // the machine's own policy, or ""
    bool loadedAfterInstall;
    // The outcome of the restart also tells whether the driver is loaded afterwards: loaded
    // exactly when the restart did not fail.
    bool restartFails;
    friend std::ostream& operator<<(std::ostream& os, const DriverCase& c) { return os << c.name; }
};

class DriverStartup : public SimTools, public testing::WithParamInterface<DriverCase> {};

TEST_P(DriverStartup, RestartLoadsOrFailsAsTheSystemWasMade) {
    const DriverCase& c = GetParam();
    std::vector<std::string> rootOptions;
    // An empty policy leaves the option out, so the package's own choice stands.
    if (*c.rootPolicy) rootOptions = {"--driver-loads", c.rootPolicy};
    installProduct(c.packageDriver, rootOptions);
    EXPECT_EQ(sim::driverLoaded(box_.root()), c.loadedAfterInstall);
    EXPECT_EQ(kextstat().output.find(kDriver) != std::string::npos, c.loadedAfterInstall);

    sim::Run restart = sim::run({box_.root() + kScript, "restart"});
    ASSERT_TRUE(restart.exited);
    EXPECT_EQ(containsAllThree(restart.output), c.restartFails) << restart.output;
    EXPECT_EQ(sim::driverLoaded(box_.root()), !c.restartFails);
    EXPECT_EQ(kextstat().output.find(kDriver) != std::string::npos, !c.restartFails);
}

// The package's choice is what the root follows unless it has a policy: yes loads at installation,
// no waits for a restart, fails never loads. With yes in the package and fails in the root, the
// root wins and the driver stays out.
INSTANTIATE_TEST_SUITE_P(Drivers, DriverStartup,
                         testing::Values(DriverCase{"LoadsAtInstallation", "yes", "", true, false},
                                         DriverCase{"LoadsOnlyOnRestart", "no", "", false, false},
                                         DriverCase{"NeverLoads", "fails", "", false, true},
                                         DriverCase{"MachinePolicyOverridesThePackage", "yes", "fails", false, true},
                                         DriverCase{"MachineLoadsOnlyOnRestart", "yes", "no", false, false}),
                         testsupport::caseName);

TEST_F(SimTools, StartupScriptWithoutTheDriverFails) {
    installProduct("yes");
    // The installation had already loaded the driver. With its files gone the restart must fail
    // and also leave it unloaded, not report the old state.
    fs::remove_all(box_.root() + "/Library/Extensions/VBoxDrv.kext");
    sim::Run restart = sim::run({box_.root() + kScript, "restart"});
    EXPECT_TRUE(containsAllThree(restart.output)) << restart.output;
    EXPECT_FALSE(sim::driverLoaded(box_.root()));
}

TEST_F(SimTools, RmRemovesInsideTheRootAndRefusesEverythingElse) {
    sim::makeRoot(box_.root(), "10.13.6", "", {"--with-installed-app"});
    const std::string outside = box_.path() + "/outside";
    Sandbox::writeFile(outside + "/keep", "precious");
    // A link inside the root that leads out of it: a path through it looks right as text, and only
    // resolving it shows where it ends.
    fs::create_symlink(outside, box_.root() + "/Applications/escape");
    const std::string rm = box_.root() + "/bin/rm";

    struct Case {
        const char* operand;
        bool refused;
    };
    const Case refused[] = {
        {"/Applications/../../outside", true},  // lexically out of the root
        {"/Applications/escape/keep", true},    // through a link that leads out
        {"/Applications/escape/", true},        // the link's target folder
        {"", true},                             // nothing
        {"/", true},                            // not a system path: the real root
        {"/Applications", false},               // checked below on its own
    };
    for (const auto& c : refused) {
        // The entry marked false is skipped here; the folder it names must survive until the
        // checks below, which look for it after the application is removed.
        if (!c.refused) continue;
        // The outside folder's path is known only at run time, so the empty operand stands for it.
        std::string operand = *c.operand ? c.operand : outside;
        sim::Run r = sim::run({rm, "-rf", operand});
        EXPECT_NE(r.status, 0) << operand;
        // -f silences a missing path but not a refusal, so the message must appear in spite of it.
        EXPECT_NE(r.output.find("Operation not permitted"), std::string::npos) << operand << ": " << r.output;
    }
    EXPECT_EQ(Sandbox::readFile(outside + "/keep"), "precious");

    // The link itself goes, not what it points at.
    sim::Run link = sim::run({rm, "-rf", "/Applications/escape"});
    // Without the slash at the end the operand is the link, which lies in the root and may go;
    // with it, as in the refused list, it is the folder behind.
    EXPECT_EQ(link.status, 0) << link.output;
    EXPECT_FALSE(Sandbox::exists(box_.root() + "/Applications/escape"));
    EXPECT_EQ(Sandbox::readFile(outside + "/keep"), "precious");

    sim::Run app = sim::run({rm, "-rf", "/Applications/Lumidesk.app"});
    EXPECT_EQ(app.status, 0) << app.output;
    EXPECT_EQ(app.output, "");
    EXPECT_FALSE(Sandbox::exists(box_.root() + "/Applications/Lumidesk.app"));
    EXPECT_TRUE(fs::is_directory(box_.root() + "/Applications"));

    // Like rm: a missing path is an error without -f and nothing with it.
    EXPECT_NE(sim::run({rm, "-r", "/Applications/Lumidesk.app"}).status, 0);
    EXPECT_EQ(sim::run({rm, "-rf", "/Applications/Lumidesk.app"}).status, 0);
}

// The staging tools: mkdir, cp and chmod work inside the root only, and never through a link.
TEST_F(SimTools, MkdirCpAndChmodStayInsideTheRoot) {
    sim::makeRoot(box_.root(), "10.13.6", "");
    const std::string mkdir = box_.root() + "/bin/mkdir", cp = box_.root() + "/bin/cp";
    const std::string outside = box_.path() + "/outside";
    Sandbox::writeFile(outside + "/keep", "precious");
    Sandbox::writeFile(box_.path() + "/source.pkg", "package");
    // Taken before the tools run, so that a chmod that followed the link shows up at the end.
    const fs::perms keepMode = fs::status(outside + "/keep").permissions();

    sim::Run made = sim::run({mkdir, "-p", "-m", "755", "/Library/Caches/staged"});
    EXPECT_EQ(made.status, 0) << made.output;
    EXPECT_TRUE(fs::is_directory(box_.root() + "/Library/Caches/staged"));
    EXPECT_EQ(fs::status(box_.root() + "/Library/Caches/staged").permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(sim::run({mkdir, "-p", "/Library/Caches/staged"}).status, 0) << "-p: an existing folder is fine";
    EXPECT_NE(sim::run({mkdir, "/Library/Caches/staged"}).status, 0);

    // Source and target are read differently: the source is a real path of the machine, outside
    // the root, while the target is placed below box_.root().
    sim::Run copied = sim::run({cp, box_.path() + "/source.pkg", "/Library/Caches/staged/Lumidesk.pkg"});
    EXPECT_EQ(copied.status, 0) << copied.output;
    EXPECT_EQ(Sandbox::readFile(box_.root() + "/Library/Caches/staged/Lumidesk.pkg"), "package");
    // From standard input, as the installation copies: here a file opened by the caller.
    sim::Run fromInput = sim::run({"/bin/sh", "-c", "exec \"$0\" /dev/stdin /Library/Caches/staged/input.pkg < \"$1\"",
                                   cp, box_.path() + "/source.pkg"});
    EXPECT_EQ(fromInput.status, 0) << fromInput.output;
    EXPECT_EQ(Sandbox::readFile(box_.root() + "/Library/Caches/staged/input.pkg"), "package");
    const std::string chmod = box_.root() + "/bin/chmod";
    EXPECT_EQ(sim::run({chmod, "600", "/Library/Caches/staged/input.pkg"}).status, 0);
    EXPECT_EQ(fs::status(box_.root() + "/Library/Caches/staged/input.pkg").permissions() & fs::perms::all,
              fs::perms(0600));

    fs::create_symlink(outside + "/keep", box_.root() + "/Library/Caches/staged/link.pkg");
    fs::create_symlink(outside, box_.root() + "/Library/escape");
    // Besides the paths that lead out, the list has two modes that must be refused, an empty one
    // for mkdir and rwx for chmod, although their paths are in order.
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{cp, box_.path() + "/source.pkg", "/Library/Caches/staged/link.pkg"},
          {cp, box_.path() + "/source.pkg", "/Library/escape/keep"},
          {cp, box_.path() + "/source.pkg", outside + "/keep"},
          {mkdir, "-p", "/Library/escape/made"},
          {mkdir, outside + "/made"},
          {mkdir, "-m", "", "/Library/Caches/nomode"},
          {chmod, "777", "/Library/Caches/staged/link.pkg"},
          {chmod, "777", outside + "/keep"},
          {chmod, "rwx", "/Library/Caches/staged/input.pkg"}}) {
        EXPECT_NE(sim::run(argv).status, 0) << argv.back();
    }
    EXPECT_EQ(Sandbox::readFile(outside + "/keep"), "precious");
    EXPECT_EQ(fs::status(outside + "/keep").permissions(), keepMode) << "changed through a link";
    EXPECT_FALSE(Sandbox::exists(outside + "/made"));
}

// The tool that sets the older application aside: a rename inside the root, into a
// folder like mv, and never out of the root or through a link that leads out.
TEST_F(SimTools, MvRenamesInsideTheRootOnly) {
    sim::makeRoot(box_.root(), "10.13.6", "", {"--with-installed-app"});
    const std::string mv = box_.root() + "/bin/mv";
    const std::string outside = box_.path() + "/outside";
    Sandbox::writeFile(outside + "/keep", "precious");
    fs::create_symlink(outside, box_.root() + "/Applications/escape");

    sim::Run aside = sim::run({mv, "/Applications/Lumidesk.app", "/Applications/.Lumidesk.app.previous"});
    EXPECT_EQ(aside.status, 0) << aside.output;
    EXPECT_FALSE(Sandbox::exists(box_.root() + "/Applications/Lumidesk.app"));
    EXPECT_TRUE(Sandbox::exists(box_.root() + "/Applications/.Lumidesk.app.previous/Contents/Info.plist"));

    // The target already exists as a folder, so the application moves into it under its own name
    // instead of taking its place.
    fs::create_directories(box_.root() + "/Library/Caches/into");
    EXPECT_EQ(sim::run({mv, "/Applications/.Lumidesk.app.previous", "/Library/Caches/into"}).status, 0);
    EXPECT_TRUE(Sandbox::exists(box_.root() + "/Library/Caches/into/.Lumidesk.app.previous/Contents/Info.plist"));

    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{mv, "/Library/Caches/into/.Lumidesk.app.previous", outside + "/app"},
          {mv, "/Library/Caches/into/.Lumidesk.app.previous", "/Applications/escape/app"},
          {mv, outside + "/keep", "/Applications/keep"},
          {mv, "/Applications/missing", "/Applications/other"},
          {mv, "/Applications/only-one"}}) {
        EXPECT_NE(sim::run(argv).status, 0) << argv.back();
    }
    EXPECT_EQ(Sandbox::readFile(outside + "/keep"), "precious");
    EXPECT_FALSE(Sandbox::exists(outside + "/app"));
    // The first two refused moves had this folder as their source; it must still be whole where it
    // was.
    EXPECT_TRUE(Sandbox::exists(box_.root() + "/Library/Caches/into/.Lumidesk.app.previous/Contents/Info.plist"));
}

// Laid out by the administrator, even one with a umask of 000, the root is like a real
// one: every folder, file and tool is the administrator's and nobody else can write it,
// and a tool runs only programs that lie inside the root.
TEST_F(SimTools, TheRootAndItsToolsBelongToTheAdministratorWhateverTheUmask) {
    // Child processes inherit the umask, so with 0 each mode shows as the tools asked for it, with
    // nothing masked by chance. The old one is put back for the rest of the process.
    const mode_t old = ::umask(0);
    sim::makeRoot(box_.root(), "10.15.1", sim::signingSet().expected, {"--with-installed-app"});
    ::umask(old);
    // The walk below starts with the entries inside the root, so the root folder itself is looked
    // at here.
    struct stat top {};
    ASSERT_EQ(::lstat(box_.root().c_str(), &top), 0);
    EXPECT_EQ(top.st_uid, 0u);
    EXPECT_EQ(top.st_mode & 022, 0u);
    size_t entries = 0;
    for (auto& e : fs::recursive_directory_iterator(box_.root())) {
        struct stat st {};
        ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
        ++entries;
        EXPECT_EQ(st.st_uid, 0u) << e.path();
        // 022 are the write bits of group and others: 0755 & 022 is 0, while 0775 & 022 is 020 and
        // fails. lstat does not follow links, and Linux gives a link mode 0777, so a link in the
        // tree would fail too.
        EXPECT_EQ(st.st_mode & 022, 0u) << e.path() << " can be written by others";
        if (e.path().parent_path().filename() == "bin" || e.path().parent_path().filename() == "sbin") {
            const std::string text = Sandbox::readFile(e.path());
            const size_t exec = text.find("exec '");
            ASSERT_NE(exec, std::string::npos) << e.path();
            // exec + 6 is the character after the six of the search text, where the program's path
            // begins. The slash after the root keeps a sibling such as root-other from passing as
            // inside it.
            EXPECT_EQ(text.compare(exec + 6, box_.root().size() + 1, box_.root() + "/"), 0) << text;
        }
    }
    // An empty or cut-short walk would pass the loop without a check.
    EXPECT_GT(entries, 20u);
}

// The staging tools under a umask of 000: a folder made with -m is never more open than
// asked, and a copy is its owner's alone while its bytes come in, then a plain 644 file.
TEST_F(SimTools, MkdirAndCpNeverOpenWhatTheyMakeToOthers) {
    sim::makeRoot(box_.root(), "10.15.1", "");
    // Set after the root is laid out, so that it touches the tools' runs only.
    const mode_t old = ::umask(0);
    sim::Run made = sim::run({box_.root() + "/bin/mkdir", "-m", "700", "/Library/Caches/staged"});
    EXPECT_EQ(made.status, 0) << made.output;
    EXPECT_EQ(fs::status(box_.root() + "/Library/Caches/staged").permissions() & fs::perms::all, fs::perms(0700));

    // The copy reads from a FIFO, so the test decides when the bytes come and can look at the
    // target while it is half done.
    const std::string fifo = box_.path() + "/input", target = box_.root() + "/Library/Caches/staged/Lumidesk.pkg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ChildProcess cp({"/bin/sh", "-c", "exec \"$0\" /dev/stdin /Library/Caches/staged/Lumidesk.pkg < \"$1\"",
                     box_.root() + "/bin/cp", fifo});
    // Opening a FIFO for writing waits for a reader, so the child has to be started first. Once
    // this returns, the child has already inherited the umask of 0, and the old one can come back.
    const int in = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ::umask(old);
    ASSERT_GE(in, 0);
    ASSERT_EQ(::write(in, "first half ", 11), 11);
    ASSERT_TRUE(testsupport::waitFor(
        [&] {
            std::error_code ec;
            // A target that is not there yet gives an error value and not 11, so the wait goes on
            // until the 11 bytes of the first half are in the file.
            return fs::file_size(target, ec) == 11;
        },
        10s))
        << "no copy under way";
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0600)) << "while the bytes come in";
    ASSERT_EQ(::write(in, "second half", 11), 11);
    ::close(in);
    // Closing the write end gave the copy its end of input; without that it would wait for more
    // and never exit.
    ASSERT_TRUE(cp.waitForExit(10s));
    EXPECT_EQ(cp.exitStatus(), 0) << cp.output();
    EXPECT_EQ(Sandbox::readFile(target), "first half second half");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0644));
}

// The lines "started <pid> ..." that the product wrote into its log.
bool productStarted(const std::string& home, pid_t pid) {
    // The space after the number is part of the search, so pid 123 does not match a line for 1234.
    return Sandbox::readFile(home + "/Library/Logs/Lumidesk.log").find("started " + std::to_string(pid) + " ") !=
           std::string::npos;
}

TEST_F(SimTools, KillallStopsExactlyTheProcessesNamedLumideskOfItsRoot) {
    sim::makeRoot(box_.root(), "10.13.6", "", {"--with-installed-app"});
    const std::string product = box_.root() + "/Applications/Lumidesk.app/Contents/MacOS/Lumidesk";
    // Decoys: other names in the root, and a Lumidesk of another root.
    const std::string helper = box_.root() + "/Applications/Helpers/LumideskHelper";
    const std::string lower = box_.root() + "/Applications/Helpers/lumidesk";
    const std::string elsewhere = box_.path() + "/other-root/Applications/Lumidesk.app/Contents/MacOS/Lumidesk";
    // The decoys are copies of the same program, so only the name, its case or the root tells them
    // apart from the real one.
    for (const auto& copy : {helper, lower, elsewhere}) {
        fs::create_directories(fs::path(copy).parent_path());
        fs::copy_file(product, copy);
    }

    ChildProcess lumidesk({product}), helperProcess({helper}), lowerProcess({lower}), otherProcess({elsewhere});
    // The processes share one log in the sandbox's home and are told apart by pid. Waiting for the
    // line makes sure each is up before killall looks.
    for (ChildProcess* p : {&lumidesk, &helperProcess, &lowerProcess, &otherProcess})
        ASSERT_TRUE(
            testsupport::waitFor([&] { return productStarted(box_.home(), p->pid()); }, testsupport::kProcessDeadline));

    sim::Run killall = sim::run({box_.root() + "/usr/bin/killall", "Lumidesk"});
    EXPECT_EQ(killall.status, 0) << killall.output;
    ASSERT_TRUE(lumidesk.waitForExit(testsupport::kProcessDeadline));
    EXPECT_EQ(lumidesk.exitStatus(), 0);  // it was asked to stop, and did
    EXPECT_NE(
        Sandbox::readFile(box_.home() + "/Library/Logs/Lumidesk.log").find("stopped " + std::to_string(lumidesk.pid())),
        std::string::npos);
    for (ChildProcess* p : {&helperProcess, &lowerProcess, &otherProcess}) EXPECT_TRUE(p->running());

    // The decoys are still running, so this also shows that none of them counts as a match.
    sim::Run again = sim::run({box_.root() + "/usr/bin/killall", "Lumidesk"});
    EXPECT_NE(again.status, 0);
    EXPECT_NE(again.output.find("No matching processes"), std::string::npos);
    // The decoys end with their ChildProcess.
}

}  // namespace
