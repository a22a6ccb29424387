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

const std::array<std::pair<JobState, const char*>, 5> stateNames{{
    {JobState::Received, "received"},
    {JobState::Relabelled, "relabelled"},
    {JobState::RowDeleted, "row-deleted"},
    {JobState::Sent, "sent"},
    {JobState::Done, "done"},
}};

MorvaneError unreadable(const QString& jobFolder, const QString& why) {
    return MorvaneError(ErrorNumber::FileAccess, QStringLiteral("Das Journal \"%1\" kann nicht gelesen werden: %2")
                                                     .arg(QDir::toNativeSeparators(journalPath(jobFolder)), why));
}

JobState stateFromName(const QString& name, const QString& jobFolder) {
    for (const auto& [state, text] : stateNames)
        if (name == QLatin1String(text))
            return state;
    throw unreadable(jobFolder, QStringLiteral("unbekannter Stand \"%1\"").arg(name.left(40)));
}

QJsonObject toJson(const JobJournal& journal) {
    QJsonObject map;
    for (auto it = journal.oldToNew.constBegin(); it != journal.oldToNew.constEnd(); ++it)
        map.insert(it.key(), it.value());
    QJsonArray corrections;
    for (const AttributeCorrection& c : journal.corrections)
        corrections.append(QJsonObject{{"group", c.tag.group}, {"element", c.tag.element}, {"value", c.value}});
    QJsonArray images;
    for (const JournalImage& image : journal.images)
        images.append(QJsonObject{{"received", image.received}, {"corrected", image.corrected}, {"stored", image.stored}});
    return QJsonObject{
        {"state", jobStateName(journal.state)},
        {"originalStudyInstanceUID", journal.originalStudyUID},
        {"uidMap", map},
        {"corrections", corrections},
        {"patientIdBefore", journal.patientIdBefore},
        {"patientNameBefore", journal.patientNameBefore},
        {"images", images},
    };
}

JobJournal fromJson(const QJsonObject& object, const QString& jobFolder) {
    JobJournal journal;
    journal.state = stateFromName(object.value(QLatin1String("state")).toString(), jobFolder);
    journal.originalStudyUID = object.value(QLatin1String("originalStudyInstanceUID")).toString();
    const QJsonObject map = object.value(QLatin1String("uidMap")).toObject();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        journal.oldToNew.insert(it.key(), it.value().toString());
    for (const QJsonValue& value : object.value(QLatin1String("corrections")).toArray()) {
        const QJsonObject c = value.toObject();
        journal.corrections.append({DicomTag{static_cast<quint16>(c.value(QLatin1String("group")).toInt()),
                                             static_cast<quint16>(c.value(QLatin1String("element")).toInt())},
                                    c.value(QLatin1String("value")).toString()});
    }
    journal.patientIdBefore = object.value(QLatin1String("patientIdBefore")).toString();
    journal.patientNameBefore = object.value(QLatin1String("patientNameBefore")).toString();
    for (const QJsonValue& value : object.value(QLatin1String("images")).toArray()) {
        const QJsonObject image = value.toObject();
        journal.images.push_back({image.value(QLatin1String("received")).toString(),
                                  image.value(QLatin1String("corrected")).toString(),
                                  image.value(QLatin1String("stored")).toBool()});
    }
    // A journal past "received" without its identifiers could not be finished as it began.
    if (journal.state != JobState::Received && journal.state != JobState::Done &&
        (journal.newStudyUID().isEmpty() || journal.images.empty()))
        throw unreadable(jobFolder, QStringLiteral("die neuen UIDs oder die Bilder fehlen"));
    return journal;
}

} // namespace

QString jobStateName(JobState state) {
    for (const auto& [candidate, text] : stateNames)
        if (candidate == state)
            return QString::fromLatin1(text);
    return {};
}

QString JobJournal::correctedValue(DicomTag tag) const {
    for (const AttributeCorrection& c : corrections)
        if (c.tag == tag)
            return c.value;
    return {};
}

int JobJournal::storedCount() const {
    return static_cast<int>(std::count_if(images.begin(), images.end(), [](const JournalImage& i) { return i.stored; }));
}

QString journalPath(const QString& jobFolder) { return jobFolder + QStringLiteral("/journal.json"); }

JobJournal readJournal(const QString& jobFolder) {
    QFile file(journalPath(jobFolder));
    if (!file.open(QIODevice::ReadOnly))
        throw unreadable(jobFolder, file.errorString());
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw unreadable(jobFolder, error.errorString());
    return fromJson(document.object(), jobFolder);
}

void writeJournal(const QString& jobFolder, const JobJournal& journal) {
    replaceFileDurably(journalPath(jobFolder), QJsonDocument(toJson(journal)).toJson(QJsonDocument::Indented));
}

} // namespace morvane
