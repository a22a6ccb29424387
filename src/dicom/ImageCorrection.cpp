// Relabelling and correcting an image: new identifiers everywhere they occur, and
// the operator's corrections with a record of the values they replaced.
#include "dicom/ImageImpl.h"
#include "dicom/internal/TagText.h"
#include "log/MorvaneError.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcstack.h>

#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace morvane {
namespace {

const QChar valueSeparator = QLatin1Char('\\');

// UI values are padded with a zero byte to an even length; the map holds bare UIDs.
QString bareUid(const QString& value) {
    QString uid = value;
    while (!uid.isEmpty() && (uid.back() == QChar(0) || uid.back().isSpace()))
        uid.chop(1);
    return uid.trimmed();
}

// Returns the element's new value when one of its components is in the map.
std::optional<QString> remapped(const QString& value, const QHash<QString, QString>& oldToNew) {
    QStringList components = value.split(valueSeparator);
    bool changed = false;
    for (QString& component : components) {
        const auto found = oldToNew.constFind(bareUid(component));
        if (found != oldToNew.constEnd()) {
            component = *found;
            changed = true;
        }
    }
    if (!changed)
        return std::nullopt;
    return components.join(valueSeparator);
}

// Walks the item and every item nested in its sequences.
void remapUidsIn(DcmItem& root, const QHash<QString, QString>& oldToNew) {
    DcmStack stack;
    while (root.nextObject(stack, OFTrue).good()) {
        DcmObject* object = stack.top();
        if (object->ident() != EVR_UI)
            continue;
        auto* element = static_cast<DcmElement*>(object);
        OFString value;
        if (element->getOFStringArray(value).bad())
            continue;
        const std::optional<QString> newValue = remapped(QString::fromLatin1(value.c_str()), oldToNew);
        if (!newValue)
            continue;
        const OFCondition written = element->putOFStringArray(OFString(newValue->toLatin1().constData()));
        if (written.bad())
            throw MorvaneError(ErrorNumber::DicomData, QStringLiteral("Die UID im Attribut %1 kann nicht ersetzt werden: %2")
                                                           .arg(tagText(element->getTag()), QString::fromLatin1(written.text())));
    }
}

// Corrections are text; a sequence or an attribute the dictionary does not know has
// no text form to write.
void requireTextAttribute(const DcmTag& tag) {
    const DcmEVR vr = tag.getEVR();
    if (vr == EVR_SQ || vr == EVR_UNKNOWN || vr == EVR_UN || vr == EVR_UNKNOWN2B)
        throw MorvaneError(ErrorNumber::InvalidArgument,
                           QStringLiteral("Das Attribut %1 kann nicht als Text korrigiert werden.").arg(tagText(tag)));
}

void putText(DcmItem& item, const DcmTag& tag, const QString& value) {
    const OFCondition written = item.putAndInsertString(tag, value.toUtf8().constData());
    if (written.bad())
        throw MorvaneError(ErrorNumber::DicomData, QStringLiteral("Das Attribut %1 kann nicht auf \"%2\" gesetzt werden: %3")
                                                       .arg(tagText(tag), value, QString::fromLatin1(written.text())));
}

struct CurrentValue {
    DcmElement* element = nullptr; // null when the data set does not hold the attribute
    QString text;
};

CurrentValue currentValue(DcmItem& item, const DcmTagKey& key) {
    CurrentValue current;
    if (item.findAndGetElement(key, current.element).bad() || !current.element) {
        current.element = nullptr;
        return current;
    }
    OFString value;
    if (current.element->getOFStringArray(value).good())
        current.text = QString::fromUtf8(value.c_str());
    return current;
}

// DICOM DT: YYYYMMDDHHMMSS followed by the offset from UTC (&HHMM).
QString dicomDateTime(const QDateTime& when) {
    const int offsetMinutes = when.offsetFromUtc() / 60;
    const QChar sign = offsetMinutes < 0 ? QLatin1Char('-') : QLatin1Char('+');
    const int absolute = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    return when.toString(QStringLiteral("yyyyMMddHHmmss")) + sign +
           QStringLiteral("%1%2").arg(absolute / 60, 2, 10, QLatin1Char('0')).arg(absolute % 60, 2, 10, QLatin1Char('0'));
}

void check(const OFCondition& condition, const QString& what) {
    if (condition.bad())
        throw MorvaneError(ErrorNumber::DicomData, what + QStringLiteral(": ") + QString::fromLatin1(condition.text()));
}

// Appends one item to the Original Attributes Sequence, keeping the items before it.
void recordOldValues(DcmItem& dataset, std::vector<std::unique_ptr<DcmElement>> oldElements, const QDateTime& when) {
    const QString what = QStringLiteral("Die Originalwerte können nicht in der Original Attributes Sequence vermerkt werden");
    DcmItem* original = nullptr;
    check(dataset.findOrCreateSequenceItem(DCM_OriginalAttributesSequence, original, -2), what);
    DcmItem* modified = nullptr;
    check(original->findOrCreateSequenceItem(DCM_ModifiedAttributesSequence, modified, -2), what);
    for (auto& element : oldElements) {
        check(modified->insert(element.get(), OFTrue), what);
        element.release(); // the item owns it now
    }
    putText(*original, DCM_AttributeModificationDateTime, dicomDateTime(when));
    putText(*original, DCM_ModifyingSystem, QStringLiteral("Morvane"));
    putText(*original, DCM_SourceOfPreviousValues, QString());
    putText(*original, DCM_ReasonForTheAttributeModification, QStringLiteral("CORRECT"));
}

bool alreadyRecorded(const std::vector<std::unique_ptr<DcmElement>>& oldElements, const DcmTagKey& key) {
    for (const auto& element : oldElements)
        if (element->getTag() == key)
            return true;
    return false;
}

} // namespace

