/*
 * Builds a font that prefers Tahoma with sans-serif fallbacks, and registers Tahoma files from a
 * folder when the font database lacks that family.
 */
#include "widgets/Fonts.h"

#include <QDir>
#include <QFontDatabase>
#include <QStringList>

namespace morvane {

namespace {

const QString tahoma = QStringLiteral("Tahoma");

} // namespace

QFont tahomaFont(qreal pointSize) {
    QFont font;
    font.setFamilies({tahoma, QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans Condensed"),
                      QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(pointSize);
    return font;
}

bool loadTahomaWhereMissing(const QString& folder) {
    if (QFontDatabase::families().contains(tahoma))
        return true;
    const QDir fonts(folder);
    for (const char* file : {"tahoma.ttf", "tahomabd.ttf"})
        if (fonts.exists(QLatin1String(file)))
            QFontDatabase::addApplicationFont(fonts.filePath(QLatin1String(file)));
    // Success is judged by the family list again: a file may be absent or fail to register.
    return QFontDatabase::families().contains(tahoma);
}

} // namespace morvane
