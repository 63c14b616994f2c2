#include "view/CoreImageView.h"

// The transfer-event handler; the download road fills it in.
void CoreImageView::onCallbackMessage(const platform::Notification&) {}
