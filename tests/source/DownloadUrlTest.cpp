/*
 * Checks how a view turns the text of a small channel file into a download address. Each case lays
 * out its own sandbox with a file, a folder or nothing beside the bundle and perhaps a copy on the
 * volume, then calls getDownloadUrl with stderr captured. The address and the exact list of log
 * messages are both compared, so a silent failure and a needless message each fail the test. A
 * second test keeps one view over two calls to show that the file is not remembered.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/Geometry.h"
#include "tests/source/LogMessages.h"
#include "tests/source/SourceSandbox.h"
#include "tests/support/OutputCapture.h"
#include "view/CoreImageView.h"

namespace {
// The host and port must match the download host each test passes to useHosts, since the address
// is built from those settings.
constexpr const char* kBase = "http://127.0.0.1:28517/soft/";
// The path as the log messages show it, without the sandbox root in front. The file itself is
// written below that root, through volumeFolder().
constexpr const char* kVolumePath = "/Volumes/Lumidesk下载器/.config";

// Absent and Folder must stay apart: with nothing beside the bundle the volume is tried next,
// while a folder there ends the search with the empty address.
enum class Beside { Absent, File, Folder };

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not replaced again: "aa" with "a" changed to "aa" becomes "aaaa" and the loop ends.
    // The searched text must not be empty, as it would then be found forever.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}
}  // namespace

TEST(DownloadUrl, ChannelFileBesideTheBundleThenOnTheVolume) {
    struct Case {
        const char* name;
        Beside beside;
        // Written only for Beside::File; the other two states ignore it.
        std::string besideText;
        std::optional<std::string> volumeText;  // nothing: no copy on the volume
        // An empty string and nothing differ here: "" wants the base alone, as for an empty file,
        // and nothing wants an empty address, as for a file that cannot be used.
        std::optional<std::string> channel;     // nothing: the empty address; else after the base
        std::vector<std::string> messages;      // "{beside}" stands for the path beside the bundle
    } cases[] = {
        {"beside the bundle wins", Beside::File, "beside.pkg", "volume.pkg", "beside.pkg", {}},
        {"only on the volume",
         Beside::Absent,
         "",
         "volume.pkg",
         "volume.pkg",
         {std::string("Config File does not exists!:") + kVolumePath}},
        // What an ordinary editor adds is not part of the name: one final line break (LF or
        // CRLF) and a leading byte-order mark. Everything else stays as written.
        {"final LF is not part of the name", Beside::File, "Lumidesk_8.pkg\n", std::nullopt, "Lumidesk_8.pkg", {}},
        {"final CRLF is not part of the name", Beside::File, "Lumidesk_8.pkg\r\n", std::nullopt, "Lumidesk_8.pkg", {}},
        {"byte-order mark is not part of the name",
         Beside::File,
         "\xEF\xBB\xBFLumidesk_8.pkg",
         std::nullopt,
         "Lumidesk_8.pkg",
         {}},
        {"byte-order mark and CRLF together",
         Beside::File,
         "\xEF\xBB\xBFLumidesk_8.pkg\r\n",
         std::nullopt,
         "Lumidesk_8.pkg",
         {}},
        {"only one final line break goes", Beside::File, "Lumidesk_8.pkg\n\n", std::nullopt, "Lumidesk_8.pkg\n", {}},
        {"a lone final CR stays", Beside::File, "Lumidesk_8.pkg\r", std::nullopt, "Lumidesk_8.pkg\r", {}},
        {"a line break inside stays", Beside::File, "Lumidesk\n_8.pkg", std::nullopt, "Lumidesk\n_8.pkg", {}},
        {"a byte-order mark not at the start stays",
         Beside::File,
         "Lumidesk\xEF\xBB\xBF.pkg",
         std::nullopt,
         "Lumidesk\xEF\xBB\xBF.pkg",
         {}},
        {"leading white space kept", Beside::File, " \tLumidesk_8.pkg", std::nullopt, " \tLumidesk_8.pkg", {}},
        {"trailing white space kept", Beside::File, "Lumidesk_8.pkg \n", std::nullopt, "Lumidesk_8.pkg ", {}},
        {"only a line break gives the base alone", Beside::File, "\r\n", std::nullopt, "", {}},
        {"multi-byte text kept", Beside::File, "渠道/Lumidesk.pkg", std::nullopt, "渠道/Lumidesk.pkg", {}},
        {"missing everywhere",
         Beside::Absent,
         "",
         std::nullopt,
         std::nullopt,
         {std::string("Config File does not exists!:") + kVolumePath,
          std::string("Open of File for reading failed:") + kVolumePath + "!"}},
        // Tests run as root, where mode 000 still reads: a folder really fails to open.
        {"unreadable beside the bundle, the volume is not tried",
         Beside::Folder,
         "",
         "volume.pkg",
         std::nullopt,
         {"Open of File for reading failed:{beside}!"}},
        {"empty file gives the base alone", Beside::File, "", "volume.pkg", "", {}},
        {"not UTF-8 gives the empty address",
         Beside::File,
         "Lumidesk\xC0\xAF.pkg",
         "volume.pkg",
         std::nullopt,
         {"Config File is not UTF-8 text:{beside}"}},
        // No address is that long: refused like text that does not decode, unread past the bound.
        {"longer than an address can be",
         Beside::File,
         std::string(64 * 1024 * 1024, 'a'),
         "volume.pkg",
         std::nullopt,
         {"Config File is too long:{beside}"}},
        {"one byte beyond the bound",
         Beside::File,
         std::string(4097, 'a'),
         "volume.pkg",
         std::nullopt,
         {"Config File is too long:{beside}"}},
        {"at the bound", Beside::File, std::string(4096, 'a'), std::nullopt, std::string(4096, 'a'), {}},
        {"not UTF-8 on the volume",
         Beside::Absent,
         "",
         std::string("\xFF\xFE"),
         std::nullopt,
         {std::string("Config File does not exists!:") + kVolumePath,
          std::string("Config File is not UTF-8 text:") + kVolumePath}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new sandbox for each case, so a file left by one case cannot answer for the next.
        SourceSandbox sandbox;
        SourceSandbox::useHosts("127.0.0.1:28517", "127.0.0.1:1", "0");
        // The same file that the messages name as the bundle path followed by "/../.config"; only
        // the spelling differs.
        const std::string besidePath = sandbox.besideBundle(".config");
        if (c.beside == Beside::File) testsupport::Sandbox::writeFile(besidePath, c.besideText);
        if (c.beside == Beside::Folder) std::filesystem::create_directories(besidePath);
        if (c.volumeText) testsupport::Sandbox::writeFile(sandbox.volumeFolder() + "/.config", *c.volumeText);
        auto view = CoreImageView::initWithFrame(platform::makeRect(0, 0, 640, 400));

        std::string url;
        std::string captured;
        {
            // The view is made before the capture starts, so only what getDownloadUrl writes is
            // compared. The text has to be taken inside this block, while the capture still
            // exists.
            testsupport::OutputCapture capture(STDERR_FILENO);
            url = view->getDownloadUrl();
            captured = capture.text();
        }

        // For "Lumidesk_8.pkg\r\n" the channel is "Lumidesk_8.pkg", so the line break must be gone
        // from the end of the address.
        EXPECT_EQ(url, c.channel ? kBase + *c.channel : std::string());
        std::vector<std::string> expected;
        // The sandbox path is known only now, so the placeholder is filled in here and not in the
        // table.
        for (const std::string& m : c.messages)
            expected.push_back(replaceAll(m, "{beside}", sandbox.bundlePath() + "/../.config"));
        // Order and number count too: a file missing in both places must give first the "does not
        // exists" message and then the "reading failed" one.
        EXPECT_EQ(logMessages(captured), expected);
    }
}

TEST(DownloadUrl, ReadsTheChannelFileAgainOnEveryCall) {
    SourceSandbox sandbox;
    SourceSandbox::useHosts("127.0.0.1:28517", "127.0.0.1:1", "0");
    // One view serves both calls; a new one for each would hide an address kept inside the view.
    auto view = CoreImageView::initWithFrame(platform::makeRect(0, 0, 640, 400));

    testsupport::Sandbox::writeFile(sandbox.volumeFolder() + "/.config", "first.pkg");
    EXPECT_EQ(view->getDownloadUrl(), std::string(kBase) + "first.pkg");
    // The volume copy stays where it is, so the second answer also shows that a file appearing
    // beside the bundle takes over at once.
    testsupport::Sandbox::writeFile(sandbox.besideBundle(".config"), "second.pkg");
    EXPECT_EQ(view->getDownloadUrl(), std::string(kBase) + "second.pkg");
}
