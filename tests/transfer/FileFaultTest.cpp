// What happens to the temporary file itself: a full or read-only disk fails the
// transfer with the system's reason in its final event and a later resume completes the
// same bytes; a file or folder removed or replaced during the transfer is no complete
// package, and the transfer that starts over writes where the package is looked for.
#include <curl/curl.h>

#include <cerrno>
#include <filesystem>

#include "tests/support/Deadlines.h"
#include "tests/support/OutputCapture.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TransferFixture.h"
#include "transfer/CurlWrapper.h"

namespace fs = std::filesystem;

namespace {
using testsupport::kTransferDeadline;

const RecordedEvent* failedFinal(const std::vector<RecordedEvent>& events) {
    return !events.empty() && isFailedFinal(events.back()) ? &events.back() : nullptr;
}
}  // namespace

TEST_F(TransferTest, AFullDiskFailsWithItsReasonAndAResumeAfterSpaceWasFreedCompletes) {
    testsupport::SmallDisk disk(sandbox_.path() + "/disk", 128 * 1024);
    if (!disk.available()) GTEST_SKIP() << disk.why();
    const std::string path = disk.path() + "/Lumidesk.tmp";
    PackageIdentity probed;
    ASSERT_EQ(CurlWrapper::SyncHead(url("Lumidesk.pkg"), &probed), 0);
    recorder_.reset();

    BodyTransferTerms terms;
    terms.package = probed;
    EXPECT_EQ(runDownloadToFile(url("Lumidesk.pkg"), 0, kTransferDeadline, terms, path), CURLE_WRITE_ERROR);
    auto events = recorder_.events();
    EXPECT_EQ(bodyOrderProblem(events), "");
    const RecordedEvent* failed = failedFinal(events);
    ASSERT_TRUE(failed) << describe(events);
    EXPECT_EQ(failed->iMessage, ENOSPC) << "the final event names the full disk";
    const std::string held = testsupport::Sandbox::readFile(path);
    EXPECT_GT(held.size(), 0u);
    EXPECT_LT(held.size(), kPackageSize);
    EXPECT_EQ(recorder_.counted().load(), static_cast<int64_t>(held.size())) << "counted what the file holds";
    EXPECT_TRUE(held == package_.substr(0, held.size()));
    EXPECT_FALSE(terms.startOver) << "the bytes written are the package's: a resume may join them";

    ASSERT_TRUE(disk.resize(1024 * 1024));  // space freed
    recorder_.reset();
    recorder_.setCounted(static_cast<int64_t>(held.size()));
    server().clearRequests();
    BodyTransferTerms resumed;
    resumed.package = probed;
    EXPECT_EQ(
        runDownloadToFile(url("Lumidesk.pkg"), static_cast<int64_t>(held.size()), kTransferDeadline, resumed, path), 0);
    events = recorder_.events();
    EXPECT_EQ(bodyOrderProblem(events), "");
    EXPECT_TRUE(isCompletion(events.back())) << describe(events);
    EXPECT_TRUE(testsupport::Sandbox::readFile(path) == package_);
    ASSERT_EQ(server().requests().size(), 1u);
    EXPECT_EQ(server().requests()[0].range, "bytes=" + std::to_string(held.size()) + "-");
}

TEST_F(TransferTest, AReadOnlyDiskFailsWithItsReasonBeforeAnyRequest) {
    testsupport::SmallDisk disk(sandbox_.path() + "/disk", 1024 * 1024);
    if (!disk.available()) GTEST_SKIP() << disk.why();
    const std::string path = disk.path() + "/Lumidesk.tmp";
    testsupport::Sandbox::writeFile(path, package_.substr(0, 1000));
    ASSERT_TRUE(disk.setReadOnly(true));
    recorder_.reset();
    server().clearRequests();

    EXPECT_EQ(CurlWrapper::SyncDownloadToFile(url("Lumidesk.pkg"), path, 1000), CURLE_WRITE_ERROR);
    const auto events = recorder_.events();
    ASSERT_EQ(events.size(), 1u) << describe(events);
    ASSERT_TRUE(isFailedFinal(events[0]));
    EXPECT_EQ(events[0].iMessage, EROFS);
    EXPECT_TRUE(server().requests().empty());
    ASSERT_TRUE(disk.setReadOnly(false));
}

