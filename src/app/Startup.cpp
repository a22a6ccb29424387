#include "app/Startup.h"
#include "app/Desktop.h"
#include "app/frmMain.h"

#include <QApplication>

namespace morvane {

std::unique_ptr<frmMain> openMainWindow() {
    QApplication::setApplicationName(QStringLiteral("Morvane"));
    // The desktop entry names the program by this, so a taskbar groups its windows under it.
    QGuiApplication::setDesktopFileName(QStringLiteral("morvane"));
    prepareFirstPaint();
    auto window = std::make_unique<frmMain>();
    if (!window->holdsProgramFolder())
        return nullptr;
    finishDesktopAfterFirstPaint(*window);
    window->show();
    return window;
}

} // namespace morvane
