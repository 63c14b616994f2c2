/*
 * Holds one process-wide Settings object, filled from the build's values on first use.
 */
#include "platform/Settings.h"

#include "LumideskSettings.h"

namespace platform {
namespace {
Settings& current() {
    static Settings* s = new Settings(builtInSettings());  // never destroyed: threads may outlive main
    return *s;
}
}  // namespace

Settings builtInSettings() {
    // Positional: the order must match the fields of Settings.
    return Settings{LUMIDESK_DOWNLOAD_HOST,     LUMIDESK_UPDATE_HOST,          LUMIDESK_UPDATE_SIGN,
                    LUMIDESK_FORUM_HOST,        LUMIDESK_PACKAGE_SIGNER,       LUMIDESK_SYSTEM_ROOT,
                    LUMIDESK_PACKAGE_MAX_BYTES, LUMIDESK_TOOL_DEADLINE_SECONDS};
}

const Settings& settings() { return current(); }

// Overwrites the shared object in place, without a lock: earlier references see the new values.
void setSettingsForTesting(const Settings& replacement) { current() = replacement; }

}  // namespace platform
