#pragma once
// What the program sets up around its first window: Qt's own texts in German
// (context menus, standard buttons), the Tahoma-compatible font where Tahoma is not
// installed, and the application icon that every window carries.
#include <QIcon>
#include <QString>

class QObject;
class QTranslator;
class QWidget;

namespace morvane {

struct DesktopFolders {
    QString translations; // Qt's translation files; empty: Qt's own place
    QString fonts;        // the Tahoma-compatible font; empty: fonts-wine's place
};

// Without the translation files or the font the windows still open, in Qt's English
// and the nearest installed font.
void prepareDesktop(const DesktopFolders& folders = {});

// The same in two parts, so that the main window is painted sooner: what its first
// paint shows (the font) before it is built, Qt's German texts (context menus,
// standard dialogs) and the icon once its first paint is done. A message box before
// that needs neither: its buttons carry the program's own texts.
void prepareFirstPaint(const DesktopFolders& folders = {});
void finishDesktopAfterFirstPaint(QWidget& window, const DesktopFolders& folders = {});
void finishDesktop(const DesktopFolders& folders = {});

// Installs Qt's German translation (qtbase_de.qm) from the folder, owned by `owner`
// (destroying the owner removes it again). Null when the folder has none.
QTranslator* installGermanStandardTexts(QObject& owner, const QString& folder);

// The icon in the sizes 16 to 256 pixels.
QIcon applicationIcon();

} // namespace morvane
