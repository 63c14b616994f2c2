#include "source/DownloadUrl.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/Bundle.h"
#include "platform/FileManager.h"
#include "platform/Log.h"
#include "platform/Settings.h"
#include "source/Utf8.h"

namespace {
constexpr const char* kVolumeChannelFile = "/Volumes/Lumidesk下载器/.config";
// The rest of an address; a file beyond this holds no package name and is never read whole.
constexpr size_t kLongestChannelText = 4096;

// An ordinary editor ends the file with a line break and some begin it with a byte-order
// mark; neither is part of the package's name. Anything else stays as written.
std::string packageNameOf(std::string text) {
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (text.starts_with(kByteOrderMark)) text.erase(0, kByteOrderMark.size());
    if (text.ends_with("\r\n"))
        text.resize(text.size() - 2);
    else if (text.ends_with('\n'))
        text.pop_back();
    return text;
}
}  // namespace

std::string packageAddress() {
    const std::string base = "http://" + platform::settings().downloadHost + "/soft/";

    // Beside the bundle first (a copied downloader), then on the disk image it came on.
    std::string path = platform::Bundle::mainBundle().bundlePath() + "/../.config";
    if (!platform::FileManager::defaultManager().fileExistsAtPath(path)) {
        path = kVolumeChannelFile;
        platform::log("Config File does not exists!:%s", path.c_str());
    }

    std::optional<platform::FileHandle> handle = platform::FileHandle::forReadingAtPath(path);
    if (!handle) {
        platform::log("Open of File for reading failed:%s!", path.c_str());
        return {};
    }
    std::string channel = handle->readDataOfLength(kLongestChannelText + 1);
    handle->closeFile();

    if (channel.size() > kLongestChannelText) {
        platform::log("Config File is too long:%s", path.c_str());
        return {};
    }

    // Text that does not decode names no package: as good as no channel file at all.
    if (!isValidUtf8(channel)) {
        platform::log("Config File is not UTF-8 text:%s", path.c_str());
        return {};
    }
    return base + packageNameOf(std::move(channel));
}
