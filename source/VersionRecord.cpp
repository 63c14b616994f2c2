#include "source/VersionRecord.h"

#include <chrono>
#include <optional>
#include <string>

#include "platform/Bundle.h"
#include "platform/FileManager.h"
#include "platform/Log.h"
#include "platform/Settings.h"
#include "platform/URLRequest.h"
#include "source/Utf8.h"
#include "source/VersionRecordRewrite.h"
#include "transfer/CurlGlobal.h"

std::optional<std::string> requestUpdateInfo(const std::string& address) {
    std::optional<std::string> body;
    {
        CurlTransferScope scope;  // keeps libcurl's global clean-up away while the request runs
        body = platform::sendSynchronousRequest(platform::URLRequest{address, std::chrono::seconds(10)});
    }
    // The address carries the sign value, so it stays out of the log.
    if (!body) {
        platform::log("Update query got no reply");
        return std::nullopt;
    }
    if (!isValidUtf8(*body)) {
        platform::log("Update query reply is not UTF-8 text");
        return std::nullopt;
    }
    platform::log("%s", body->c_str());
    return body;
}

std::string updateQueryAddress() {
    const platform::Settings& s = platform::settings();
    return "http://" + s.updateHost + "/Interfaces/UpdaterExeInfo.aspx?toolKey=LDEmulatorNAT&sign=" + s.updateSign;
}

void updateVersionRecord(const std::optional<std::string>& reply) {
    // Without a reply there is nothing to put into the fields: the record stays as it is.
    if (!reply) return;

    const std::string path = platform::Bundle::mainBundle().bundlePath() + "/../.propaganda.dat";
    if (!platform::FileManager::defaultManager().fileExistsAtPath(path)) return;

    std::optional<platform::FileHandle> reader = platform::FileHandle::forReadingAtPath(path);
    if (!reader) {
        platform::log("Open of File for reading failed!");
        return;
    }
    const std::string old = reader->readDataToEndOfFile();
    reader->closeFile();

    std::optional<platform::FileHandle> writer = platform::FileHandle::forWritingAtPath(path);
    if (!writer) {
        platform::log("Open of File for writing failed!");
        return;
    }
    if (!isValidUtf8(old)) {
        platform::log("Version record is not UTF-8 text");
        return;
    }
    // The new text is the whole content: a shorter text must not leave the old tail behind.
    if (!writer->writeData(rewriteVersionRecord(old, *reply)) || !writer->truncateAtCurrentOffset())
        platform::log("Writing of the version record failed!");
    writer->closeFile();
}
