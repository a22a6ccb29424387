/*
 * Writes a job's JobJournal as journal.json and reads it back strictly. Every key read must be
 * present with its JSON type, else a MorvaneError (FileAccess) names the file and the key. The
 * format number decides which keys are read: lastError from 2, image UIDs and confirmed from 3,
 * commitmentTransactionUID from 4, relabelledAt from 5, and a missing number means 1. toJson
 * always writes every key under journalFormat, so rewriting an older journal upgrades it. After
 * reading, fromJson also checks that an unfinished job still holds what it needs to finish.
 */
#include "job/Journal.h"
#include "log/DurableFile.h"
#include "log/MorvaneError.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <array>
#include <utility>

namespace morvane {
namespace {

// stateFromName and jobStateName both search this table. Changing a spelling makes existing
// journals with the old one unreadable, because stateFromName throws on any name it does not find.
const std::array<std::pair<JobState, const char*>, 6> stateNames{{
    {JobState::Received, "received"},
    {JobState::Relabelled, "relabelled"},
    {JobState::RowDeleted, "row-deleted"},
    {JobState::SendAttempted, "sent"},
    {JobState::Committed, "committed"},
    {JobState::Done, "done"},
}};

// The path is shown with native separators, and why is appended after a colon.
MorvaneError unreadable(const QString& jobFolder, const QString& why) {
    return MorvaneError(ErrorNumber::FileAccess, QStringLiteral("Das Journal \"%1\" kann nicht gelesen werden: %2")
                                                     .arg(QDir::toNativeSeparators(journalPath(jobFolder)), why));
}

// Used for both an absent key and a key of the wrong kind, so the message does not say which.
MorvaneError brokenKey(const QString& jobFolder, const char* key) {
    return unreadable(jobFolder, QStringLiteral("der Eintrag \"%1\" fehlt oder ist ungültig").arg(QLatin1String(key)));
}

// Reads one object of the journal; every key it is asked for must be there, of the
// kind asked for.
class StrictObject {
public:
    // Keeps the job folder so that nested objects and array elements report errors against the
    // same journal.
    StrictObject(QJsonObject object, const QString& jobFolder) : object_(std::move(object)), jobFolder_(jobFolder) {}

    QString text(const char* key) const { return required(key, QJsonValue::String).toString(); }
    bool flag(const char* key) const { return required(key, QJsonValue::Bool).toBool(); }
    QJsonArray array(const char* key) const { return required(key, QJsonValue::Array).toArray(); }
    StrictObject object(const char* key) const { return {required(key, QJsonValue::Object).toObject(), jobFolder_}; }
    quint16 tagNumber(const char* key) const {
        // Values outside 0..0xFFFF, e.g. 65536 or -1, are refused rather than truncated to a
        // 16-bit number.
        const int number = required(key, QJsonValue::Double).toInt(-1);
        if (number < 0 || number > 0xFFFF)
            throw broken(key);
        return static_cast<quint16>(number);
    }
    bool has(const char* key) const { return object_.contains(QLatin1String(key)); }
    const QJsonObject& json() const { return object_; }
    // Each array entry must itself be an object; otherwise the error names the array's key.
    StrictObject element(const QJsonValue& value, const char* arrayKey) const {
        if (!value.isObject())
            throw broken(arrayKey);
        return {value.toObject(), jobFolder_};
    }

private:
    // An absent key reads as Undefined, which never equals the asked type, so absence and a wrong
    // kind both throw here.
    QJsonValue required(const char* key, QJsonValue::Type type) const {
        const QJsonValue value = object_.value(QLatin1String(key));
        if (value.type() != type)
            throw broken(key);
        return value;
    }
    MorvaneError broken(const char* key) const { return brokenKey(jobFolder_, key); }

