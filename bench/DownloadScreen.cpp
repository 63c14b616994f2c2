/*
 * Brings the real window to the download screen without a start click. The order counts: home and
 * settings are in place before the backend starts and the interface loads, and the welcome screen
 * is hidden before the download screen is built.
 */
#include "bench/DownloadScreen.h"

#include <cstdlib>
#include <filesystem>

#include "bench/PaintCounter.h"
#include "platform/Application.h"
#include "platform/Backend.h"
#include "platform/Bundle.h"
#include "platform/Settings.h"
#include "platform/Window.h"
#include "view/CoreImageView.h"

namespace bench {

std::shared_ptr<CoreImageView> showDownloadScreen(int argc, char** argv, const std::string& home) {
    std::filesystem::create_directories(home + "/root");
    setenv("HOME", home.c_str(), 1);
    platform::Settings settings = platform::builtInSettings();
    settings.systemRoot = home + "/root";
    platform::setSettingsForTesting(settings);
    platform::Bundle::setMainExecutablePathForTesting(std::string(LUMIDESK_BUNDLE_DIR) +
                                                      "/Contents/MacOS/LumideskDownloader");
    platform::backend().initialize(argc, argv);
    // The filter is installed on qApp, so the backend has to be initialized first.
    installPaintCounter();
    auto& app = platform::Application::shared();
    if (!app.loadMainInterface()) return nullptr;
    app.mainWindow()->makeKeyAndOrderFront();
    // Relies on the view controller adding its CoreImageView first; another type there gives
    // nullptr.
    auto view = std::dynamic_pointer_cast<CoreImageView>(app.mainWindow()->contentView()->subviews().at(0));
    if (!view) return nullptr;
    view->hideWelcomeScreen();
    view->setImage(CoreImageView::loadPicture("secondbackground").image);
    view->buildDownloadScreen();
    return view;
}

}  // namespace bench
