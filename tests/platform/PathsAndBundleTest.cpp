/*
 * Checks how a system path is moved under the configured root and how a bundle's folder follows
 * from its executable's path. The root reaches the mapping through settings shared by the whole
 * process, so the first test must set them before it maps anything.
 */
#include <gtest/gtest.h>

#include "platform/Bundle.h"
#include "platform/Paths.h"
#include "platform/Settings.h"

TEST(PathsTest, OnlyTheSystemLocationsMoveUnderTheSystemRoot) {
    platform::Settings s = platform::builtInSettings();
    s.systemRoot = "/tmp/root";
    platform::setSettingsForTesting(s);
    // Prefixes count as whole components from the start of the path, so /ApplicationsX and
    // /home/u/Library stay. In /usr/bin the choice is by tool: killall moves, env does not.
    struct Case {
        const char* path;
        const char* mapped;
    } cases[] = {
        {"/Applications/Lumidesk.app", "/tmp/root/Applications/Lumidesk.app"},
        {"/Library/Application Support/CorvaneEmu/VirtualBoxStartup.sh",
         "/tmp/root/Library/Application Support/CorvaneEmu/VirtualBoxStartup.sh"},
        {"/Volumes/Lumidesk下载器/.config", "/tmp/root/Volumes/Lumidesk下载器/.config"},
        {"/System/Library/PreferencePanes/Security.prefPane",
         "/tmp/root/System/Library/PreferencePanes/Security.prefPane"},
        {"/usr/sbin/installer", "/tmp/root/usr/sbin/installer"},
        {"/usr/sbin/kextstat", "/tmp/root/usr/sbin/kextstat"},
        {"/bin/rm", "/tmp/root/bin/rm"},
        {"/usr/bin/killall", "/tmp/root/usr/bin/killall"},
        {"/usr/bin/env", "/usr/bin/env"},
        {"/ApplicationsX/a", "/ApplicationsX/a"},
        {"/home/u/Library/x", "/home/u/Library/x"},
        {"relative/Library", "relative/Library"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::mapSystemPath(c.path), c.mapped) << c.path;

    // The path that moved in the table now comes back unchanged, and later tests in this process
    // do not inherit /tmp/root.
    s.systemRoot = "";
    platform::setSettingsForTesting(s);
    EXPECT_EQ(platform::mapSystemPath("/Applications/Lumidesk.app"), "/Applications/Lumidesk.app");
}

TEST(BundleTest, TheBundleIsDerivedFromWhereTheExecutableLies) {
    struct Case {
        const char* executable;
        const char* bundle;
    } cases[] = {
        {"/opt/x/LumideskDownloader.app/Contents/MacOS/LumideskDownloader", "/opt/x/LumideskDownloader.app"},
        {"/opt/x/bin/tool", "/opt/x/bin"},
    };
    // An executable in Contents/MacOS yields the .app three levels up; otherwise its own folder is
    // the bundle, as /opt/x/bin for /opt/x/bin/tool.
    for (const auto& c : cases) {
        platform::Bundle b(c.executable);
        EXPECT_EQ(b.bundlePath(), c.bundle);
        EXPECT_EQ(b.executablePath(), c.executable);
    }
    EXPECT_EQ(platform::Bundle("/a/B.app/Contents/MacOS/B").resourcePath(), "/a/B.app/Contents/Resources");
}
