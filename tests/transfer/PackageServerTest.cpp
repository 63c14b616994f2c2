// The package server's own promises that the engine tests do not already show.
#include <curl/curl.h>

#include <csignal>

#include "tests/support/ChildProcess.h"
#include "tests/support/TransferFixture.h"
#include "transfer/CurlWrapper.h"

// Downloads from the fixture's package server, or from a server started as its own process, and
// checks what reached the target file or the client. The tests use the transfer engine except
// where one needs to count raw body bytes, which a plain HTTP client does. Where a test downloads
// more than once, it removes the target file first, so leftover bytes cannot pass for a new
// answer.
TEST_F(TransferTest, ChangingContentKeepsItsLengthButNotItsBytes) {
    const std::string address = url("Lumidesk.pkg", "fault=changing");
    ASSERT_EQ(runDownloadToFile(address, 0, std::chrono::seconds(60)), 0);
    const std::string first = fileText();
    std::remove(target().c_str());
    ASSERT_EQ(runDownloadToFile(address, 0, std::chrono::seconds(60)), 0);
    const std::string second = fileText();
    EXPECT_EQ(first.size(), kPackageSize);
    EXPECT_EQ(second.size(), kPackageSize);
    EXPECT_NE(first, second);
    EXPECT_NE(first, package_);
}

TEST_F(TransferTest, OnlyFilesOfTheFolderAreServed) {
    testsupport::Sandbox::writeFile(sandbox_.path() + "/secret.txt", "secret");
    // Percent-decoded, %2e is a dot and %2f a slash: the names become ../secret.txt twice and
    // /etc/passwd.
    for (const char* name : {"%2e%2e/secret.txt", "..%2fsecret.txt", "%2fetc%2fpasswd"}) {
        SCOPED_TRACE(name);
        std::remove(target().c_str());
        ASSERT_EQ(runDownloadToFile(url(name), 0, std::chrono::seconds(60)), CURLE_HTTP_RETURNED_ERROR);
        EXPECT_EQ(fileText(), "") << "the 404 page is not the package";
    }
}

// A test's own bound on an answer: the server closes the connection at it, whatever the
// client would take.
TEST_F(TransferTest, AnAnswerStopsAtItsOwnBound) {
    httplib::Client client("127.0.0.1", server().port());
    for (const char* query :
         {"fault=endless&stop-after=1000000", "fault=overlength&stop-after=1000", "stop-after=1000"}) {
        SCOPED_TRACE(query);
        size_t received = 0;
        client.Get(std::string("/soft/Lumidesk.pkg?") + query, [&](const char*, size_t length) {
            received += length;
            return received <= 2000000;  // past twice the bound the test stops it itself
        });
        // rfind with position 0 matches only at the start, so the endless query expects 1000000
        // bytes and the other two 1000.
        EXPECT_EQ(received, std::string(query).rfind("fault=endless", 0) == 0 ? 1000000u : 1000u);
    }
}

TEST_F(TransferTest, ExecutableServesUntilTerminated) {
    testsupport::ChildProcess server({std::string(LUMIDESK_BUILD_DIR) + "/sim/bin/lumidesk-package-server", "--dir",
                                      sandbox_.path() + "/soft", "--port", "0", "--fault", "drop:1000"});
    // The newline shows that the port number is complete: stoi would accept the first digits of a
    // half-written one and give a wrong port.
    ASSERT_TRUE(testsupport::waitFor([&] { return server.output().find('\n') != std::string::npos; },
                                     testsupport::kProcessDeadline))
        << server.output();
    const int port = std::stoi(server.output());
    const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/soft/Lumidesk.pkg";
    EXPECT_EQ(CurlWrapper::SyncHead(address), 0);
    // 18 is CURLE_PARTIAL_FILE: the body ended before its announced length, and the 1000 bytes
    // that came stay in the file.
    EXPECT_EQ(runDownloadToFile(address, 0, std::chrono::seconds(60)), 18);  // the start-up fault
    EXPECT_EQ(fileText().size(), 1000u);

    server.kill(SIGTERM);
    ASSERT_TRUE(server.waitForExit(testsupport::kProcessDeadline));
    EXPECT_EQ(server.exitStatus(), 0);
}
