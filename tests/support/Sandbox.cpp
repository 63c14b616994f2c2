#include "tests/support/Sandbox.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/Bundle.h"
#include "platform/Settings.h"

namespace testsupport {

Sandbox::Sandbox() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "lumidesk-test-XXXXXX").string();
    char* made = mkdtemp(tmpl.data());
    path_ = made ? made : tmpl;
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(root());
    if (const char* h = std::getenv("HOME")) oldHome_ = h;
    setenv("HOME", home().c_str(), 1);
    platform::Settings s = platform::builtInSettings();
    s.systemRoot = root();
    platform::setSettingsForTesting(s);
    platform::Bundle::setMainExecutablePathForTesting(std::string(LUMIDESK_BUNDLE_DIR) +
                                                      "/Contents/MacOS/LumideskDownloader");
}

Sandbox::~Sandbox() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
    if (!oldHome_.empty()) setenv("HOME", oldHome_.c_str(), 1);
}

std::string Sandbox::readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void Sandbox::writeFile(const std::string& path, const std::string& contents) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}

bool Sandbox::exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

std::string difference(const std::string& actual, const std::string& expected) {
    if (actual == expected) return "";
    size_t i = 0;
    while (i < actual.size() && i < expected.size() && actual[i] == expected[i]) ++i;
    std::ostringstream out;
    out << actual.size() << " bytes instead of " << expected.size() << ", first difference at byte " << i;
    return out.str();
}

bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds deadline,
             std::chrono::milliseconds interval) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(interval);
    }
    return cond();
}

std::vector<std::string> statisticsLines(const std::string& home) {
    std::vector<std::string> lines;
    std::ifstream in(home + "/Library/Logs/WebStatistics.log");
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

}  // namespace testsupport
