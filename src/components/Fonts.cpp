/*
 * Builds a font that asks for Tahoma first, then falls back through three sans-serif families, at
 * the given point size.
 */
#include "components/Fonts.h"

#include <QStringList>

namespace morvane {

QFont tahomaFont(qreal pointSize) {
    QFont font;
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans Condensed"),
                      QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(pointSize);
    return font;
}

} // namespace morvane
