// Morvane: starting the program shows the main window; closing it ends the program.
#include "app/Desktop.h"
#include "app/frmMain.h"
#include "log/AppDir.h"

#include <QApplication>

int main(int argc, char** argv) {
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
