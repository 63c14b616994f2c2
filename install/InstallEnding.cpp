/*
 * Carries out an ending by walking one row of a constant table. lookOf finds the row by the enum's
 * value, and runSteps performs its steps in order, taking each text, button, code or guide from
 * that same row. Nothing is tested for null on the way: the compile-time checks over the table
 * guarantee that a step has its value, so a mismatched row does not build. Both endInstallation
 * overloads share this walk and differ in whether there is a run to take the rights from.
 */
#include "install/InstallEnding.h"

#include <cstddef>
#include <iterator>

#include "install/FailureGuides.h"
#include "platform/Log.h"
#include "stats/StatisticsCodes.h"
#include "words/ScreenWords.h"

namespace {
using Ending = InstallEnding;
using Step = EndingStep;
using namespace words;
constexpr auto kNoGuide = std::nullopt;

// One row per ending, in the enum's order; the steps in the order they go out.
constexpr InstallEndingLook kLooks[] = {
    {Ending::RightsRefused,
     kRightsRefused,
     kContinueInstallButton,
     nullptr,
     kNoGuide,
     nullptr,
     {Step::Release, Step::Status, Step::Button}},
    {Ending::ClosedBeforeAnyChange,
     nullptr,
     nullptr,
     nullptr,
     kNoGuide,
     "installation not begun: the window closes",
     {Step::Log, Step::Release}},
    {Ending::ToolNotStarted,
     kToolFailed,
     nullptr,
     statistics::kInstallFailed,
     kNoGuide,
     nullptr,
     {Step::Status, Step::Code, Step::Release}},
    {Ending::RemoverNotStarted, nullptr, nullptr, nullptr, kNoGuide, nullptr, {Step::Release}},
    {Ending::InstallFailed,
     kInstallFailed,
     kRetryDownloadButton,
     statistics::kInstallFailed,
     kNoGuide,
     nullptr,
     {Step::Code, Step::Status, Step::Release, Step::Button}},
    {Ending::DriverToolNotStarted,
     kDriverFailed,
     kContinueInstallButton,
     nullptr,
     kNoGuide,
     nullptr,
     {Step::Release, Step::Status, Step::Button}},
    {Ending::DriverNotAllowed,
     kDriverFailed,
     kContinueInstallButton,
     statistics::kDriverNotAllowed,
     InstallGuide::DriverPermission,
     "install vbox drive faild",
     {Step::Log, Step::Release, Step::Status, Step::Button, Step::Code, Step::Guide}},
    {Ending::DriverStillNotAllowed,
     kDriverFailed,
     kContinueInstallButton,
     nullptr,
     InstallGuide::DriverPermission,
     "install vbox drive faild",
     {Step::Log, Step::Release, Step::Status, Step::Button, Step::Guide}},
    {Ending::DriverSignatureRefused,
     kSeeForum,
     nullptr,
     statistics::kDriverSignatureRefused,
     InstallGuide::DriverSignature,
     "10.14.5以上系统没有关闭sip",
     {Step::Code, Step::Status, Step::Log, Step::Release, Step::Guide}},
    {Ending::DriverSignatureStillRefused,
     kSeeForum,
     nullptr,
     nullptr,
     InstallGuide::DriverSignature,
     "10.14.5以上系统没有关闭sip",
     {Step::Status, Step::Log, Step::Release, Step::Guide}},
    {Ending::DriverLoaded, nullptr, nullptr, statistics::kDriverLoaded, kNoGuide, nullptr, {Step::Code, Step::Release}},
    {Ending::DriverReloaded,
     nullptr,
     nullptr,
     statistics::kDriverReloaded,
     kNoGuide,
     nullptr,
     {Step::Code, Step::Release}},
    {Ending::ProductNotStarted, kProductDidNotStart, nullptr, nullptr, kNoGuide, nullptr, {Step::Status}},
};

// The step's index in the row, or -1 when the row lacks it; an empty slot never equals a step. For
// ToolNotStarted, Release gives 2 and Button gives -1.
constexpr int positionOf(const InstallEndingLook& look, Step step) {
    for (size_t i = 0; i < look.steps.size(); ++i)
        if (look.steps[i] == step) return static_cast<int>(i);
    return -1;
}

// Tests the pointer, not the text: an empty string would still count as something to show.
constexpr bool has(const void* what) { return what != nullptr; }

// Every row: the rights given up once and before its button (where the run still holds
// them), each thing it shows given one step and every step something to show, the guide last.
constexpr bool rowIsWhole(const InstallEndingLook& look) {
    // No step may appear twice. Empty slots are left out of the comparison because two of them
    // compare equal, and RemoverNotStarted alone has five.
    for (size_t i = 0; i < look.steps.size(); ++i)
        for (size_t j = i + 1; j < look.steps.size(); ++j)
            if (look.steps[i] && look.steps[i] == look.steps[j]) return false;
    const int release = positionOf(look, Step::Release);
    const int button = positionOf(look, Step::Button);
    const int guide = positionOf(look, Step::Guide);
    // Index of the last filled slot so far. Each filled slot must directly follow it: with Status,
    // a gap, then Release, slot 2 finds last at 0 instead of 1 and the row is rejected. runSteps
    // stops at the first gap, so a later step would be lost.
    int last = -1;
    for (size_t i = 0; i < look.steps.size(); ++i) {
        if (!look.steps[i]) continue;
        if (last != static_cast<int>(i) - 1) return false;  // the steps end at the first empty one
        last = static_cast<int>(i);
    }
    // The product's launch comes after the driver stage gave the rights up: none are left.
    const bool holdsRights = look.ending != Ending::ProductNotStarted;
    // Each equality works both ways: a value without its step fails, and so does a step without
    // its value. DriverNotAllowed passes with Release at 1, Button at 3 and Guide at 5, which is
    // also its last step.
    return (release >= 0) == holdsRights && (button < 0 || release < button) && (guide < 0 || guide == last) &&
           has(look.status) == (positionOf(look, Step::Status) >= 0) && has(look.button) == (button >= 0) &&
           has(look.code) == (positionOf(look, Step::Code) >= 0) && look.guide.has_value() == (guide >= 0) &&
           has(look.log) == (positionOf(look, Step::Log) >= 0);
}

constexpr bool rowsInOrder() {
    // lookOf uses the enum's value as the index, so a row out of place would show another ending's
    // texts.
    for (size_t i = 0; i < std::size(kLooks); ++i)
        if (static_cast<size_t>(kLooks[i].ending) != i || !rowIsWhole(kLooks[i])) return false;
    // The last enumerator is 12, which calls for 13 rows. ProductNotStarted must stay last in the
    // enum, since a value added after it would escape this count.
    return std::size(kLooks) == static_cast<size_t>(Ending::ProductNotStarted) + 1;
}
static_assert(rowsInOrder(), "one whole row per ending, in the enum's order");
}  // namespace

