/*
 * Turns a peer's bytes into text fit for a log line, and throws the listener's port failure.
 */
#include "net/internal/ListenerBasics.h"
#include "log/MorvaneError.h"

namespace morvane::listener {

QString printable(const QByteArray& bytes) {
    QString text;
    for (const char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        // Any byte outside printable ASCII, such as a NUL inside an AE title, becomes '?'.
        text += (c >= 0x20 && c < 0x7f) ? QChar(c) : QChar(u'?');
    }
    return text.trimmed();
}

void listenFailed(int port, const QString& why) {
    throw MorvaneError(ErrorNumber::ListenFailed,
                       QStringLiteral("Auf Port %1 kann nicht auf Bilder gewartet werden: %2").arg(port).arg(why));
}

} // namespace morvane::listener
