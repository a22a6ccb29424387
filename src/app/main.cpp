// Morvane: starting the program shows the main window; closing it ends the program.
#include "app/frmMain.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Morvane"));
    morvane::frmMain window;
    window.show();
    return QApplication::exec();
}
