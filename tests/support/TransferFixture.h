// The transfer engine on the test's sandbox (tests/support/SandboxedTest.h): a folder of
// packages served by the sandbox's package server; the stop flag and the stall bound are
// reset around each test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sim/package_server/PackageServer.h"
#include "tests/support/EventRecorder.h"
#include "tests/support/OutputCapture.h"
#include "tests/support/SandboxedTest.h"
#include "transfer/PackageIdentity.h"

// Deterministic bytes, different at every offset within a period far beyond our sizes.
std::string packageBytes(size_t size, unsigned seed = 1);
// Puts bytes at a served path as an upload does: another file, modified seconds later,
// so its ETag and Last-Modified differ from the old one's. False when that failed.
bool uploadLater(const std::string& path, const std::string& bytes);

class TransferTest : public testsupport::SandboxedTest {
protected:
    static constexpr size_t kPackageSize = 300 * 1000;  // many libcurl blocks

    void SetUp() override;
    void TearDown() override;

    std::string url(const std::string& name, const std::string& query = "") const;
    std::string target() const { return sandbox_.path() + "/Lumidesk.tmp"; }
    std::string fileText() const { return testsupport::Sandbox::readFile(target()); }
    // Runs the body transfer on a thread of its own; waits at most deadline.
    int runDownloadToFile(const std::string& address, int64_t offset, std::chrono::milliseconds deadline);
    // The same for the package that a probe described; startOver as the wrapper set it.
    int runDownloadToFile(const std::string& address, int64_t offset, std::chrono::milliseconds deadline,
                          const PackageIdentity& package, bool* startOver = nullptr);
    // The same with the worker's terms, which the wrapper fills in; into path instead of
    // target() where one is given.
    int runDownloadToFile(const std::string& address, int64_t offset, std::chrono::milliseconds deadline,
                          BodyTransferTerms& terms, const std::string& path = "");

    std::string package_;
    EventRecorder& recorder_ = EventRecorder::instance();
};
