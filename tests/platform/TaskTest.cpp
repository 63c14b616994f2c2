/*
 * Runs real programs through platform::Task and checks their output, exit status, launch errors
 * and reaping. The tests configure a Task, launch it and, where the status matters, call
 * waitUntilExit() before reading it. Helpers drain a pipe and count zombies in /proc.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/Task.h"
#include "tests/support/Sandbox.h"

using namespace std::chrono_literals;

namespace {
// Zombie children of this process, from /proc.
int zombieChildren() {
    int count = 0;
    DIR* d = opendir("/proc");
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
        std::string stat;
        std::getline(in, stat);
        // The command name stands in parentheses and may itself hold spaces or ')', so parsing
        // starts after the last one: "42 (a) b) Z 7" gives state Z, parent 7. A process gone since
        // readdir leaves an empty line and is skipped.
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state;
        int ppid;
        if (sscanf(stat.c_str() + close + 2, "%c %d", &state, &ppid) == 2 && state == 'Z' && ppid == getpid()) ++count;
    }
    closedir(d);
    return count;
}

std::string readAll(platform::Pipe& p) {
    std::string out;
    char buf[1024];
    while (size_t n = p.read(buf, sizeof buf)) out.append(buf, n);
    return out;
}
}  // namespace

TEST(TaskTest, ArgumentsReachTheChildVerbatimWithoutAShell) {
    auto out = std::make_shared<platform::Pipe>();
    platform::Task task;
    task.setLaunchPath("/usr/bin/printf");
    task.setArguments({"[%s]", "a b", "; echo injected", "$HOME", "中文"});
    task.setStandardOutput(out);
    ASSERT_TRUE(task.launch());
    // Drained before the wait, because a child blocked on a full pipe would not exit. printf
    // reuses its format for each further argument, hence four bracket pairs.
    EXPECT_EQ(readAll(*out), "[a b][; echo injected][$HOME][中文]");
    task.waitUntilExit();
    EXPECT_EQ(task.terminationStatus(), 0);
}

TEST(TaskTest, AProgramThatCannotStartGivesAnError) {
    platform::Task task;
    task.setLaunchPath("/nonexistent/tool");
    platform::Error error;
    EXPECT_FALSE(task.launch(&error));
    EXPECT_EQ(error.code, ENOENT);
    EXPECT_FALSE(error.description.empty());
}

TEST(TaskTest, ChildrenThatNobodyWaitsForDoNotStayZombies) {
    for (int i = 0; i < 5; ++i) {
        platform::Task task;
        task.setLaunchPath("/bin/true");
        ASSERT_TRUE(task.launch());
    }  // let go without waiting
    EXPECT_TRUE(testsupport::waitFor([] { return zombieChildren() == 0; }, testsupport::kProcessDeadline));
}

TEST(TaskTest, ALaunchPathWithDotDotAfterAFileNamesTheFolderOfThatFile) {
    testsupport::Sandbox sandbox;
    std::string tool = sandbox.path() + "/tool";
    testsupport::Sandbox::writeFile(tool, "#!/bin/sh\nexit 3\n");
    chmod(tool.c_str(), 0755);
    // exe is a plain file, so the kernel would refuse exe/../tool with ENOTDIR; the path has to be
    // reduced as text before the program is started.
    testsupport::Sandbox::writeFile(sandbox.path() + "/exe", "");
    platform::Task task;
    task.setLaunchPath(sandbox.path() + "/exe/../tool");
    ASSERT_TRUE(task.launch());
    task.waitUntilExit();
    EXPECT_EQ(task.terminationStatus(), 3);
}
