#pragma once
// The program-wide settings, loaded once at start-up from Settings.ini beside the
// executable and read by every action at the moment of use.
#include <QString>

#include <chrono>

namespace morvane {

struct SettingsRecord {
    QString LocalAET;
    QString LocalPort;   // text as typed; converted with portFromSetting at each use
    QString RemoteAET;
    QString RemoteNode;
    QString RemotePort;
    QString DBServer;
    bool Debug = false;
    // Read from section "General" but never written by SaveConfig: they are set by
    // whoever installs the tool, not in the settings dialog.
    QString DBUser;
    QString DBPassword;
    QString AccessCodeHash;
    // Section "Remote", never written by SaveConfig: further hosts, comma-separated,
    // from which the archive sends a retrieved study besides RemoteNode.
    QString ArchiveStoreNodes;
    // Section "Remote", never written by SaveConfig: after a send, ask the archive for
    // storage commitment (on unless "0"; without it, or where the archive has none,
    // every image is looked up by C-FIND), and how many seconds to wait for its report
    // (empty: 60).
    bool StorageCommitment = true;
    QString StorageCommitmentTimeout;
    // Section "TLS", never written by SaveConfig: DICOM over TLS with the archive.
    struct {
        bool Enabled = false; // "1" = on
        QString Certificate;
        QString PrivateKey;
        QString TrustedCertificates;
        bool RequirePeerCertificate = true; // off only with "0"
    } TLS;
    // Section "Worklist", never written by SaveConfig: the modality worklist the
    // patient search asks besides the archive; none while all three are empty.
    struct {
        QString WorklistAET;
        QString WorklistNode;
        QString WorklistPort;
    } Worklist;
};

inline SettingsRecord Settings;

QString settingsPath();

// Reads one key through a buffer of `size` characters (so at most size - 1 come back).
QString ReadINI(const QString& section, const QString& key, const QString& defaultValue, const QString& fileName,
                qint16 size);

// Fill and write Settings. Each reports its own failures (under procedure::LoadConfig
// and procedure::SaveConfig) and never throws: start-up and the settings dialog go on.
void LoadConfig();
void SaveConfig();

} // namespace morvane

namespace morvane {

// Writes one debug line when the Debug setting is on.
void debugLine(const QString& text);

} // namespace morvane

namespace morvane {

// StorageCommitmentTimeout as a wait: 60 s when empty. Throws MorvaneError (NotANumber)
// naming the setting when it is not a whole number of seconds from 1 to 3600.
std::chrono::seconds storageCommitmentWait();

} // namespace morvane