    QJsonObject object_;
    QString jobFolder_;
};

JobState stateFromName(const QString& name, const QString& jobFolder) {
    for (const auto& [state, text] : stateNames)
        if (name == QLatin1String(text))
            return state;
    // The name is cut to 40 characters so that a damaged file cannot flood the message.
    throw unreadable(jobFolder, QStringLiteral("unbekannter Stand \"%1\"").arg(name.left(40)));
}

// A journal without a format number was written before the number was: format 1.
int formatOf(const StrictObject& journal, const QString& jobFolder) {
    if (!journal.has(journalKey::format))
        return 1;
    const QJsonValue value = journal.json().value(QLatin1String(journalKey::format));
    const int format = value.toInt(0);
    // A format newer than journalFormat is refused, as is a non-number or a number below 1,
    // instead of being read with fields missing.
    if (!value.isDouble() || format < 1 || format > journalFormat)
        throw unreadable(jobFolder, QStringLiteral("unbekanntes Format %1 (dieses Programm liest die Formate 1 bis %2)")
                                        .arg(value.isDouble() ? QString::number(value.toDouble()) : QStringLiteral("?"))
                                        .arg(journalFormat));
    return format;
}

// Every field is written whatever the format it came from; fields an older format lacked keep
// their defaults, and an invalid relabelledAt is written as an empty string.
QJsonObject toJson(const JobJournal& journal) {
    QJsonObject map;
    // The UID map becomes a JSON object keyed by the old UID, so QHash iteration order does not
    // matter.
    for (auto it = journal.oldToNew.constBegin(); it != journal.oldToNew.constEnd(); ++it)
        map.insert(it.key(), it.value());
    QJsonArray corrections;
    for (const AttributeCorrection& c : journal.corrections)
        corrections.append(
            QJsonObject{{journalKey::group, c.tag.group}, {journalKey::element, c.tag.element}, {journalKey::value, c.value}});
    QJsonArray images;
    for (const JournalImage& image : journal.images)
        images.append(QJsonObject{{journalKey::received, image.received},
                                  {journalKey::corrected, image.corrected},
                                  {journalKey::stored, image.stored},
                                  {journalKey::newSOPInstanceUID, image.newSOPInstanceUID},
                                  {journalKey::newSeriesInstanceUID, image.newSeriesInstanceUID},
                                  {journalKey::confirmed, image.confirmed}});
    return QJsonObject{
        {journalKey::format, journalFormat},
        {journalKey::state, jobStateName(journal.state)},
        {journalKey::originalStudyInstanceUID, journal.originalStudyUID},
        {journalKey::uidMap, map},
        {journalKey::corrections, corrections},
        {journalKey::patientIdBefore, journal.patientIdBefore},
        {journalKey::patientNameBefore, journal.patientNameBefore},
        {journalKey::images, images},
        {journalKey::lastError, journal.lastError},
        {journalKey::commitmentTransactionUID, journal.commitmentTransactionUID},
        {journalKey::relabelledAt, journal.relabelledAt.toString(Qt::ISODateWithMs)},
    };
}

// Each new UID must be a string. The old UID is shortened to 64 characters in the message.
QHash<QString, QString> uidMapFrom(const StrictObject& object, const QString& jobFolder) {
    QHash<QString, QString> oldToNew;
    const QJsonObject map = object.object(journalKey::uidMap).json();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        if (!it.value().isString())
            throw unreadable(jobFolder, QStringLiteral("die neue UID zu \"%1\" ist ungültig").arg(it.key().left(64)));
        oldToNew.insert(it.key(), it.value().toString());
    }
    return oldToNew;
}

JobJournal fromJson(const StrictObject& object, const QString& jobFolder) {
    // The format is read first because it decides which of the later keys are required.
    const int format = formatOf(object, jobFolder);
    JobJournal journal;
    journal.state = stateFromName(object.text(journalKey::state), jobFolder);
    journal.originalStudyUID = object.text(journalKey::originalStudyInstanceUID);
    journal.oldToNew = uidMapFrom(object, jobFolder);
    for (const QJsonValue& value : object.array(journalKey::corrections)) {
        const StrictObject c = object.element(value, journalKey::corrections);
        journal.corrections.append(
            {DicomTag{c.tagNumber(journalKey::group), c.tagNumber(journalKey::element)}, c.text(journalKey::value)});
    }
    journal.patientIdBefore = object.text(journalKey::patientIdBefore);
    journal.patientNameBefore = object.text(journalKey::patientNameBefore);
    for (const QJsonValue& value : object.array(journalKey::images)) {
        const StrictObject image = object.element(value, journalKey::images);
        JournalImage entry;
        entry.received = image.text(journalKey::received);
        entry.corrected = image.text(journalKey::corrected);
        entry.stored = image.flag(journalKey::stored);
        // Journals before format 3 leave the new UIDs empty and confirmed at its default.
        if (format >= 3) {
            entry.newSOPInstanceUID = image.text(journalKey::newSOPInstanceUID);
            entry.newSeriesInstanceUID = image.text(journalKey::newSeriesInstanceUID);
            entry.confirmed = image.flag(journalKey::confirmed);
        }
        journal.images.push_back(entry);
    }
    if (format >= 2)
        journal.lastError = object.text(journalKey::lastError);
    if (format >= 4)
        journal.commitmentTransactionUID = object.text(journalKey::commitmentTransactionUID);
    if (format >= 5)
        journal.relabelledAt = QDateTime::fromString(object.text(journalKey::relabelledAt), Qt::ISODateWithMs);
    // A journal past "received" without its identifiers could not be finished as it began.
    if (correctionUnfinished(journal.state) && (journal.newStudyUID().isEmpty() || journal.images.empty()))
        throw unreadable(jobFolder, QStringLiteral("die neuen UIDs oder die Bilder fehlen"));
    // An image corrected as it is sent must be corrected the same way each time.
    const bool correctedOnTheWayOut = std::any_of(journal.images.begin(), journal.images.end(),
                                                  [](const JournalImage& image) { return image.corrected.isEmpty(); });
    // A journal older than format 5 never reads relabelledAt, so in this case it always fails here
    // and is reported as a broken relabelledAt key.
    if (correctionUnfinished(journal.state) && correctedOnTheWayOut && !journal.relabelledAt.isValid())
        throw brokenKey(jobFolder, journalKey::relabelledAt);
    return journal;
}

} // namespace

