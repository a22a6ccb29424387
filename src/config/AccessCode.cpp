/*
 * Hashes an access code with PBKDF2-SHA256 under a fresh random salt and checks a code against
 * such a hash. makeAccessCodeHash joins scheme, iteration count, base64 salt and base64 key with
 * '$'. accessCodeMatches splits that string, rejects anything malformed, and re-derives with the
 * stored salt and round count before comparing.
 */
#include "config/AccessCode.h"

#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QStringList>

namespace morvane {
namespace {

constexpr int iterations = 100000;
constexpr int saltBytes = 16;
constexpr int hashBytes = 32;
const QString scheme = QStringLiteral("pbkdf2-sha256");

QByteArray derive(const QString& code, const QByteArray& salt, int rounds) {
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, code.toUtf8(), salt, rounds, hashBytes);
}

// ORs every byte difference together, so the loop runs the full length whatever the contents.
bool equalInConstantTime(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

} // namespace

QString makeAccessCodeHash(const QString& code) {
    QByteArray salt(saltBytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(salt.begin(), salt.end());
    return QStringList{scheme, QString::number(iterations), QString::fromLatin1(salt.toBase64()),
                       QString::fromLatin1(derive(code, salt, iterations).toBase64())}
        .join(QLatin1Char('$'));
}

bool accessCodeMatches(const QString& code, const QString& storedHash) {
    const QStringList parts = storedHash.trimmed().split(QLatin1Char('$'));
    if (parts.size() != 4 || parts[0] != scheme)
        return false;
    bool ok = false;
    const int rounds = parts[1].toInt(&ok);
    // The upper bound keeps a crafted hash string from making one check run arbitrarily long.
    if (!ok || rounds < 1 || rounds > 10'000'000)
        return false;
    const QByteArray salt = QByteArray::fromBase64(parts[2].toLatin1());
    const QByteArray expected = QByteArray::fromBase64(parts[3].toLatin1());
    // An empty salt, or a key of any length but 32 bytes, counts as malformed.
    if (salt.isEmpty() || expected.size() != hashBytes)
        return false;
    return equalInConstantTime(derive(code, salt, rounds), expected);
}

} // namespace morvane
