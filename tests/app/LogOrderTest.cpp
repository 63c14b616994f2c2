// The log file keeps the order of events as they happen: the size probe's response
// header (libcurl writes it to standard output) and the log lines around it (standard
// error) are in the file at once, in order, and still there when the process is killed.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "app/AppDelegate.h"
#include "platform/Log.h"
#include "sim/package_server/PackageServer.h"
#include "tests/support/ForkedChild.h"
#include "tests/support/SandboxedTest.h"
#include "transfer/CurlGlobal.h"
#include "transfer/CurlWrapper.h"

using LogOrderTest = testsupport::SandboxedTest;

TEST_F(LogOrderTest, TheProbesHeaderIsInTheLogBetweenTheLinesAroundItAndSurvivesAKill) {
    testsupport::Sandbox::writeFile(sandbox_.packageFolder() + "/Lumidesk.pkg", std::string(5000, 'p'));
    // Forked before any thread: the server and libcurl start in the child, with the
    // buffering the launch gives its streams.
    testsupport::ForkedChild child(
        [&] {
            AppDelegate delegate;
            delegate.applicationDidFinishLaunching();
            curlGlobalInit();
            sandbox_.startServer();
            platform::log("before the probe");
            CurlWrapper::SyncHead(sandbox_.server().baseUrl() + "/soft/Lumidesk.pkg");
            platform::log("after the probe");
            std::puts("a tool's output line");  // as the installation prints the tools' output
            platform::log("after the tool");
            ::raise(SIGKILL);  // nothing is flushed at exit
            _exit(4);
        },
        testsupport::ForkedChild::Stdout::AsTheBodySetsIt);
    ASSERT_TRUE(child.finish(std::chrono::seconds(30))) << child.output();
    ASSERT_EQ(child.exitStatus(), 128 + SIGKILL) << "the child ended otherwise\n" << child.output();

    std::vector<std::filesystem::path> files;
    for (auto& e : std::filesystem::directory_iterator(sandbox_.home() + "/Documents")) files.push_back(e.path());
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
