// Morvane: starting the program shows the main window; closing it ends the program.
#include "app/Desktop.h"
#include "app/frmMain.h"
#include "log/AppDir.h"

#include "config/Version.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    // For whoever installs or supports it; no window, no display needed.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s\n", qPrintable(morvane::versionCaption()));
        return 0;
    }
    morvane::keepCreatedFilesPrivate();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Morvane"));
    // The desktop entry names the program by this, so a taskbar groups its windows under it.
    QGuiApplication::setDesktopFileName(QStringLiteral("morvane"));
    morvane::prepareDesktop();
    morvane::frmMain window;
    if (!window.holdsProgramFolder())
        return 1;
    window.show();
    return QApplication::exec();
}
