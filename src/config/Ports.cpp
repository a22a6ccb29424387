/*
 * Converts a port setting's text, trimmed and read in base 10, to an int, and rejects anything
 * outside 1 to 65535.
 */
#include "config/Ports.h"
#include "log/MorvaneError.h"

namespace morvane {

int portFromSetting(const QString& text, const QString& settingName) {
    bool ok = false;
    const int port = text.trimmed().toInt(&ok, 10);
    if (!ok || port < 1 || port > 65535)
        throw MorvaneError(ErrorNumber::NotANumber,
                           QStringLiteral("Die Einstellung %1 ist keine gültige Portnummer: \"%2\"").arg(settingName, text.left(40)));
    return port;
}

} // namespace morvane