void Image::RemapUids(const QHash<QString, QString>& oldToNew) {
    if (oldToNew.isEmpty())
        return;
    DcmFileFormat& file = *impl().file;
    remapUidsIn(*file.getDataset(), oldToNew);
    // The meta header repeats the SOP Instance UID (MediaStorageSOPInstanceUID).
    if (DcmMetaInfo* meta = file.getMetaInfo())
        remapUidsIn(*meta, oldToNew);
}

void Image::ApplyCorrections(const QList<AttributeCorrection>& corrections, const QDateTime& when) {
    DcmDataset& dataset = impl().dataset();
    // All refused or all written: a half-corrected image must not go out.
    for (const AttributeCorrection& correction : corrections)
        requireTextAttribute(DcmTag(correction.tag.group, correction.tag.element));
    std::vector<std::unique_ptr<DcmElement>> oldElements;
    for (const AttributeCorrection& correction : corrections) {
        const DcmTag tag(correction.tag.group, correction.tag.element);
        const CurrentValue current = currentValue(dataset, tag);
        if (current.element && current.text == correction.value)
            continue;
        // An absent attribute written empty changes nothing the receiver can tell apart.
        const bool changed = current.element || !correction.value.isEmpty();
        if (changed && !alreadyRecorded(oldElements, tag)) {
            // An attribute that was absent is recorded empty: it had no value before.
            DcmElement* old = current.element ? OFstatic_cast(DcmElement*, current.element->clone()) : nullptr;
            if (!old && DcmItem::newDicomElement(old, tag).bad())
                throw MorvaneError(ErrorNumber::DicomData,
                                   QStringLiteral("Das Attribut %1 kann nicht angelegt werden.").arg(tagText(tag)));
            oldElements.emplace_back(old);
        }
        putText(dataset, tag, correction.value);
    }
    putText(dataset, DCM_SpecificCharacterSet, QStringLiteral("ISO_IR 192"));
    if (!oldElements.empty())
        recordOldValues(dataset, std::move(oldElements), when);
}

QString correctedValueOf(const QList<AttributeCorrection>& corrections, DicomTag tag) {
    for (const AttributeCorrection& correction : corrections)
        if (correction.tag == tag)
            return correction.value;
    return {};
}

} // namespace morvane
