#include "install/InstallEnding.h"

#include <cstddef>
#include <iterator>

#include "view/ScreenWords.h"

namespace {
using Ending = InstallEnding;
using namespace words;

// One row per ending, in the enum's order.
constexpr InstallEndingLook kLooks[] = {
    {Ending::RightsRefused, kRightsRefused, kContinueInstallButton, nullptr, std::nullopt},
    {Ending::ToolNotStarted, kToolFailed, nullptr, "822", std::nullopt},
    {Ending::RemoverNotStarted, nullptr, nullptr, nullptr, std::nullopt},
    {Ending::InstallFailed, kInstallFailed, kRetryDownloadButton, "822", std::nullopt},
    {Ending::DriverToolNotStarted, kDriverFailed, kContinueInstallButton, nullptr, std::nullopt},
    {Ending::DriverNotAllowed, kDriverFailed, kContinueInstallButton, "823", InstallGuide::DriverPermission},
    {Ending::DriverStillNotAllowed, kDriverFailed, kContinueInstallButton, nullptr, InstallGuide::DriverPermission},
    {Ending::DriverSignatureRefused, kSeeForum, nullptr, "824", InstallGuide::DriverSignature},
    {Ending::DriverSignatureStillRefused, kSeeForum, nullptr, nullptr, InstallGuide::DriverSignature},
    {Ending::DriverLoaded, nullptr, nullptr, "826", std::nullopt},
    {Ending::DriverReloaded, nullptr, nullptr, "825", std::nullopt},
};

constexpr bool rowsInOrder() {
    for (size_t i = 0; i < std::size(kLooks); ++i)
        if (static_cast<size_t>(kLooks[i].ending) != i) return false;
    return std::size(kLooks) == static_cast<size_t>(Ending::DriverReloaded) + 1;
}
static_assert(rowsInOrder(), "one row per ending, in the enum's order");
}  // namespace

const InstallEndingLook& lookOf(InstallEnding ending) { return kLooks[static_cast<size_t>(ending)]; }

void endInstallation(InstallRun& run, InstallEnding ending) {
    const InstallEndingLook& look = lookOf(ending);
    run.releaseAuthorization();
    if (look.code) run.screen.reportCode(look.code);
    if (look.status) run.screen.showStatus(look.status);
    if (look.button) run.screen.offerButton(look.button);
    if (look.guide) run.screen.openGuide(*look.guide);
}