// The file or its folder goes during the transfer (the user cleans up Downloads): the
// bytes then land where nobody looks, so the transfer is not complete. The next transfer
// starts over, with the view's count too, and writes where the package is looked for.
TEST_F(TransferTest, AFileRemovedOrReplacedDuringTheTransferIsNotComplete) {
    struct Case {
        const char* name;
        void (*act)(const std::string& folder);
    } cases[] = {
        {"file removed", [](const std::string& folder) { fs::remove(folder + "/Lumidesk.tmp"); }},
        {"file replaced",
         [](const std::string& folder) {
             testsupport::Sandbox::writeFile(folder + "/other", "");
             fs::rename(folder + "/other", folder + "/Lumidesk.tmp");
         }},
        {"folder removed", [](const std::string& folder) { fs::remove_all(folder); }},
        {"folder replaced",
         [](const std::string& folder) {
             fs::rename(folder, folder + ".old");
             fs::create_directory(folder);
             testsupport::Sandbox::writeFile(folder + "/Lumidesk.tmp", "");
         }},
    };
    const std::string folder = sandbox_.path() + "/CVInst";
    const std::string path = folder + "/Lumidesk.tmp";
    PackageIdentity probed;
    ASSERT_EQ(CurlWrapper::SyncHead(url("Lumidesk.pkg"), &probed), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        fs::remove_all(folder + ".old");
        testsupport::Sandbox::writeFile(path, "");
        recorder_.reset();
        bool acted = false;
        recorder_.setHook([&](const RecordedEvent& e) {
            if (e.itype == 1 && e.iMessage > 0 && !acted) {
                acted = true;
                c.act(folder);
            }
        });
        testsupport::OutputCapture log(STDERR_FILENO);
        BodyTransferTerms terms;
        terms.package = probed;
        EXPECT_EQ(runDownloadToFile(url("Lumidesk.pkg"), 0, kTransferDeadline, terms, path), CURLE_WRITE_ERROR);
        recorder_.setHook({});
        auto events = recorder_.events();
        EXPECT_EQ(bodyOrderProblem(events), "");
        const RecordedEvent* failed = failedFinal(events);
        ASSERT_TRUE(failed) << describe(events);
        EXPECT_EQ(failed->iMessage, 0);
        EXPECT_TRUE(terms.startOver);
        EXPECT_NE(log.text().find("SyncDownload the temporary file was removed or replaced"), std::string::npos)
            << log.text();

        // The continue's transfer, with the count of the failed one still in the view.
        recorder_.reset();
        recorder_.setCounted(static_cast<int64_t>(kPackageSize));
        BodyTransferTerms over;
        over.package = probed;
        over.recount = true;
        EXPECT_EQ(runDownloadToFile(url("Lumidesk.pkg"), 0, kTransferDeadline, over, path), 0);
        events = recorder_.events();
        EXPECT_EQ(bodyOrderProblem(events), "");
        EXPECT_TRUE(isCompletion(events.back())) << describe(events);
        EXPECT_EQ(recorder_.counted().load(), static_cast<int64_t>(kPackageSize)) << "counted from 0 again";
        EXPECT_TRUE(testsupport::Sandbox::readFile(path) == package_);
    }
}

// A resume into a file that no longer holds the counted bytes (its folder was removed
// while the download stood still) starts over instead of writing the rest alone.
TEST_F(TransferTest, AResumeIntoAFileWithoutTheCountedBytesStartsOver) {
    const std::string folder = sandbox_.path() + "/CVInst";
    PackageIdentity probed;
    ASSERT_EQ(CurlWrapper::SyncHead(url("Lumidesk.pkg"), &probed), 0);
    recorder_.reset();
    recorder_.setCounted(100000);
    server().clearRequests();
    BodyTransferTerms terms;
    terms.package = probed;
    EXPECT_EQ(runDownloadToFile(url("Lumidesk.pkg"), 100000, kTransferDeadline, terms, folder + "/Lumidesk.tmp"), 0);
    const auto events = recorder_.events();
    EXPECT_EQ(bodyOrderProblem(events), "");
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[1].itype, 64) << describe(events);
    EXPECT_TRUE(testsupport::Sandbox::readFile(folder + "/Lumidesk.tmp") == package_);
    ASSERT_EQ(server().requests().size(), 1u);
    EXPECT_EQ(server().requests()[0].range, "");
}
