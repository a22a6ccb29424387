// Morvane: starting the program shows the main window; closing it ends the program.
#include "app/Startup.h"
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
    const auto window = morvane::openMainWindow();
    if (!window)
        return 1;
    return QApplication::exec();
}
