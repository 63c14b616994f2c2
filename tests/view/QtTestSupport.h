// Shared by the tests that draw in the Qt backend: one QApplication per process, the
// real bundle's pictures, pixel comparison and where artifacts go.
#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/Backend.h"
#include "platform/Bundle.h"

namespace viewtest {

inline void startQt() {
    static bool started = [] {
        static int argc = 1;
        static char name[] = "view_render_tests";
        static char* argv[] = {name, nullptr};
        platform::backend().initialize(argc, argv);
        return true;
    }();
    (void)started;
}

inline QImage bundlePicture(const char* name) {
    return QImage(QString::fromStdString(platform::Bundle::mainBundle().pathForResource(name, "png")))
        .convertToFormat(QImage::Format_ARGB32);
}

inline bool near(QColor a, QColor b, int tolerance = 4) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

inline std::string artifactPath(const std::string& file) {
    std::string dir = std::string(LUMIDESK_BUILD_DIR) + "/artifacts";
    std::filesystem::create_directories(dir);
    return dir + "/" + file;
}

}  // namespace viewtest
