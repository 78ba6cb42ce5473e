// The one application object of a benchmark program that shows views, on
// Qt's offscreen platform. Made on first use and never destroyed: a static
// destroyed at exit would run Qt's post routines after Qt's own statics are
// gone, and crash there. The static pointer keeps it reachable.
#pragma once

#include <QApplication>

#include <cstdlib>
#include <memory>
#include <string>

namespace qv::bench {

inline QApplication& benchApplication(const char* programName) {
    static QApplication* const app = [programName] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static std::string name = programName;
        static char* argv[] = {name.data(), nullptr};
        return std::make_unique<QApplication>(argc, argv).release();
    }();
    return *app;
}

}  // namespace qv::bench
