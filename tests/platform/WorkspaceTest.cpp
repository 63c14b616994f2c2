#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>

#include "platform/Alert.h"
#include "platform/Workspace.h"
#include "platform/headless/Headless.h"
#include "tests/support/Sandbox.h"

using namespace std::chrono_literals;

namespace {
pid_t parentOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    char state;
    // Stays -1 if the line breaks off before the parent's number.
    int ppid = -1;
    sscanf(stat.c_str() + close + 2, "%c %d", &state, &ppid);
    return ppid;
}
}  // namespace

TEST(WorkspaceTest, ALaunchedApplicationIsNeverOurChild) {
    testsupport::Sandbox sandbox;
    std::string exe = sandbox.root() + "/Applications/Demo.app/Contents/MacOS/Demo";
    // exec puts sleep in the shell's place under the same pid, so the SIGKILL below ends the sleep
    // itself and leaves no orphan.
    testsupport::Sandbox::writeFile(exe, "#!/bin/sh\nexec sleep 30\n");
    chmod(exe.c_str(), 0755);

    platform::Error error;
    auto app = platform::Workspace::sharedWorkspace().launchApplicationAtURL("/Applications/Demo.app", &error);
    ASSERT_TRUE(app) << error.description;
    pid_t pid = app->processIdentifier();
    // Checked from both sides: /proc names another parent, and waitpid gives -1 because this
    // process has no children at all. A child still running would give 0.
    EXPECT_NE(parentOf(pid), getpid());
    // Nothing for a wait on our own children.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    kill(pid, SIGKILL);
}

TEST(WorkspaceTest, ABundleThatCannotBeLaunchedGivesAnError) {
    testsupport::Sandbox sandbox;
    // This bundle's folder exists but holds no executable, unlike Missing.app, which has no
    // folder.
    testsupport::Sandbox::writeFile(sandbox.root() + "/Applications/NoExe.app/Contents/Info.plist", "");
    struct Case {
        const char* bundle;
    } cases[] = {{"/Applications/Missing.app"}, {"/Applications/NoExe.app"}};
    for (const auto& c : cases) {
        platform::Error error;
        EXPECT_FALSE(platform::Workspace::sharedWorkspace().launchApplicationAtURL(c.bundle, &error)) << c.bundle;
        EXPECT_NE(error.code, 0);
        EXPECT_FALSE(error.description.empty());
    }
}

TEST(HeadlessAlertTest, AnswersComeFromTheScriptAndEveryAlertIsRecorded) {
    platform::headless::scriptAlertAnswers({1001});
    platform::Alert alert;
    alert.setMessageText("安装向导");
    alert.addButtonWithTitle("确定");
    alert.addButtonWithTitle("取消");
    alert.setInformativeText("是否保留已安装游戏和应用");
    EXPECT_EQ(alert.runModal(), 1001);
    EXPECT_EQ(alert.runModal(), 0);  // nothing scripted: ended without an answer
    // Both runs are recorded, the unanswered one too. The exact counts here and for opened URLs
    // need records that start out empty.
    auto shown = platform::headless::alertsShown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].message, "安装向导");
    EXPECT_EQ(shown[0].buttons, (std::vector<std::string>{"确定", "取消"}));
    EXPECT_EQ(shown[0].informative, "是否保留已安装游戏和应用");

    EXPECT_TRUE(platform::Workspace::sharedWorkspace().openURL("https://127.0.0.1/x"));
    ASSERT_EQ(platform::headless::workspaceOpened().size(), 1u);
    EXPECT_EQ(platform::headless::workspaceOpened()[0].kind, "url");
}
