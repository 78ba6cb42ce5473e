// quorvane: the application. Prints its version without a display; otherwise
// starts Qt, pumps the main run loop from it, chooses the MIDI and audio back
// ends that this machine has and shows the main window until Ctrl+Q, SIGTERM
// or SIGINT.
#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Quorvane/app/AppStartup.h"
#include "Quorvane/app/MainWindow.h"
#include "Quorvane/app/QuitSignalWatcher.h"
#include "platform/ui/QtRunLoopPump.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s\n", qv::app::versionLine().c_str());
            return 0;
        }
    }
    // Qt aborts when it finds no display: say so in one line instead.
    if (auto message = qv::app::missingDisplayMessage([](const char* name) { return std::getenv(name); })) {
        std::fprintf(stderr, "%s\n", message->c_str());
        return 1;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName("Quorvane");
    QApplication::setApplicationVersion(QString::fromStdString(qv::app::versionNumber()));
    qv::ui::QtRunLoopPump pump;
    qv::app::QuitSignalWatcher quitSignals([] { QApplication::quit(); });

    qv::app::AppStartup startup;
    startup.start();

    int status = 0;
    {
        qv::app::MainWindow window([] { QApplication::quit(); });
        window.show();
        status = QApplication::exec();
    }
    startup.shutdown();
    return status;
}
