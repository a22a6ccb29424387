#pragma once
// The access code of the settings dialog, kept only as a salted PBKDF2-SHA256 hash:
// "pbkdf2-sha256$<iterations>$<salt, base64>$<hash, base64>".
#include <QString>

namespace morvane {

QString makeAccessCodeHash(const QString& code);

// Compares in constant time. An empty or malformed hash matches no code.
bool accessCodeMatches(const QString& code, const QString& storedHash);

} // namespace morvane
