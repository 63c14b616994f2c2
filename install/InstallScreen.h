// The screen an installation run drives: the status line, one button, the statistics
// codes and the three dialogs. The run owns this face and knows nothing else of the
// screen, which the downloader view implements. A dialog hands the user's answer back,
// and the run acts on it.
#pragma once

enum class InstallGuide {
    CoverInstall,      // the cover-install question (isCoverInstall)
    DriverPermission,  // the driver-permission guide (installFaildGuide)
    DriverSignature,   // the signature guide (installFaildDueToSip)
};

// How a dialog ended: never opened (a close waits for the run), closed without a button,
// or with its first or second button.
enum class GuideAnswer { NotAsked, NoButton, First, Second };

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

    // Any thread: runs the dialog on the main thread and returns the answer once the user
    // has closed it.
    virtual GuideAnswer openGuide(InstallGuide guide) = 0;

protected:
    ~InstallScreen() = default;
};
