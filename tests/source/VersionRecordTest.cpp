/*
 * Drives modifyVersion from end to end: the view queries an update service on loopback, and the
 * reply is written into the record file beside the bundle. The fixture starts the service, and
 * each test sets its reply or makes it stall, prepares a record, runs the view and then compares
 * log messages, query counts and file content. Failures on the way, such as a bad reply, a
 * time-out or a file that cannot be opened, must leave the record as it was. The last tests look
 * at the service itself, its key check and its stop during a stall.
 */
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/Geometry.h"
#include "platform/URLRequest.h"
#include "sim/update_service/UpdateQueryRoute.h"
#include "tests/source/LogMessages.h"
#include "tests/source/LoopbackServer.h"
#include "tests/source/SourceSandbox.h"
#include "tests/support/OutputCapture.h"
#include "view/CoreImageView.h"

namespace {
// Given to the service as the sign it accepts and, by default, to the settings the view reads. A
// test that passes another sign to sandboxWithRecord gets its query refused.
constexpr const char* kSign = "0123456789abcdef0123456789abcdef";

// Sets or clears a file's immutable flag: the one thing that stops root from opening a
// readable file for writing. False where the file system or the rights do not allow it.
bool setImmutable(const std::string& path, bool on) {
    // Read-only is enough for the flag calls, and it is the only way to clear the flag later,
    // since an immutable file cannot be opened for writing.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    // The present flags are read first so that the others survive the change. If this fails, ok is
    // false and the set call below is skipped.
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

// The update service on loopback and a sandbox whose settings point at it.
class VersionRecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The route has to be in place before start(). The returned service is kept so that tests
        // can change its reply and read its counts while the server runs.
        service_ = addUpdateQueryRoute(server_.server(), UpdateQueryConfig{kSign, "", false});
        server_.start();
        // A failed assertion inside start() only leaves start(), so the port is checked again here
        // to end the set-up.
        ASSERT_GT(server_.port(), 0);
    }

    // A fresh sandbox per call; the record beside the bundle holds `record` when given.
    std::unique_ptr<SourceSandbox> sandboxWithRecord(const std::optional<std::string>& record,
                                                     const std::string& sign = kSign) {
        auto sandbox = std::make_unique<SourceSandbox>();
        // The settings must name the port of this test's server, which is known only after
        // start(), so this cannot move ahead of SetUp.
        SourceSandbox::useHosts("127.0.0.1:1", server_.host(), sign);
        if (record) testsupport::Sandbox::writeFile(recordPath(*sandbox), *record);
        return sandbox;
    }
    static std::string recordPath(const SourceSandbox& sandbox) { return sandbox.besideBundle(".propaganda.dat"); }

    // Runs modifyVersion on a new view; returns the log messages it wrote.
    static std::vector<std::string> modifyVersion() {
        auto view = CoreImageView::initWithFrame(platform::makeRect(0, 0, 640, 400));
        // Begins after the view is made, so messages from its creation are not counted.
        testsupport::OutputCapture capture(STDERR_FILENO);
        view->modifyVersion();
        return logMessages(capture.text());
    }

    LoopbackServer server_;
    std::shared_ptr<UpdateQueryService> service_;
};
}  // namespace

