// The dialogs an installation run asks the view to show. Main thread; each returns the
// user's answer once the dialog is closed, and changes nothing itself.
#pragma once

#include "install/InstallScreen.h"

GuideAnswer runInstallDialog(InstallGuide guide);
