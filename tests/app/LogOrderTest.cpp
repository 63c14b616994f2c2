// The log file keeps the order of events as they happen: the size probe's response
// header (libcurl writes it to standard output) and the log lines around it (standard
// error) are in the file at once, in order, and still there when the process is killed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "app/AppDelegate.h"
#include "platform/Log.h"
#include "sim/package_server/PackageServer.h"
#include "tests/support/Sandbox.h"
#include "transfer/CurlGlobal.h"
#include "transfer/CurlWrapper.h"

TEST(LogOrderTest, TheProbesHeaderIsInTheLogBetweenTheLinesAroundItAndSurvivesAKill) {
    testsupport::Sandbox sandbox;
    testsupport::Sandbox::writeFile(sandbox.path() + "/soft/Lumidesk.pkg", std::string(5000, 'p'));
    std::fflush(nullptr);
    // Forked before any thread: the server and libcurl start in the child.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        AppDelegate delegate;
        delegate.applicationDidFinishLaunching();
        curlGlobalInit();
        PackageServer server(sandbox.path() + "/soft");
        if (!server.start()) _exit(3);
        platform::log("before the probe");
        CurlWrapper::SyncHead(server.baseUrl() + "/soft/Lumidesk.pkg");
        platform::log("after the probe");
        std::puts("a tool's output line");  // as the installation prints the tools' output
        platform::log("after the tool");
        ::raise(SIGKILL);  // nothing is flushed at exit
        _exit(4);
    }
    int status = 0;
    ASSERT_TRUE(testsupport::waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(30)));
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended otherwise: " << status;

    std::vector<std::filesystem::path> files;
    for (auto& e : std::filesystem::directory_iterator(sandbox.home() + "/Documents")) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    const std::string log = testsupport::Sandbox::readFile(files[0]);
    const size_t before = log.find("before the probe"), header = log.find("HTTP/1.1 200"),
                 length = log.find("Content-Length: 5000"), after = log.find("after the probe"),
                 tool = log.find("a tool's output line\n"), afterTool = log.find("after the tool");
    ASSERT_NE(before, std::string::npos) << log;
    ASSERT_NE(header, std::string::npos) << "the header never reached the log:\n" << log;
    ASSERT_NE(length, std::string::npos) << log;
    ASSERT_NE(after, std::string::npos) << log;
    ASSERT_NE(tool, std::string::npos) << "the tool's output never reached the log:\n" << log;
    EXPECT_LT(before, header) << log;
    EXPECT_LT(length, after) << log;
    EXPECT_LT(after, tool) << log;
    EXPECT_LT(tool, afterTool) << log;
}