TEST_F(VersionRecordTest, RewritesTheRecordFromTheReply) {
    // Much longer than the text that replaces it, so a write that did not cut the file to its new
    // length would leave old characters at the end.
    const std::string longDescription(200, 'x');
    struct Case {
        const char* name;
        std::optional<std::string> before;  // nothing: no record file
        std::string reply;
        std::optional<std::string> after;  // nothing: still no record file
        // A usable reply is itself logged, so it comes first in the list, ahead of any message
        // about the record.
        std::vector<std::string> messages;
    } cases[] = {
        {"four fields ending with a bar",
         "Describe=old|OrgProductVersion=1.0|ProductVersion=1.0|Channel=web|",
         "2.5.0",
         "Describe=B-2.5.0|OrgProductVersion=2.5.0|ProductVersion=2.5.0|Channel=web||",
         {"2.5.0"}},
        {"no final bar gains one",
         "Channel=web|ProductVersion=1.0",
         "2.5.0",
         "Channel=web|ProductVersion=2.5.0|",
         {"2.5.0"}},
        {"Describe inside a longer word", "MyDescribed:text", "R", "Describe=B-R|", {"R"}},
        {"reply with a bar adds fields",
         "ProductVersion=1|Channel=web",
         "3.0|Extra=1",
         "ProductVersion=3.0|Extra=1|Channel=web|",
         {"3.0|Extra=1"}},
        {"OrgProductVersion field",
         "x.OrgProductVersion.y|ProductVersion",
         "9",
         "OrgProductVersion=9|ProductVersion=9|",
         {"9"}},
        {"missing record: queried, nothing written", std::nullopt, "2.5.0", std::nullopt, {"2.5.0"}},
        {"shorter text leaves no remainder",
         "Describe=" + longDescription + "|ProductVersion=1.0.0.1234|",
         "1",
         "Describe=B-1|ProductVersion=1||",
         {"1"}},
        {"multi-byte reply", "Describe=旧", "新版本", "Describe=B-新版本|", {"新版本"}},
        {"reply not UTF-8: untouched",
         "Describe=old|ProductVersion=1.0|",
         "2.5\xFF",
         "Describe=old|ProductVersion=1.0|",
         {"Update query reply is not UTF-8 text"}},
        {"reply at the largest body: taken",
         "Describe=old|",
         std::string(platform::URLRequest::kLargestBody, 'v'),
         "Describe=B-" + std::string(platform::URLRequest::kLargestBody, 'v') + "||",
         {std::string(platform::URLRequest::kLargestBody, 'v')}},
        {"reply past the largest body: untouched",
         "Describe=old|ProductVersion=1.0|",
         std::string(platform::URLRequest::kLargestBody + 1, 'v'),
         "Describe=old|ProductVersion=1.0|",
         {"Update query got no reply"}},
        {"record not UTF-8: untouched",
         "Describe=\xC0\xAF|",
         "2.5.0",
         "Describe=\xC0\xAF|",
         {"2.5.0", "Version record is not UTF-8 text"}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service_->setReply(c.reply);
        // All cases share one service, so the counts go back to zero for each.
        service_->resetCounts();
        auto sandbox = sandboxWithRecord(c.before);

        EXPECT_EQ(modifyVersion(), c.messages);

        // One query in every case, also where no record exists or the reply turns out unusable:
        // the service counts the request, not what the view makes of the answer.
        EXPECT_EQ(service_->acceptedQueries(), 1);
        EXPECT_EQ(service_->refusedQueries(), 0);
        if (c.after) {
            EXPECT_EQ(testsupport::Sandbox::readFile(recordPath(*sandbox)), *c.after);
        } else {
            EXPECT_FALSE(testsupport::Sandbox::exists(recordPath(*sandbox)));
        }
    }
}

TEST_F(VersionRecordTest, RecordThatCannotBeReadIsLeftAlone) {
    // Tests run as root, where mode 000 still reads: a folder really fails to open.
    service_->setReply("2.5.0");
    auto sandbox = sandboxWithRecord(std::nullopt);
    // The inner folder makes the check at the end stronger: replacing or emptying the record path
    // would lose it.
    std::filesystem::create_directories(recordPath(*sandbox) + "/inner");

    // The reply is logged before the record is opened, so the query is made even though the record
    // cannot be used.
    EXPECT_EQ(modifyVersion(), (std::vector<std::string>{"2.5.0", "Open of File for reading failed!"}));
    EXPECT_EQ(service_->acceptedQueries(), 1);
    EXPECT_TRUE(std::filesystem::is_directory(recordPath(*sandbox) + "/inner"));
}

TEST_F(VersionRecordTest, RecordThatCannotBeWrittenIsLeftAlone) {
    service_->setReply("2.5.0");
    const std::string before = "Describe=old|ProductVersion=1.0|";
    auto sandbox = sandboxWithRecord(before);
    const std::string path = recordPath(*sandbox);
    // Must follow the writing of the record, which the flag would block. Where the flag cannot be
    // set there is nothing to test, so the test is skipped.
    if (!setImmutable(path, true)) GTEST_SKIP() << "no immutable flag here";
    // Clears the flag on every way out of the test. It is declared after the sandbox and so
    // destroyed before it, which matters because an immutable file cannot be deleted.
    struct Unlock {
        std::string path;
        ~Unlock() { setImmutable(path, false); }
    } unlock{path};

    EXPECT_EQ(modifyVersion(), (std::vector<std::string>{"2.5.0", "Open of File for writing failed!"}));
    EXPECT_EQ(testsupport::Sandbox::readFile(path), before);
}

TEST_F(VersionRecordTest, QueryThatTimesOutLeavesTheRecordUntouched) {
    service_->setStall(true);
    const std::string before = "Describe=old|OrgProductVersion=1.0|ProductVersion=1.0|";
    auto sandbox = sandboxWithRecord(before);

    // A steady clock, so a change of the system time during the wait cannot upset the limits
    // below.
    const auto started = std::chrono::steady_clock::now();
    const std::vector<std::string> messages = modifyVersion();
    const auto waited = std::chrono::steady_clock::now() - started;

    // The same message as for a reply that is too large: a failed query is reported in one way,
    // whatever stopped it.
    EXPECT_EQ(messages, (std::vector<std::string>{"Update query got no reply"}));
    EXPECT_EQ(service_->acceptedQueries(), 1);
    EXPECT_EQ(testsupport::Sandbox::readFile(recordPath(*sandbox)), before);
    // The request gives up at its time-out, not sooner and not much later.
    EXPECT_GE(waited, std::chrono::milliseconds(9500));
    EXPECT_LT(waited, std::chrono::seconds(60));
}

TEST_F(VersionRecordTest, ServiceRefusesAWrongSignAndTheBodyIsStillTheReply) {
    service_->setReply("2.5.0");
    // The sign differs from the one the service was given, so it answers with its own error text
    // and never with the "2.5.0" set above.
    auto sandbox = sandboxWithRecord(std::string("Describe=old|Channel=web"), "ffffffffffffffffffffffffffffffff");

    modifyVersion();

    EXPECT_EQ(service_->refusedQueries(), 1);
    EXPECT_EQ(service_->acceptedQueries(), 0);
    // The status is not looked at: whatever the service answered fills the fields.
    EXPECT_EQ(testsupport::Sandbox::readFile(recordPath(*sandbox)), "Describe=B-unknown tool or sign|Channel=web|");
}

TEST_F(VersionRecordTest, ServiceChecksBothKeys) {
    service_->setReply("2.5.0");
    // A plain client takes the place of the view, so the keys can be left out or misspelt at will.
    httplib::Client client("127.0.0.1", server_.port());
    client.set_read_timeout(10, 0);
    const std::string path = kUpdateQueryPath;
    struct Case {
        const char* name;
        std::string query;
        int status;
    } cases[] = {
        {"both keys right", std::string("?toolKey=LDEmulatorNAT&sign=") + kSign, 200},
        {"wrong tool key", std::string("?toolKey=LDEmulator&sign=") + kSign, 403},
        {"tool key missing", std::string("?sign=") + kSign, 403},
        {"sign missing", "?toolKey=LDEmulatorNAT", 403},
        {"sign in another case", "?toolKey=LDEmulatorNAT&sign=0123456789ABCDEF0123456789ABCDEF", 403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = client.Get((path + c.query).c_str());
        // Has to stop the test here, because the result is dereferenced next and holds no response
        // when the connection failed.
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(result->body, "2.5.0");
        }
    }
    // The counts run over the whole table without a reset: one good query and four refused ones.
    EXPECT_EQ(service_->acceptedQueries(), 1);
    EXPECT_EQ(service_->refusedQueries(), 4);
}

TEST_F(VersionRecordTest, StalledQueryEndsWhenTheServerStops) {
    service_->setStall(true);
    // Starts with a value, so the empty result wanted at the end must come from getRequest and not
    // from a thread that never stored anything.
    std::optional<std::string> reply = std::string("unset");
    // The request blocks while the service stalls, so it needs its own thread; this one has to
    // stay free to stop the server.
    std::thread query([&] {
        auto view = CoreImageView::initWithFrame(platform::makeRect(0, 0, 640, 400));
        reply =
            view->getRequest("http://" + server_.host() + kUpdateQueryPath + "?toolKey=LDEmulatorNAT&sign=" + kSign);
    });
    // Without this wait the server could stop before the query arrived, and the stall would not be
    // tested.
    ASSERT_TRUE(testsupport::waitFor([&] { return service_->acceptedQueries() == 1; }, testsupport::kProcessDeadline));

    // The server's worker is inside the stall; stopping must not wait for it forever.
    const auto started = std::chrono::steady_clock::now();
    // stop() joins the serving thread, so the time measured includes getting out of the stalled
    // request.
    server_.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    // The thread writes to reply by reference, so it must have ended before reply is read.
    query.join();
    EXPECT_EQ(reply, std::nullopt);
}
