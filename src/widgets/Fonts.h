#pragma once
#include <QFont>
#include <QString>

namespace morvane {

// Tahoma where installed, else a sans-serif of about its width; a family that
// fontconfig merely aliases (such as Arial) would end in the wide default.
QFont tahomaFont(qreal pointSize);

// Where Debian's fonts-wine puts its Tahoma-compatible font, off fontconfig's path.
inline constexpr char wineFontFolder[] = "/usr/share/wine/fonts";

// Where no font of the family Tahoma is installed, loads the regular and bold Tahoma
// of the folder for this program. True when Tahoma is there afterwards.
bool loadTahomaWhereMissing(const QString& folder = QString::fromLatin1(wineFontFolder));

} // namespace morvane
