/*
 * Moves the program-wide Settings record to and from Settings.ini in the application directory,
 * one key at a time through readKey and writeKey. Each of LoadConfig and SaveConfig runs its body
 * inside runReported under its own procedure name. LoadConfig fills every field and turns flag
 * text into bools; SaveConfig writes back only the Local, Remote and General keys listed in its
 * body. debugLine and storageCommitmentWait read Settings when they are called, so they see the
 * file's values only after LoadConfig has run.
 */
#include "config/Settings.h"
#include "config/IniFile.h"
#include "log/AppDir.h"
#include "log/ErrorReport.h"
#include "log/Logs.h"
#include "log/MorvaneError.h"
#include "log/Procedures.h"

namespace morvane {
namespace {

// Section names shared by the reads and the writes, so a key is spelled the same way in both
// directions.
const QString local = QStringLiteral("Local");
const QString remote = QStringLiteral("Remote");
const QString general = QStringLiteral("General");
const QString tls = QStringLiteral("TLS");
const QString worklist = QStringLiteral("Worklist");

// Every key is read with an empty default and a 256-character buffer, so a key the file lacks
// comes back empty and at most 255 characters come back.
QString readKey(const QString& section, const QString& key) { return ReadINI(section, key, QString(), settingsPath(), 256); }

void writeKey(const QString& section, const QString& key, const QString& value) {
    writeProfileString(section, key, value, settingsPath());
}

} // namespace

// The path is rebuilt from appDir() on every call rather than stored.
QString settingsPath() { return appDir() + QStringLiteral("/Settings.ini"); }

QString ReadINI(const QString& section, const QString& key, const QString& defaultValue, const QString& fileName,
                qint16 size) {
    return readProfileString(section, key, defaultValue, fileName, size);
}

void LoadConfig() {
    runReported(procedure::LoadConfig, [] {
        Settings.LocalAET = readKey(local, QStringLiteral("LocalAET"));
        Settings.LocalPort = readKey(local, QStringLiteral("LocalPort"));
        Settings.RemoteAET = readKey(remote, QStringLiteral("RemoteAET"));
        Settings.RemoteNode = readKey(remote, QStringLiteral("RemoteNode"));
        Settings.RemotePort = readKey(remote, QStringLiteral("RemotePort"));
        Settings.ArchiveStoreNodes = readKey(remote, QStringLiteral("ArchiveStoreNodes"));
        // StorageCommitment and RequirePeerCertificate stay on for any text but "0", including an
        // empty or missing key. Debug and TLS.Enabled are on only for exactly "1". For example,
        // "yes" turns Debug off but leaves StorageCommitment on.
        Settings.StorageCommitment = readKey(remote, QStringLiteral("StorageCommitment")) != QStringLiteral("0");
        // Kept as text here; storageCommitmentWait checks and converts it when the wait is needed.
        Settings.StorageCommitmentTimeout = readKey(remote, QStringLiteral("StorageCommitmentTimeout"));
        Settings.DBServer = readKey(general, QStringLiteral("DBServer"));
        Settings.Debug = readKey(general, QStringLiteral("Debug")) == QStringLiteral("1");
        Settings.DBUser = readKey(general, QStringLiteral("DBUser"));
        Settings.DBPassword = readKey(general, QStringLiteral("DBPassword"));
        Settings.AccessCodeHash = readKey(general, QStringLiteral("AccessCodeHash"));
        Settings.TLS.Enabled = readKey(tls, QStringLiteral("Enabled")) == QStringLiteral("1");
        Settings.TLS.Certificate = readKey(tls, QStringLiteral("Certificate"));
        Settings.TLS.PrivateKey = readKey(tls, QStringLiteral("PrivateKey"));
        Settings.TLS.TrustedCertificates = readKey(tls, QStringLiteral("TrustedCertificates"));
        Settings.TLS.RequirePeerCertificate = readKey(tls, QStringLiteral("RequirePeerCertificate")) != QStringLiteral("0");
        Settings.Worklist.WorklistAET = readKey(worklist, QStringLiteral("WorklistAET"));
        Settings.Worklist.WorklistNode = readKey(worklist, QStringLiteral("WorklistNode"));
        Settings.Worklist.WorklistPort = readKey(worklist, QStringLiteral("WorklistPort"));
    });
}

// Writes seven keys. Debug goes out as "1" or "0", which LoadConfig reads back to the same bool.
void SaveConfig() {
    runReported(procedure::SaveConfig, [] {
        writeKey(local, QStringLiteral("LocalAET"), Settings.LocalAET);
        writeKey(local, QStringLiteral("LocalPort"), Settings.LocalPort);
        writeKey(remote, QStringLiteral("RemoteAET"), Settings.RemoteAET);
        writeKey(remote, QStringLiteral("RemoteNode"), Settings.RemoteNode);
        writeKey(remote, QStringLiteral("RemotePort"), Settings.RemotePort);
        writeKey(general, QStringLiteral("DBServer"), Settings.DBServer);
        writeKey(general, QStringLiteral("Debug"), Settings.Debug ? QStringLiteral("1") : QStringLiteral("0"));
    });
}

} // namespace morvane

namespace morvane {

// Settings.Debug is checked on every call, so a change to it applies from the next line on.
void debugLine(const QString& text) {
    if (Settings.Debug)
        WriteDebugLog(text);
}

} // namespace morvane

namespace morvane {

std::chrono::seconds storageCommitmentWait() {
    const QString text = Settings.StorageCommitmentTimeout.trimmed();
    // Blank text counts as empty once trimmed. So "   " gives 60 s, " 90 " gives 90 s, and "0",
    // "3601" or "1.5" throw.
    if (text.isEmpty())
        return std::chrono::seconds(60);
    bool ok = false;
    const int seconds = text.toInt(&ok, 10);
    // The message quotes at most 40 characters of the trimmed text.
    if (!ok || seconds < 1 || seconds > 3600)
        throw MorvaneError(ErrorNumber::NotANumber,
                           QStringLiteral("Die Einstellung StorageCommitmentTimeout ist keine Wartezeit von 1 bis 3600 "
                                          "Sekunden: \"%1\"")
                               .arg(text.left(40)));
    return std::chrono::seconds(seconds);
}

} // namespace morvane
