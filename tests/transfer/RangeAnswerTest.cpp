// A resumed transfer joins an answer to the file's bytes only when it is the rest of the
// same package: a 206 from the offset asked, up to the probed total, with the probe's
// validators. Anything else is the package as it is now, fetched at once from byte 0,
// without a failure. If-Range carries a strong tag or the date, never a weak tag.
#include <atomic>
#include <cstdio>
#include <memory>

#include "tests/support/Deadlines.h"
#include "tests/support/OutputCapture.h"
#include "tests/support/TransferFixture.h"
#include "transfer/CurlWrapper.h"

namespace {
using testsupport::kTransferDeadline;
constexpr size_t kHeld = 120000;  // what the file holds when the continue asks for the rest

enum class Change { None, SameLength, Shorter };

struct RangeCase {
    const char* name;
    const char* fault;  // the server's answer to the continue's GET
    int64_t shift;      // other-range: how far before the asked byte the 206 starts
    Change change;      // the package changes on the server just before that GET is answered
    bool etag;
    bool lastModified;
    bool joined;      // the answer is taken as the rest; else the package is fetched again
    size_t requests;  // the transfer's: a 206 or 416 that is not the rest needs a second one
};

const RangeCase kRangeCases[] = {
    {"the rest of the same package", "none", 0, Change::None, true, true, true, 1},
    {"a 206 from an earlier offset", "other-range", 1000, Change::None, true, true, false, 2},
    {"a 206 from a later offset", "other-range", -1, Change::None, true, true, false, 2},
    {"a 206 for a stale If-Range, with the new tag and date", "stale-range", 0, Change::SameLength, true, true, false,
     2},
    {"a 206 for a stale If-Range, with the new date", "stale-range", 0, Change::SameLength, false, true, false, 2},
    {"a 416 for a stale If-Range, of a shorter package", "stale-range", 0, Change::Shorter, true, true, false, 2},
    {"a 206 for an If-Range that still holds", "stale-range", 0, Change::None, true, true, true, 1},
    {"the whole new package for a stale If-Range", "none", 0, Change::SameLength, true, true, false, 1},
    {"a 416 when the package shrank below the file", "none", 0, Change::Shorter, false, false, false, 2},
    // A 206 carries the tag a 200 would: one without the probe's is other content, a
    // replaced package's as like as not. A date it may leave out.
    {"a 206 without the probe's tag, after a change", "bare-range", 0, Change::SameLength, true, true, false, 2},
    {"a 206 without the probe's tag, unchanged", "bare-range", 0, Change::None, true, false, false, 2},
    {"a 206 without the date, from a server without tags", "bare-range", 0, Change::None, false, true, true, 1},
};

std::string validatorNow(const std::string& address) {
    PackageIdentity now;
    CurlWrapper::SyncHead(address, &now);
    return now.validator();
}

}  // namespace

TEST_F(TransferTest, OnlyTheRestOfTheSamePackageIsJoined) {
    const std::string path = sandbox_.path() + "/soft/Lumidesk.pkg";
    for (const RangeCase& c : kRangeCases) {
        SCOPED_TRACE(c.name);
        testsupport::Sandbox::writeFile(path, package_);
        server().setValidators(c.etag, c.lastModified);
        PackageIdentity probed;
        ASSERT_EQ(CurlWrapper::SyncHead(url("Lumidesk.pkg"), &probed), 0);

        std::string served = package_;
        if (c.change != Change::None) served = packageBytes(c.change == Change::Shorter ? kHeld / 2 : kPackageSize, 9);
        // The plan runs on the server's threads, and may still run as the next case begins:
        // it holds copies of what it uses.
        auto gets = std::make_shared<std::atomic<int>>(0);
        server().setRequestPlan([c, path, served, gets](const RecordedRequest& r) {
            if (r.method == "GET" && (*gets)++ == 0 && c.change != Change::None)
                uploadLater(path, served);  // meanwhile
            PackageFault fault = PackageFault::parse(c.fault).value();
            if (c.shift != 0) fault.after = c.shift;
            return fault;
        });
        std::remove(target().c_str());
        testsupport::Sandbox::writeFile(target(), package_.substr(0, kHeld));
        recorder_.reset();
        recorder_.setCounted(static_cast<int64_t>(kHeld));
        server().clearRequests();

        testsupport::OutputCapture log(STDERR_FILENO);
        BodyTransferTerms terms;
        terms.package = probed;
        EXPECT_EQ(runDownloadToFile(url("Lumidesk.pkg"), static_cast<int64_t>(kHeld), kTransferDeadline, terms), 0);
        server().setRequestPlan({});

        const auto events = recorder_.events();
        EXPECT_EQ(bodyOrderProblem(events), "");
        ASSERT_FALSE(events.empty());
        EXPECT_TRUE(isCompletion(events.back())) << describe(events);
        EXPECT_TRUE(fileText() == served)
            << "old and new bytes were joined, or the file is short: " << fileText().size();
        EXPECT_EQ(recorder_.counted().load(), static_cast<int64_t>(served.size()));
        bool restarted = false;
        for (const auto& e : events) restarted = restarted || e.itype == 64;
        EXPECT_EQ(restarted, !c.joined) << describe(events);
        EXPECT_FALSE(terms.startOver);

        const auto requests = server().requests();
        ASSERT_EQ(requests.size(), c.requests);
        EXPECT_EQ(requests[0].range, "bytes=" + std::to_string(kHeld) + "-");
        EXPECT_EQ(requests[0].ifRange, probed.validator());
        if (c.requests == 2) {
            EXPECT_EQ(requests[1].range, "") << "the package from its first byte";
            EXPECT_EQ(requests[1].ifRange, "");
        }
        EXPECT_EQ(terms.held.validator(), validatorNow(url("Lumidesk.pkg"))) << "the file's package is the served one";
        EXPECT_EQ(terms.held.length, static_cast<int64_t>(served.size()));
        EXPECT_EQ(log.text().find("Return Code:33"), std::string::npos);
    }
    server().setValidators(true, true);
}