// No range check is made here; the assertion above ensures a row for every enumerator up to
// ProductNotStarted.
const InstallEndingLook& lookOf(InstallEnding ending) { return kLooks[static_cast<size_t>(ending)]; }

namespace {
// run: the run whose rights the ending gives up; none for an ending after them.
void runSteps(const InstallEndingLook& look, InstallScreen& screen, InstallRun* run) {
    for (const std::optional<Step>& step : look.steps) {
        if (!step) break;
        switch (*step) {
            case Step::Release:
                if (run) run->releaseAuthorization();
                break;
            // The text goes in as an argument, so a percent sign in it would not be read as a
            // format.
            case Step::Log: platform::log("%s", look.log); break;
            case Step::Status: screen.showStatus(look.status); break;
            case Step::Button: screen.offerButton(look.button); break;
            case Step::Code: screen.reportCode(look.code); break;
            // openGuide runs first and blocks until the dialog is closed; its answer then decides
            // whether anything is opened.
            case Step::Guide: followGuide(*look.guide, screen.openGuide(*look.guide)); break;
        }
    }
}
}  // namespace

void endInstallation(InstallRun& run, InstallEnding ending) { runSteps(lookOf(ending), run.screen, &run); }

// With no run, a Release step would do nothing; rowIsWhole keeps that step out of
// ProductNotStarted's row.
void endInstallation(InstallScreen& screen, InstallEnding ending) { runSteps(lookOf(ending), screen, nullptr); }
