// The narrow face the downloader view shows an installation run: the status line, one
// button, the statistics codes and the three dialogs. The installation knows nothing
// else of the view; the view implements this in view/CoreImageViewInstallScreen.cpp.
#pragma once

enum class InstallGuide {
    CoverInstall,      // the cover-install question (isCoverInstall)
    DriverPermission,  // the driver-permission guide (installFaildGuide)
    DriverSignature,   // the signature guide (installFaildDueToSip)
};

class InstallScreen {
public:
    // Any thread. The changes reach the main thread in the order they were asked for.
    virtual void showStatus(const char* text) = 0;
    // Shows every image button of that name.
    virtual void offerButton(const char* name) = 0;
    // Empties the speed label and hides every button that could start another run.
    virtual void clearForInstallation() = 0;

    // Any thread: records one statistics code; never waits for the tool.
    virtual void reportCode(const char* code) = 0;

    // Any thread: runs the dialog on the main thread and returns once the user has closed it.
    virtual void openGuide(InstallGuide guide) = 0;

protected:
    ~InstallScreen() = default;
};
