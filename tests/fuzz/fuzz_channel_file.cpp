// The channel file's decoding. Every input goes to isValidUtf8 and is compared with a
// decoder driven by the table of well-formed sequences of RFC 3629. One input in four
// is also written as the channel file beside a bundle in a scratch folder: the package
// address is then the base followed by those bytes less a leading byte-order mark and
// one final line break, or empty when they are not UTF-8, with one log line for that and
// none otherwise.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Bundle.h"
#include "platform/Geometry.h"
#include "platform/Settings.h"
#include "source/Utf8.h"
#include "tests/fuzz/FuzzSupport.h"
#include "view/CoreImageView.h"

namespace {

// RFC 3629, section 4: the lead byte fixes the range of the second byte and how many
// bytes in 80..BF follow it.
struct LeadRule {
    uint8_t leadLow, leadHigh;
    uint8_t secondLow, secondHigh;
    int tailsAfterSecond;
};
constexpr LeadRule kRules[] = {
    {0xC2, 0xDF, 0x80, 0xBF, 0}, {0xE0, 0xE0, 0xA0, 0xBF, 1}, {0xE1, 0xEC, 0x80, 0xBF, 1}, {0xED, 0xED, 0x80, 0x9F, 1},
    {0xEE, 0xEF, 0x80, 0xBF, 1}, {0xF0, 0xF0, 0x90, 0xBF, 2}, {0xF1, 0xF3, 0x80, 0xBF, 2}, {0xF4, 0xF4, 0x80, 0x8F, 2},
};

bool referenceIsUtf8(const uint8_t* data, size_t size) {
    size_t i = 0;
    while (i < size) {
        const uint8_t lead = data[i++];
        if (lead <= 0x7F) continue;
        const LeadRule* rule = nullptr;
        for (const LeadRule& r : kRules)
            if (lead >= r.leadLow && lead <= r.leadHigh) rule = &r;
        if (!rule || i >= size || data[i] < rule->secondLow || data[i] > rule->secondHigh) return false;
        ++i;
        for (int k = 0; k < rule->tailsAfterSecond; ++k, ++i)
            if (i >= size || data[i] < 0x80 || data[i] > 0xBF) return false;
    }
    return true;
}

constexpr const char* kBase = "http://127.0.0.1:9/soft/";

// The package name: the text without one leading byte-order mark and one final LF or CRLF.
std::string nameIn(std::string_view text) {
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    if (text.size() >= 2 && text.substr(text.size() - 2) == "\r\n")
        text.remove_suffix(2);
    else if (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    return std::string(text);
}

// A scratch folder holding the bundle and, beside it, the channel file; gone at exit.
struct ChannelSandbox {
    std::string folder;
    std::string channelPath;
    int logFd = -1;
    std::shared_ptr<CoreImageView> view;

    ChannelSandbox() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lumidesk-fuzz-channel-XXXXXX";
        if (!mkdtemp(pattern.data())) fuzz::fail("mkdtemp");
        folder = pattern;
        const std::string bundle = folder + "/LumideskDownloader.app";
        std::filesystem::create_directories(bundle + "/Contents/MacOS");
        std::filesystem::create_directories(folder + "/root");
        platform::Bundle::setMainExecutablePathForTesting(bundle + "/Contents/MacOS/LumideskDownloader");
        platform::Settings s = platform::settings();
        s.downloadHost = "127.0.0.1:9";
        s.systemRoot = folder + "/root";  // the volume copy is never the real one
        platform::setSettingsForTesting(s);
        channelPath = folder + "/.config";
        logFd = open((folder + "/log").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (logFd < 0) fuzz::fail("open log capture");
        view = CoreImageView::initWithFrame(platform::makeRect(0, 0, 640, 400));
    }
    ~ChannelSandbox() {
        close(logFd);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    void writeChannel(const uint8_t* data, size_t size) const {
        const int fd = open(channelPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) fuzz::fail("open channel file");
        for (size_t done = 0; done < size;) {
            const ssize_t n = write(fd, data + done, size - done);
            if (n <= 0) fuzz::fail("write channel file");
            done += static_cast<size_t>(n);
        }
        close(fd);
    }

    // The address, and what the flow logged meanwhile (standard error goes to a file).
    std::pair<std::string, std::string> downloadUrlWithLog() const {
        if (ftruncate(logFd, 0) != 0 || lseek(logFd, 0, SEEK_SET) != 0) fuzz::fail("reset log capture");
        std::fflush(stderr);
        const int saved = dup(STDERR_FILENO);
        dup2(logFd, STDERR_FILENO);
        std::string url = view->getDownloadUrl();
        std::fflush(stderr);
        dup2(saved, STDERR_FILENO);
        close(saved);

        std::string logged;
        char buffer[4096];
        lseek(logFd, 0, SEEK_SET);
        for (ssize_t n; (n = read(logFd, buffer, sizeof buffer)) > 0;) logged.append(buffer, static_cast<size_t>(n));
        return {std::move(url), std::move(logged)};
    }
};

ChannelSandbox* sandbox = nullptr;

void removeSandbox() { delete sandbox; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    sandbox = new ChannelSandbox();
    std::atexit(removeSandbox);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const bool valid = isValidUtf8(bytes);
    fuzz::check(valid == referenceIsUtf8(data, size), "isValidUtf8 agrees with the RFC 3629 table");

    // Chosen by the bytes, so that a saved crash input takes the same path again.
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
    if (hash % 4 != 0) return 0;

    sandbox->writeChannel(data, size);
    const auto [url, logged] = sandbox->downloadUrlWithLog();
    if (size > 4096) {
        fuzz::check(url.empty(), "a channel file longer than any address gives the empty address");
        fuzz::check(fuzz::countOf(logged, '\n') == 1, "one log line for a channel file that is too long");
    } else if (valid) {
        fuzz::check(url == kBase + nameIn(bytes), "the channel text follows the base without what an editor adds");
        fuzz::check(logged.empty(), "a readable channel file beside the bundle logs nothing");
    } else {
        fuzz::check(url.empty(), "text that is not UTF-8 gives the empty address");
        fuzz::check(fuzz::countOf(logged, '\n') == 1, "one log line for text that is not UTF-8");
    }
    return 0;
}
