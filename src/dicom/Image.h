#pragma once
// One DICOM data set: a received image, a C-FIND identifier or a C-FIND answer.
// Text values are UTF-8 (every data set is converted on arrival); dates are DICOM's
// "YYYYMMDD" text unless an accessor says otherwise.
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include "dicom/DicomTags.h"

#include <memory>
#include <optional>

namespace morvane {

struct Attribute {
    quint16 group = 0;
    quint16 element = 0;
    QString Value; // all values of the element, joined by "\" as DICOM writes them
};

class Image;

// The attribute collection of one data set (a view; it does not own the data).
class Attributes {
public:
    explicit Attributes(Image& image) : image_(&image) {}
    // Adds the attribute (with the dictionary's VR) or replaces its value.
    void SetAttribute(quint16 group, quint16 element, const QString& value);
    void SetAttribute(DicomTag tag, const QString& value) { SetAttribute(tag.group, tag.element, value); }
    // Throws MorvaneError (DicomData) when the data set does not hold the attribute.
    Attribute GetAttribute(quint16 group, quint16 element) const;
    Attribute GetAttribute(DicomTag tag) const { return GetAttribute(tag.group, tag.element); }

private:
    Image* image_;
};

struct AttributeCorrection {
    DicomTag tag;
    QString value;
};

// The value the corrections write into the tag; empty when none is for it.
QString correctedValueOf(const QList<AttributeCorrection>& corrections, DicomTag tag);

class Image {
public:
    Image();                                  // an empty data set
    ~Image();
    Image(Image&&) noexcept;
    Image& operator=(Image&&) noexcept;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    Image clone() const;

    // Reads a DICOM file (Part 10 or bare data set) and converts it to UTF-8.
    static Image fromFile(const QString& path);
    // Reads a file of the spool: only the short values come into memory, long ones
    // (pixel data) are read from the file when they are used. The file must stay
    // unchanged while the image lives.
    static Image fromSpoolFile(const QString& path);
    // The spool file the image was read from; empty for an image made in memory.
    QString sourceFile() const;
    // Writes a Part 10 file in the image's own transfer syntax, as a private file
    // (mode 0660, created or emptied). Throws MorvaneError (FileAccess).
    void saveToFile(const QString& path) const;

    QString StudyInstanceUID() const;
    void SetStudyInstanceUID(const QString& uid);
    QString SeriesInstanceUID() const;
    void SetSeriesInstanceUID(const QString& uid);
    QString SOPInstanceUID() const;
    void SetSOPInstanceUID(const QString& uid);
    QString SOPClassUID() const;
    QString PatientName() const;
    void SetPatientName(const QString& name);
    QString PatientID() const;
    void SetPatientID(const QString& id);
    QString PatientSex() const;
    void SetPatientSex(const QString& sex);
    QString StudyDescription() const;
    void SetStudyDescription(const QString& description);

    // The birth date as stored ("YYYYMMDD", possibly empty or malformed).
    QString PatientBirthDate() const;
    // Writes the date as "YYYYMMDD"; no date writes an empty value.
    void SetPatientBirthDate(const std::optional<QDate>& date);
    // The birth date as a date, or nothing when the value is empty or not a date.
    std::optional<QDate> PatientBirthDateValue() const;

    Attributes GetAttributes() { return Attributes(*this); }
    void SetAttribute(quint16 group, quint16 element, const QString& value) { GetAttributes().SetAttribute(group, element, value); }
    void SetAttribute(DicomTag tag, const QString& value) { SetAttribute(tag.group, tag.element, value); }
    Attribute GetAttribute(quint16 group, quint16 element) const;
    Attribute GetAttribute(DicomTag tag) const { return GetAttribute(tag.group, tag.element); }
    bool HasAttribute(quint16 group, quint16 element) const;
    bool HasAttribute(DicomTag tag) const { return HasAttribute(tag.group, tag.element); }

    QString TransferSyntaxUID() const;
    qint64 encodedSize() const; // approximate bytes held, for progress and memory figures

    // Relabelling: every UI value anywhere in the data set (also inside sequences,
    // so references between the study's own objects follow) that the map names is
    // replaced by its new value.
    void RemapUids(const QHash<QString, QString>& oldToNew);
    // Writes the corrections, sets Specific Character Set "ISO_IR 192", and records
    // the values they replaced in the Original Attributes Sequence (0400,0561):
    // Modified Attributes Sequence with the old values, reason "CORRECT",
    // modifying system "Morvane", the given time.
    void ApplyCorrections(const QList<AttributeCorrection>& corrections, const QDateTime& when);

    // Sends this one image over its own association (C-STORE). Throws MorvaneError.
    void SendImage(const QString& node, int port, const QString& callingAE, const QString& calledAE);

    struct Impl;
    Impl& impl() const { return *impl_; }

private:
    explicit Image(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    friend struct ImageAccess;
};

} // namespace morvane