// Returns an empty string for a state the table does not hold.
QString jobStateName(JobState state) {
    for (const auto& [candidate, text] : stateNames)
        if (candidate == state)
            return QString::fromLatin1(text);
    return {};
}

QString JobJournal::correctedValue(DicomTag tag) const { return correctedValueOf(corrections, tag); }

// Counts the images whose confirmed flag is set; storedCount below does the same for stored.
int JobJournal::confirmedCount() const {
    return static_cast<int>(std::count_if(images.begin(), images.end(), [](const JournalImage& i) { return i.confirmed; }));
}

int JobJournal::storedCount() const {
    return static_cast<int>(std::count_if(images.begin(), images.end(), [](const JournalImage& i) { return i.stored; }));
}

QString journalPath(const QString& jobFolder) { return jobFolder + QStringLiteral("/journal.json"); }

// An open failure reports the file's own error text; a parse error, or a document whose top level
// is not an object, is also reported as unreadable.
JobJournal readJournal(const QString& jobFolder) {
    QFile file(journalPath(jobFolder));
    if (!file.open(QIODevice::ReadOnly))
        throw unreadable(jobFolder, file.errorString());
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw unreadable(jobFolder, error.errorString());
    return fromJson(StrictObject(document.object(), jobFolder), jobFolder);
}

void writeJournal(const QString& jobFolder, const JobJournal& journal) {
    // The journal is written as indented JSON through replaceFileDurably, replacing the whole file
    // each time.
    replaceFileDurably(journalPath(jobFolder), QJsonDocument(toJson(journal)).toJson(QJsonDocument::Indented));
}

} // namespace morvane
