// The road without a mouse: every button reached with Tab and pressed with Space or
// Return, or pressed by assistive technology, gives what its click gives: the same log
// lines, statistics codes and screens. The click is a row of the same table.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/Application.h"
#include "platform/Thread.h"
#include "platform/Window.h"
#include "platform/headless/Headless.h"
#include "tests/flow/FlowFixture.h"
#include "tests/support/CaseName.h"
#include "view/CoreImageView.h"
#include "view/ImageButtonView.h"

using platform::Key;

namespace {

enum class Means { Click, TabThenSpace, TabThenReturn, PressAction };
struct MeansCase {
    const char* name;
    Means means;
};
// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as raw bytes.
void PrintTo(const MeansCase& c, std::ostream* os) { *os << c.name; }

// The buttons' names in the order the log says they were clicked.
std::vector<std::string> clickedInLog(const std::string& log) {
    // The leading space belongs to the suffix, so a match begins right behind the name's last
    // character.
    static const std::string kSuffix = " has been clicked";
    std::vector<std::string> names;
    size_t at = 0;
    while ((at = log.find(kSuffix, at)) != std::string::npos) {
        // Searches back for the space before the name. In "[x] stop_button has been clicked" the
        // suffix is found at 15 and the space at 3, so begin is 4 and the 11 characters of
        // stop_button are taken. If there is no space, npos + 1 wraps to 0 and the name starts
        // with the text.
        const size_t begin = log.rfind(' ', at - 1) + 1;
        names.push_back(log.substr(begin, at - begin));
        at += kSuffix.size();
    }
    return names;
}

}  // namespace

// The four means differ only inside use(), so every expectation in the parameterised test has to
// hold for all of them. A plain TEST_F on this fixture has no parameter and must not call use().
class KeyboardRoadTest : public DownloadFlowTest, public ::testing::WithParamInterface<MeansCase> {
protected:
    platform::Window& window() { return *platform::Application::shared().mainWindow(); }

    std::string focusedName() {
        // The cast gives null both for no focus and for a focused view of another type; either way
        // the name is empty.
        auto* b = dynamic_cast<ImageButtonView*>(window().firstResponder());
        return b ? b->imageName() : "";
    }

    // Tab until the button has the focus; never more often than the loop is long.
    void tabTo(const std::string& name) {
        // Presses nothing if the button already has the focus. The bound ends the loop when the
        // button is not in the key loop at all.
        const size_t length = window().keyViewLoop().size();
        for (size_t i = 0; i < length && focusedName() != name; ++i)
            ASSERT_TRUE(platform::headless::pressKey(Key::Tab));
        ASSERT_EQ(focusedName(), name) << "Tab does not reach " << name;
    }

    void use(const std::string& name) {
        ASSERT_TRUE(isShown(name)) << name;
        switch (GetParam().means) {
            case Means::Click: click(name); break;
            case Means::TabThenSpace:
                tabTo(name);
                ASSERT_TRUE(platform::headless::pressKey(Key::Space));
                break;
            case Means::TabThenReturn:
                tabTo(name);
                ASSERT_TRUE(platform::headless::pressKey(Key::Return));
                break;
            // Goes straight to the button, without moving the focus or sending a key.
            case Means::PressAction: ASSERT_TRUE(view_->firstButtonNamed(name)->accessibilityPerformPress()); break;
        }
    }

    bool idleWith(const std::string& text, const std::string& button) {
        // All three must hold in the same poll: the text alone could appear while a worker is
        // still finishing.
        return waitUntil([&] { return platform::Thread::liveCount() == 0 && status() == text && isShown(button); });
    }
};