// What If-Range carries: a strong tag, else the date; a weak tag never validates a
// range, and with nothing else no If-Range is sent.
TEST_F(TransferTest, IfRangeCarriesAStrongTagOrTheDate) {
    struct Case {
        const char* name;
        bool etag;
        bool lastModified;
        bool weak;
        const char* sent;  // "etag", "date" or ""
    } cases[] = {
        {"a strong tag and a date", true, true, false, "etag"},
        {"a date only", false, true, false, "date"},
        {"a weak tag and a date", true, true, true, "date"},
        {"a weak tag only", true, false, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server().setValidators(c.etag, c.lastModified, c.weak);
        PackageIdentity probed;
        ASSERT_EQ(CurlWrapper::SyncHead(url("Lumidesk.pkg"), &probed), 0);
        EXPECT_EQ(probed.etag.rfind("W/", 0) == 0, c.weak) << probed.etag;
        const std::string expected = std::string(c.sent) == "etag"   ? probed.etag
                                     : std::string(c.sent) == "date" ? probed.lastModified
                                                                     : std::string();
        EXPECT_EQ(probed.validator(), expected);

        std::remove(target().c_str());
        testsupport::Sandbox::writeFile(target(), package_.substr(0, kHeld));
        recorder_.reset();
        server().clearRequests();
        EXPECT_EQ(runDownloadToFile(url("Lumidesk.pkg"), static_cast<int64_t>(kHeld), kTransferDeadline, probed), 0);
        const auto requests = server().requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].ifRange, expected);
        const auto events = recorder_.events();
        for (const auto& e : events) EXPECT_NE(e.itype, 64) << "the rest was refused: " << describe(events);
        EXPECT_TRUE(fileText() == package_);
    }
    server().setValidators(true, true);
}

// A 206 from the asked offset that is still not the rest of the probed package: its
// total is another one than the probe's (a HEAD answered by a stale cache, with the
// probe's validators or none), or it ends before its total. The package is fetched again
// from byte 0 at once, never joined, and completes.
TEST_F(TransferTest, ARangeOfAnotherTotalOrEndingShortIsFetchedAgainAtOnce) {
    const std::string old = packageBytes(kPackageSize + 20000, 5);  // what the file began
    struct Case {
        const char* name;
        int64_t probed;     // the probe's length; its validators are the served package's
        const char* query;  // the continue's GET
        bool validators;
        std::string held;  // the file's bytes before the continue
    } cases[] = {
        {"a longer total, with the probe's validators", kPackageSize + 20000, "", true, old.substr(0, kHeld)},
        {"a shorter total, with the probe's validators", kPackageSize - 20000, "", true, old.substr(0, kHeld)},
        {"a longer total, without validators", kPackageSize + 20000, "", false, old.substr(0, kHeld)},
        {"a shorter total, without validators", kPackageSize - 20000, "", false, old.substr(0, kHeld)},
        {"a 206 ending 1000 bytes before its total", kPackageSize, "fault=short-range&after=1000", true,
         package_.substr(0, kHeld)},
        {"a 206 ending one byte before its total", kPackageSize, "fault=short-range&after=1", true,
         package_.substr(0, kHeld)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server().setValidators(c.validators, c.validators);
        PackageIdentity probed;
        ASSERT_EQ(CurlWrapper::SyncHead(url("Lumidesk.pkg"), &probed), 0);
        probed.length = c.probed;
        std::remove(target().c_str());
        testsupport::Sandbox::writeFile(target(), c.held);
        recorder_.reset();
        recorder_.setCounted(static_cast<int64_t>(kHeld));
        server().clearRequests();

        BodyTransferTerms terms;
        terms.package = probed;
        EXPECT_EQ(
            runDownloadToFile(url("Lumidesk.pkg", c.query), static_cast<int64_t>(kHeld), kTransferDeadline, terms), 0);
        const auto events = recorder_.events();
        EXPECT_EQ(bodyOrderProblem(events), "");
        ASSERT_FALSE(events.empty());
        EXPECT_TRUE(isCompletion(events.back())) << describe(events);
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events[1].itype, 64) << "the file starts over before a byte of the answer: " << describe(events);
        EXPECT_TRUE(fileText() == package_) << "old and new bytes were joined: " << fileText().size();
        EXPECT_EQ(recorder_.counted().load(), static_cast<int64_t>(kPackageSize));
        const auto requests = server().requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].range, "bytes=" + std::to_string(kHeld) + "-");
        EXPECT_EQ(requests[1].range, "") << "the package from its first byte";
        EXPECT_FALSE(terms.startOver);
        EXPECT_EQ(terms.held.length, static_cast<int64_t>(kPackageSize));
    }
    server().setValidators(true, true);
}
