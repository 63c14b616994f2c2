// The two guides shown when the driver does not come up. Main thread; each returns once
// the user has closed it.
#pragma once

// Opens the system's security settings when asked to.
void showDriverPermissionGuide();
// Opens the help forum's page when asked to.
void showDriverSignatureGuide();