TEST_P(KeyboardRoadTest, EveryButtonOfTheRoadDoesWhatItsClickDoes) {
    // Four times the 100 000 bytes awaited below, and throttled, so the stop meets a transfer that
    // is still running.
    servePackage(packageBytes(400 * 1000, 33));
    startServer(300 * 1024);
    openWindow();

    use("start_button");
    ASSERT_TRUE(waitUntil([&] { return view_->iStartPos() > 100 * 1000; }));
    use("stop_button");
    ASSERT_TRUE(idleWith(kStopped, "continue_button")) << status();
    EXPECT_EQ(shownButtons(), kOnlyContinue);
    // The stop adds no code of its own, and the continue after it sends no second 814, which is
    // why three codes are expected next.
    EXPECT_EQ(settledCodes(1), std::vector<std::string>{"814"});

    // Nothing here vouches for the package, so its installation fails.
    use("continue_button");
    ASSERT_TRUE(idleWith(kInstallFailed, "retryDownload_button")) << status();
    auto codes = settledCodes(3);
    // Must come before the sort, whose begin() + 1 needs at least one element. The 814 stays out
    // of the sort so that its first place is still tested.
    ASSERT_EQ(codes.size(), 3u);
    std::sort(codes.begin() + 1, codes.end());  // 815 and 822 go out without waiting for each other
    EXPECT_EQ(codes, (std::vector<std::string>{"814", "815", "822"}));

    // Scripted before the press because the installation follows the download unasked. It covers
    // one request for rights only, so the installation continued below gets past it and fails its
    // check.
    refuseRightsOnce();
    use("retryDownload_button");
    ASSERT_TRUE(idleWith(kRightsRefused, "continueInsTall_button")) << status();
    EXPECT_EQ(shownButtons(), kOnlyContinueInstall);

    use("continueInsTall_button");
    // Only the installation runs again: the texts below show kFinished and kInstallFailed with no
    // kDownloading before them.
    ASSERT_TRUE(idleWith(kInstallFailed, "retryDownload_button")) << status();

    codes = settledCodes(6);
    // Three codes from before, 814 and 815 from the retried download, and 822 from the last
    // installation; the refused rights add none.
    ASSERT_EQ(codes.size(), 6u);
    // Sorts places 1 and 2 only. The later 815 and 822 belong to separate presses with an idle
    // wait between them, so their order is tested as it came.
    std::sort(codes.begin() + 1, codes.begin() + 3);
    EXPECT_EQ(codes, (std::vector<std::string>{"814", "815", "822", "814", "815", "822"}));
    // Lists each button once, so a key press that fired twice would show here.
    EXPECT_EQ(clickedInLog(log()), (std::vector<std::string>{"start_button", "stop_button", "continue_button",
                                                             "retryDownload_button", "continueInsTall_button"}));
    EXPECT_EQ(statusTexts(),
              (std::vector<std::string>{kChecking, kDownloading, kStopped, kDownloading, kFinished, kInstallFailed,
                                        kDownloading, kFinished, kRightsRefused, kFinished, kInstallFailed}));
    EXPECT_EQ(difference(testsupport::Sandbox::readFile(packageFile()), package_), "");
}

INSTANTIATE_TEST_SUITE_P(Flow, KeyboardRoadTest,
                         ::testing::Values(MeansCase{"Click", Means::Click},
                                           MeansCase{"TabThenSpace", Means::TabThenSpace},
                                           MeansCase{"TabThenReturn", Means::TabThenReturn},
                                           MeansCase{"PressAction", Means::PressAction}),
                         testsupport::caseName);

// The hidden agreement check box is out of reach; shown, Space unticks it as a click
// does, and the grey start button's key press is then its click: logged, still grey, and
// refused by the start, which sends nothing.
TEST_F(KeyboardRoadTest, TheHiddenCheckBoxIsOutOfReachAndAGreyStartRefusesByKeyAsByClick) {
    servePackage(packageBytes(50 * 1000, 34));
    startServer();
    openWindow();
    ImageButtonView* start = view_->firstButtonNamed("start_button");
    ImageButtonView* box = view_->firstButtonNamed("checkbox");
    ASSERT_TRUE(start && box);

    // With a single control in the loop, Tab and Shift+Tab both have to come back to it.
    for (bool shift : {false, true, false}) {
        ASSERT_TRUE(platform::headless::pressKey(Key::Tab, shift));
        EXPECT_EQ(focusedName(), "start_button") << "the start button is the only control shown";
    }
    EXPECT_FALSE(box->accessibilityPerformPress());
    EXPECT_TRUE(box->getStatus()) << "a hidden check box cannot be pressed";

    // From here the loop holds two controls, so the next Tab leaves the start button.
    box->setHidden(false);
    ASSERT_TRUE(platform::headless::pressKey(Key::Tab));
    EXPECT_EQ(focusedName(), "checkbox") << "below the start button on the screen, so after it";
    ASSERT_TRUE(platform::headless::pressKey(Key::Space));
    EXPECT_FALSE(box->getStatus());
    EXPECT_EQ(start->image(), start->grayImage());

    ASSERT_TRUE(platform::headless::pressKey(Key::Tab, true));
    EXPECT_EQ(focusedName(), "start_button");
    ASSERT_TRUE(platform::headless::pressKey(Key::Return));
    // The same refusal by mouse; together with the Return above it accounts for the two
    // start_button entries in the log.
    click("start_button");
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(start->image(), start->grayImage());
    EXPECT_TRUE(isShown("start_button")) << "the refused start keeps the welcome screen";
    EXPECT_EQ(clickedInLog(log()), (std::vector<std::string>{"checkbox", "start_button", "start_button"}));
    // Zero codes are there at once, so this waits out only the settling time and then finds none.
    EXPECT_TRUE(settledCodes(0).empty());
    EXPECT_TRUE(requests().empty());

    // The focus is still on the start button, so one Tab reaches the check box.
    ASSERT_TRUE(platform::headless::pressKey(Key::Tab));
    ASSERT_TRUE(platform::headless::pressKey(Key::Space));
    EXPECT_TRUE(box->getStatus()) << "Space ticks it again";
    EXPECT_EQ(start->image(), start->normalImage());
}
