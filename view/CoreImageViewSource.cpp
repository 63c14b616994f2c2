// The downloader view's package source operations: thin entries over source/.
#include "source/DownloadUrl.h"
#include "source/VersionRecord.h"
#include "view/CoreImageView.h"

std::string CoreImageView::getDownloadUrl() { return packageAddress(); }

std::optional<std::string> CoreImageView::getRequest(const std::string& address) { return requestUpdateInfo(address); }

void CoreImageView::modifyVersion() { updateVersionRecord(getRequest(updateQueryAddress())); }
