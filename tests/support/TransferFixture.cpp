#include "tests/support/TransferFixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <thread>

#include "platform/Thread.h"
#include "transfer/CurlWrapper.h"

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

void TransferTest::SetUp() {
    CurlWrapper::SyncStop(0);
    CurlWrapper::SetStallTimeoutForTesting(30);
    recorder_.reset();
    package_ = packageBytes(kPackageSize);
    testsupport::Sandbox::writeFile(sandbox_.path() + "/soft/Lumidesk.pkg", package_);
    testsupport::Sandbox::writeFile(sandbox_.path() + "/soft/empty.pkg", "");
    server_ = std::make_unique<PackageServer>(sandbox_.path() + "/soft");
    ASSERT_TRUE(server_->start());
}

void TransferTest::TearDown() {
    server_->stop();  // ends stalls first, so that workers can finish
    EXPECT_TRUE(platform::Thread::waitUntilNoneLive(std::chrono::seconds(60)));
    recorder_.reset();
    CurlWrapper::SyncStop(0);
    CurlWrapper::SetStallTimeoutForTesting(30);
}

std::string TransferTest::url(const std::string& name, const std::string& query) const {
    return server_->baseUrl() + "/soft/" + name + (query.empty() ? "" : "?" + query);
}

int TransferTest::runDownloadToFile(const std::string& address, int64_t offset, std::chrono::milliseconds deadline) {
    return runDownloadToFile(address, offset, deadline, PackageIdentity{});
}

int TransferTest::runDownloadToFile(const std::string& address, int64_t offset, std::chrono::milliseconds deadline,
                                    const PackageIdentity& package, bool* startOver) {
    auto done = std::make_shared<std::promise<int>>();
    auto over = std::make_shared<std::atomic<bool>>(false);
    std::future<int> result = done->get_future();
    std::thread([address, offset, done, over, package, path = target()] {
        bool s = false;
        const int r = CurlWrapper::SyncDownloadToFile(address, path, offset, package, &s);
        over->store(s);
        done->set_value(r);
    }).detach();
    struct Report {
        std::shared_ptr<std::atomic<bool>> over;
        bool* out;
        ~Report() {
            if (out) *out = over->load();
        }
    } report{over, startOver};
    if (result.wait_for(deadline) != std::future_status::ready) {
        ADD_FAILURE() << "the transfer did not end within the deadline";
        server_->stop();  // unblocks it, so the detached thread ends before the fixture goes
        result.wait();
        return -1000;
    }
    return result.get();
}

StdoutCapture::StdoutCapture() {
    char tmpl[] = "/tmp/lumidesk-stdout-XXXXXX";
    int fd = mkstemp(tmpl);
    path_ = tmpl;
    std::fflush(stdout);
    saved_ = dup(1);
    dup2(fd, 1);
    close(fd);
}

StdoutCapture::~StdoutCapture() {
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
    unlink(path_.c_str());
}

std::string StdoutCapture::text() const {
    std::fflush(stdout);
    return testsupport::Sandbox::readFile(path_);
}
