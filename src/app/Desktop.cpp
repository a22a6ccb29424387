#include "app/Desktop.h"
#include "widgets/Fonts.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace morvane {

QTranslator* installGermanStandardTexts(QObject& owner, const QString& folder) {
    auto* translator = new QTranslator(&owner);
    if (!translator->load(QStringLiteral("qtbase_de"), folder) || !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return nullptr;
    }
    return translator;
}

QIcon applicationIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/morvane/icons/morvane-%1.png").arg(size), QSize(size, size));
    return icon;
}

void prepareDesktop(const DesktopFolders& folders) {
    const QString translations =
        folders.translations.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folders.translations;
    installGermanStandardTexts(*QCoreApplication::instance(), translations);
    loadTahomaWhereMissing(folders.fonts.isEmpty() ? QString::fromLatin1(wineFontFolder) : folders.fonts);
    QApplication::setWindowIcon(applicationIcon());
}

} // namespace morvane
