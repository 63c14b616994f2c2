/*
 * Serves a generated package from the sandbox and runs downloads against it under a deadline.
 * SetUp() writes the files before it starts the server, and TearDown() stops the server before it
 * waits for the workers. The runDownloadToFile() overloads end in the last one, which runs the
 * transfer on its own thread.
 */
#include "tests/support/TransferFixture.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <future>
#include <thread>

#include "platform/Thread.h"
#include "transfer/CurlWrapper.h"

// An xorshift generator: the same size and seed give the same bytes, so a test can compare a
// download without keeping a copy.
std::string packageBytes(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    uint32_t x = 2463534242u ^ seed;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = static_cast<char>(x & 0xff);
    }
    return bytes;
}

bool uploadLater(const std::string& path, const std::string& bytes) {
    // Written beside the old file and renamed over it, so a reader finds either the old package or
    // the new one, never half of each.
    testsupport::Sandbox::writeFile(path + ".new", bytes);
    // Ten seconds ahead, so the modification time differs even when both files are written within
    // the same second.
    const struct timeval later[2] = {{std::time(nullptr) + 10, 0}, {std::time(nullptr) + 10, 0}};
    return ::utimes((path + ".new").c_str(), later) == 0 && std::rename((path + ".new").c_str(), path.c_str()) == 0;
}

void TransferTest::SetUp() {
    // These settings are static and outlive a test, so they are set here and again in TearDown().
    CurlWrapper::SyncStop(0);
    CurlWrapper::SetStallTimeoutForTesting(30);
    recorder_.reset();
    package_ = packageBytes(kPackageSize);
    testsupport::Sandbox::writeFile(sandbox_.packageFolder() + "/Lumidesk.pkg", package_);
    testsupport::Sandbox::writeFile(sandbox_.packageFolder() + "/empty.pkg", "");
    sandbox_.startServer();
}

void TransferTest::TearDown() {
    if (sandbox_.serving()) server().stop();  // ends stalls first, so that workers can finish
    EXPECT_TRUE(platform::Thread::waitUntilNoneLive(std::chrono::seconds(60)));
    recorder_.reset();
    CurlWrapper::SyncStop(0);
    CurlWrapper::SetStallTimeoutForTesting(30);
}

std::string TransferTest::url(const std::string& name, const std::string& query) const {
    return server().baseUrl() + "/soft/" + name + (query.empty() ? "" : "?" + query);
}

int TransferTest::runDownloadToFile(const std::string& address, int64_t offset, std::chrono::milliseconds deadline) {
    return runDownloadToFile(address, offset, deadline, PackageIdentity{});
}

int TransferTest::runDownloadToFile(const std::string& address, int64_t offset, std::chrono::milliseconds deadline,
                                    const PackageIdentity& package, bool* startOver) {
    BodyTransferTerms terms;
    terms.package = package;
    const int result = runDownloadToFile(address, offset, deadline, terms);
    if (startOver) *startOver = terms.startOver;
    return result;
}

int TransferTest::runDownloadToFile(const std::string& address, int64_t offset, std::chrono::milliseconds deadline,
                                    BodyTransferTerms& terms, const std::string& path) {
    auto done = std::make_shared<std::promise<int>>();
    // The thread works on its own copy of the terms and shares ownership of it and of the promise,
    // so it holds no reference to the caller's variables.
    auto shared = std::make_shared<BodyTransferTerms>(terms);
    std::future<int> result = done->get_future();
    std::thread([address, offset, done, shared, file = path.empty() ? target() : path] {
        done->set_value(CurlWrapper::SyncDownloadToFile(address, file, offset, shared.get()));
    }).detach();
    if (result.wait_for(deadline) != std::future_status::ready) {
        ADD_FAILURE() << "the transfer did not end within the deadline";
        server().stop();  // unblocks it, so the detached thread ends before the fixture goes
        // Has no deadline of its own: it relies on the stopped server to end the transfer. The
        // caller's terms stay unchanged on this path.
        result.wait();
        return -1000;
    }
    const int r = result.get();
    // Hands back what the transfer changed in the terms, such as startOver.
    terms = *shared;
    return r;
}
