// The real window with the download screen up, as the start click leaves it, for the
// benches that drive the downloader view themselves. The Qt backend is initialized here;
// observers that must hear the events before the view are added before the call.
#pragma once

#include <memory>
#include <string>

class CoreImageView;

namespace bench {

// Main thread. home becomes the user's home (its "root" the system root); nullptr when
// the window or its view could not be made.
std::shared_ptr<CoreImageView> showDownloadScreen(int argc, char** argv, const std::string& home);

}  // namespace bench
