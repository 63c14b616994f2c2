// What the start click reads and clears before it downloads: the channel file as an
// ordinary editor leaves it, and the cover-install flag of an earlier run.
#include <string>
#include <vector>

#include "tests/flow/FlowFixture.h"
#include "tests/support/CaseName.h"
#include "view/CoreImageView.h"
#include "view/ImageButtonView.h"

namespace {

struct ChannelCase {
    const char* name;
    std::string channel;  // the channel file's bytes
    std::string target;   // what the server is asked for; empty: libcurl refuses the address
};
void PrintTo(const ChannelCase& c, std::ostream* os) { *os << c.name; }

}  // namespace

class ChannelFileTest : public DownloadFlowTest, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(ChannelFileTest, NamesThePackageWithoutWhatTheEditorAdded) {
    const ChannelCase& c = GetParam();
    servePackage(packageBytes(150 * 1000, 4));
    startServer();
    writeChannel(c.channel);
    openWindow();
    refuseRightsOnce();

    click("start_button");
    ASSERT_TRUE(waitIdle());
    if (c.target.empty()) {
        // Anything else stays part of the address, as written.
        EXPECT_EQ(status(), kProbeFailed);
        EXPECT_EQ(view_->downloadUrl(), server().baseUrl() + "/soft/" + c.channel);
        EXPECT_TRUE(hasLogLine(log(), "Error Code:3")) << log();
        EXPECT_TRUE(requests().empty());
        return;
    }
    EXPECT_EQ(status(), kRightsRefused);
    EXPECT_EQ(view_->downloadUrl(), server().baseUrl() + c.target);
    EXPECT_EQ(statusTexts(), (std::vector<std::string>{kChecking, kDownloading, kFinished, kRightsRefused}));
    EXPECT_EQ(difference(testsupport::Sandbox::readFile(temporaryFile()), package_), "");
    const auto r = requests();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].line(), "HEAD " + c.target + " HTTP/1.1");
    EXPECT_EQ(r[1].line(), "GET " + c.target + " HTTP/1.1");
}

INSTANTIATE_TEST_SUITE_P(
    Flow, ChannelFileTest,
    ::testing::Values(ChannelCase{"FinalLineFeed", "Lumidesk.pkg\n", "/soft/Lumidesk.pkg"},
                      ChannelCase{"FinalCarriageReturnLineFeed", "Lumidesk.pkg\r\n", "/soft/Lumidesk.pkg"},
                      ChannelCase{"ByteOrderMark", "\xEF\xBB\xBFLumidesk.pkg", "/soft/Lumidesk.pkg"},
                      ChannelCase{"ByteOrderMarkAndCarriageReturnLineFeed", "\xEF\xBB\xBFLumidesk.pkg\r\n",
                                  "/soft/Lumidesk.pkg"},
                      ChannelCase{"LeadingSpace", " Lumidesk.pkg", ""}),
    testsupport::caseName);

// A flag file an earlier run left is gone after the start click, also when the click goes
// no further because the agreement is not ticked.
struct FlagCase {
    const char* name;
    bool agreementTicked;
};
void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.name; }

class CoverFlagTest : public DownloadFlowTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(CoverFlagTest, TheStartClickRemovesTheFlagOfAnEarlierRun) {
    servePackage(packageBytes(50 * 1000, 5));
    startServer();
    const std::string dataFolder = sandbox_.home() + "/Library/Application Support/LumideskData";
    testsupport::Sandbox::writeFile(dataFolder + "/CoverInstallFlag", "");
    testsupport::Sandbox::writeFile(dataFolder + "/games", "kept");
    openWindow();
    if (!GetParam().agreementTicked) {
        ImageButtonView* box = view_->firstButtonNamed("checkbox");
        ASSERT_NE(box, nullptr);
        box->setImage(box->deepImage());  // the unticked picture
        ASSERT_FALSE(box->getStatus());
    }
    refuseRightsOnce();

    click("start_button");
    EXPECT_FALSE(testsupport::Sandbox::exists(dataFolder + "/CoverInstallFlag"));
    EXPECT_EQ(testsupport::Sandbox::readFile(dataFolder + "/games"), "kept");
    if (GetParam().agreementTicked) waitForRightsRefused();
}

INSTANTIATE_TEST_SUITE_P(Flow, CoverFlagTest,
                         ::testing::Values(FlagCase{"AgreementTicked", true}, FlagCase{"AgreementNotTicked", false}),
                         testsupport::caseName);
