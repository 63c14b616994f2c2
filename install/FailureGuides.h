// What the two driver guides lead to once the user has answered them. Any thread.
#pragma once

#include "install/InstallScreen.h"

// With the guide's button as the answer: the system's security settings for the
// driver-permission guide, the help forum's page for the signature guide. Nothing for
// another answer or for the cover-install question.
void followGuide(InstallGuide guide, GuideAnswer answer);
