/*
 * Wraps a DCMTK DcmFileFormat behind Image so the rest of the program handles only QString values.
 * Text is converted to UTF-8 when a data set comes in. Written values are stored as UTF-8, and the
 * data set is labelled ISO_IR 192 when a value needs it. fromFile loads a file completely.
 * fromSpoolFile, through ImageAccess::asStored, keeps the long values in the file and remembers
 * its path. Both non-move constructors register the codecs before any pixel data can be reached.
 * saveDicomFile and writeFileMetaInformation write Part 10 output in a given transfer syntax, with
 * heldTransferSyntax supplying the image's current one.
 */
#include "dicom/Image.h"
#include "dicom/DicomCodecs.h"
#include "dicom/HeldTransferSyntax.h"
#include "dicom/ImageImpl.h"
#include "dicom/DicomDates.h"
#include "dicom/internal/TagText.h"
#include "log/DurableFile.h"
#include "log/MorvaneError.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcostrmf.h>
#include <dcmtk/dcmdata/dcwcache.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace morvane {

namespace {

// The defined term for UTF-8, both compared against and written into Specific Character Set.
constexpr char utf8CharacterSet[] = "ISO_IR 192";

QString conditionText(const OFCondition& condition) { return QString::fromLocal8Bit(condition.text()); }

// QFile::encodeName yields the path in the file system's local 8-bit encoding, which DCMTK
// expects.
OFFilename fileName(const QString& path) { return OFFilename(QFile::encodeName(path).constData()); }

// All values of an element joined by "\", empty when the data set does not hold it.
QString readText(DcmDataset& dataset, const DcmTagKey& key) {
    OFString value;
    if (dataset.findAndGetOFStringArray(key, value).bad())
        return {};
    // The explicit length takes the whole value as stored instead of stopping at the first NUL
    // byte.
    return QString::fromUtf8(value.c_str(), static_cast<qsizetype>(value.length()));
}

bool isAscii(const QByteArray& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Everything the program holds is UTF-8, so a value outside ASCII must be labelled
// as such, or a peer would read it in the default repertoire.
void labelAsUtf8(DcmDataset& dataset) {
    // Nothing is written when the label is already exactly "ISO_IR 192". Any other value is
    // replaced, including a multi-valued one, which readText returns joined by "\" and so never
    // matches.
    if (readText(dataset, DCM_SpecificCharacterSet) == QLatin1String(utf8CharacterSet))
        return;
    const OFCondition status = dataset.putAndInsertString(DCM_SpecificCharacterSet, utf8CharacterSet);
    if (status.bad())
        throw MorvaneError(ErrorNumber::DicomData,
                           QStringLiteral("Der Zeichensatz des Datensatzes kann nicht gesetzt werden: %1")
                               .arg(conditionText(status)));
}

void writeText(DcmDataset& dataset, const DcmTagKey& key, const QString& value) {
    const QByteArray utf8 = value.toUtf8();
    // DcmTag looks the VR up in the data dictionary.
    const OFCondition status = dataset.putAndInsertString(DcmTag(key), utf8.constData());
    if (status.bad())
        throw MorvaneError(ErrorNumber::DicomData, QStringLiteral("Das Attribut %1 kann nicht auf \"%2\" gesetzt werden: %3")
                                                       .arg(namedTagText(key), value, conditionText(status)));
    // Only values with a non-ASCII byte trigger the label. Writing "Müller" adds ISO_IR 192;
    // writing "Smith" leaves the set untouched. Writing the character set itself is excluded, so
    // the value just written is not overwritten.
    if (!isAscii(utf8) && key != DCM_SpecificCharacterSet)
        labelAsUtf8(dataset);
}

bool lacksCharacterSet(DcmDataset& dataset) {
    OFString value;
    // A present but empty value counts as missing, the same as an absent element.
    return dataset.findAndGetOFStringArray(DCM_SpecificCharacterSet, value).bad() || value.empty();
}

// A data set without Specific Character Set is read as Latin-1, the superset of
// ASCII that the department's older devices write without saying so.
void convertToUtf8(DcmDataset& dataset) {
    OFCondition status;
    if (lacksCharacterSet(dataset)) {
        // With no declared set and only ASCII bytes, nothing needs converting and the data set is
        // left as it is.
        if (!dataset.containsExtendedCharacters())
            return;
        // Converts from ISO_IR 100 (Latin-1) to UTF-8; OFTrue also updates Specific Character Set
        // to the new repertoire.
        status = dataset.convertCharacterSet("ISO_IR 100", utf8CharacterSet, 0, OFTrue);
    } else {
        // With a declared set, DCMTK converts from that repertoire.
        status = dataset.convertToUTF8();
    }
    if (status.bad())
        throw MorvaneError(ErrorNumber::DicomData,
                           QStringLiteral("Der Datensatz kann nicht vom Zeichensatz \"%1\" nach UTF-8 umgewandelt werden: %2")
                               .arg(readText(dataset, DCM_SpecificCharacterSet), conditionText(status)));
}

} // namespace

// Checks the current representation, then the original one, then falls back to the in-memory
// default.
E_TransferSyntax heldTransferSyntax(const DcmDataset& dataset) {
    if (dataset.getCurrentXfer() != EXS_Unknown)
        return dataset.getCurrentXfer();
    if (dataset.getOriginalXfer() != EXS_Unknown)
        return dataset.getOriginalXfer();
    return EXS_LittleEndianExplicit;
}

// --- Image -------------------------------------------------------------------------

Image::Image() : impl_(std::make_unique<Impl>()) { registerDicomCodecs(); }
// The private constructor also registers the codecs, so images built through ImageAccess get them
// as well.
Image::Image(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { registerDicomCodecs(); }
Image::~Image() = default;
Image::Image(Image&&) noexcept = default;
Image& Image::operator=(Image&&) noexcept = default;

Image Image::clone() const {
    auto copy = std::make_unique<Impl>();
    // DcmFileFormat's copy constructor duplicates the data set, so changing the clone leaves this
    // image as it is.
    copy->file = std::make_unique<DcmFileFormat>(*impl_->file);
    copy->sourceFile = impl_->sourceFile; // values not yet read come from the same file
    return Image(std::move(copy));
}

Image Image::fromFile(const QString& path) {
    const QFileInfo info(path);
    // A missing, unreadable or non-regular path is reported as FileAccess before DCMTK is asked,
    // so DicomData stays for content it cannot parse.
    if (!info.isFile() || !info.isReadable())
        throw MorvaneError(ErrorNumber::FileAccess, QStringLiteral("Die DICOM-Datei %1 kann nicht geöffnet werden.").arg(path));
    auto file = std::make_unique<DcmFileFormat>();
    OFCondition status = file->loadFile(fileName(path));
    // Large values are otherwise read lazily from the file, which may change or go.
    if (status.good())
        status = file->loadAllDataIntoMemory();
    if (status.bad())
        throw MorvaneError(ErrorNumber::DicomData,
                           QStringLiteral("Die DICOM-Datei %1 kann nicht gelesen werden: %2").arg(path, conditionText(status)));
    // fromArrival converts to UTF-8 and wraps the file, leaving sourceFile empty because nothing
    // is read lazily.
    return ImageAccess::fromArrival(std::move(file));
}

Image Image::fromSpoolFile(const QString& path) {
    Image image = ImageAccess::asStored(path);
    // asStored loads the file and records its path; the character-set conversion then works on the
    // loaded data set.
    convertToUtf8(image.impl_->dataset());
    return image;
}

QString Image::sourceFile() const { return impl_->sourceFile; }

// Writing in the held syntax means the pixel data is written as it is held, with no transcoding.
void Image::saveToFile(const QString& path) const { saveDicomFile(*impl_->file, heldTransferSyntax(impl_->dataset()), path); }

void saveDicomFile(DcmFileFormat& file, E_TransferSyntax xfer, const QString& path) {
    const int fd = openPrivateFile(path);
    FILE* stream = ::fdopen(fd, "wb");
    // When fdopen fails, the descriptor is closed here because no stream owns it yet.
    if (stream == nullptr) {
        ::close(fd);
        throw dicomFileNotWritten(path, QString::fromLocal8Bit(std::strerror(errno)));
    }
    OFCondition status;
    bool written = false;
    int writeError = 0;
    {
        DcmOutputFileStream out(stream); // closes the stream when it goes
        DcmWriteCache cache;
        // transferInit and transferEnd bracket the write, so DCMTK's per-element write state
        // starts fresh and is reset afterwards.
        file.transferInit();
        // Explicit lengths, as the images arrive from most archives and as storescp writes them.
        status = file.write(out, xfer, EET_ExplicitLength, &cache, EGL_recalcGL);
        file.transferEnd();
        // Moves DCMTK's own buffer into the FILE stream; out.status() then reports any error from
        // that stream.
        out.flush();
        if (status.good())
            status = out.status();
        // The rest still buffered goes out here, where a full disk can still be told.
        written = std::fflush(stream) == 0 && std::ferror(stream) == 0;
        writeError = errno; // before closing the stream can change it
    }
    // A DCMTK error takes precedence in the message; otherwise the saved errno explains the failed
    // flush.
    if (status.bad() || !written)
        throw dicomFileNotWritten(path, status.bad() ? conditionText(status) : QString::fromLocal8Bit(std::strerror(writeError)));
}

// Returns the condition rather than throwing, so the caller decides how to report it. A throwaway
// DcmFileFormat holds only SOP Class and SOP Instance UID. validateMetaInfo builds the meta header
// for xfer from those two values.
OFCondition writeFileMetaInformation(DcmOutputStream& out, const char* sopClass, const char* sopInstance, E_TransferSyntax xfer) {
    // DCMTK derives the meta information from the data set; this one names only the
    // image, and only the meta information is written.
    DcmFileFormat header;
    DcmDataset& names = *header.getDataset();
    OFCondition status = names.putAndInsertString(DCM_SOPClassUID, sopClass);
    if (status.good())
        status = names.putAndInsertString(DCM_SOPInstanceUID, sopInstance);
    if (status.good())
        status = header.validateMetaInfo(xfer);
    if (status.bad())
        return status;
    DcmMetaInfo& meta = *header.getMetaInfo();
    meta.transferInit();
    // File meta information is always Explicit VR Little Endian, whatever syntax the data set that
    // follows uses.
    status = meta.write(out, EXS_LittleEndianExplicit, EET_ExplicitLength, nullptr);
    meta.transferEnd();
    return status;
}

// Built and returned rather than thrown, so each caller throws it where the failure happens.
MorvaneError dicomFileNotWritten(const QString& path, const QString& why) {
    return MorvaneError(ErrorNumber::FileAccess, QStringLiteral("Die DICOM-Datei %1 kann nicht geschrieben werden: %2").arg(path, why));
}

// Every typed accessor goes through readText or writeText, so getters return empty for an absent
// element and setters may add the ISO_IR 192 label.
QString Image::StudyInstanceUID() const { return readText(impl_->dataset(), DCM_StudyInstanceUID); }
void Image::SetStudyInstanceUID(const QString& uid) { writeText(impl_->dataset(), DCM_StudyInstanceUID, uid); }
QString Image::SeriesInstanceUID() const { return readText(impl_->dataset(), DCM_SeriesInstanceUID); }
void Image::SetSeriesInstanceUID(const QString& uid) { writeText(impl_->dataset(), DCM_SeriesInstanceUID, uid); }
QString Image::SOPInstanceUID() const { return readText(impl_->dataset(), DCM_SOPInstanceUID); }
void Image::SetSOPInstanceUID(const QString& uid) { writeText(impl_->dataset(), DCM_SOPInstanceUID, uid); }
QString Image::SOPClassUID() const { return readText(impl_->dataset(), DCM_SOPClassUID); }
QString Image::PatientName() const { return readText(impl_->dataset(), DCM_PatientName); }
void Image::SetPatientName(const QString& name) { writeText(impl_->dataset(), DCM_PatientName, name); }
QString Image::PatientID() const { return readText(impl_->dataset(), DCM_PatientID); }
void Image::SetPatientID(const QString& id) { writeText(impl_->dataset(), DCM_PatientID, id); }
QString Image::PatientSex() const { return readText(impl_->dataset(), DCM_PatientSex); }
void Image::SetPatientSex(const QString& sex) { writeText(impl_->dataset(), DCM_PatientSex, sex); }
QString Image::StudyDescription() const { return readText(impl_->dataset(), DCM_StudyDescription); }
void Image::SetStudyDescription(const QString& description) {
    writeText(impl_->dataset(), DCM_StudyDescription, description);
}

QString Image::PatientBirthDate() const { return readText(impl_->dataset(), DCM_PatientBirthDate); }

void Image::SetPatientBirthDate(const std::optional<QDate>& date) {
    // No date writes an empty string, so the attribute stays present with an empty value. A date
    // of 5 March 1980 is written as "19800305".
    writeText(impl_->dataset(), DCM_PatientBirthDate, date ? date->toString(QStringLiteral("yyyyMMdd")) : QString());
}

// An empty or malformed stored value gives nullopt, because dateFromDicom accepts only eight
// digits that form a valid date.
std::optional<QDate> Image::PatientBirthDateValue() const { return dateFromDicom(PatientBirthDate()); }

Attribute Image::GetAttribute(quint16 group, quint16 element) const {
    const DcmTagKey key(group, element);
    DcmElement* found = nullptr;
    if (impl_->dataset().findAndGetElement(key, found).bad() || found == nullptr)
        throw MorvaneError(ErrorNumber::DicomData, QStringLiteral("Der Datensatz enthält das Attribut %1 nicht.").arg(namedTagText(key)));
    Attribute attribute{group, element, {}};
    OFString value;
    // A sequence has no text value; its attribute is returned with an empty one.
    if (found->getOFStringArray(value).good())
        attribute.Value = QString::fromUtf8(value.c_str(), static_cast<qsizetype>(value.length()));
    return attribute;
}

bool Image::HasAttribute(quint16 group, quint16 element) const {
    // Unlike GetAttribute, this only tests for the tag and never throws.
    return impl_->dataset().tagExists(DcmTagKey(group, element));
}

QString Image::TransferSyntaxUID() const {
    // The UID of the held syntax, for example "1.2.840.10008.1.2.1" for Explicit VR Little Endian.
    return QString::fromLatin1(DcmXfer(heldTransferSyntax(impl_->dataset())).getXferID());
}

qint64 Image::encodedSize() const {
    DcmDataset& dataset = impl_->dataset();
    // The length is calculated for the held syntax with explicit lengths, the same encoding that
    // saveDicomFile writes.
    return static_cast<qint64>(dataset.calcElementLength(heldTransferSyntax(dataset), EET_ExplicitLength));
}

// --- Attributes --------------------------------------------------------------------

void Attributes::SetAttribute(quint16 group, quint16 element, const QString& value) {
    // Goes through writeText, so the VR comes from the dictionary and non-ASCII values label the
    // data set as UTF-8.
    writeText(image_->impl().dataset(), DcmTagKey(group, element), value);
}

// Delegates to Image, so a missing attribute throws here as well.
Attribute Attributes::GetAttribute(quint16 group, quint16 element) const { return image_->GetAttribute(group, element); }

// --- ImageAccess -------------------------------------------------------------------

Image ImageAccess::wrap(std::unique_ptr<DcmFileFormat> file) {
    auto impl = std::make_unique<Image::Impl>();
    // wrap leaves sourceFile empty; asStored sets it afterwards when the image came from a file.
    impl->file = std::move(file);
    return Image(std::move(impl));
}

Image ImageAccess::asStored(const QString& path) {
    auto file = std::make_unique<DcmFileFormat>();
    // No loadAllDataIntoMemory here, so the long values are still read from this file later.
    const OFCondition status = file->loadFile(fileName(path));
    if (status.bad())
        throw MorvaneError(ErrorNumber::DicomData,
                           QStringLiteral("Die DICOM-Datei %1 kann nicht gelesen werden: %2").arg(path, conditionText(status)));
    Image image = wrap(std::move(file));
    // Recorded so that sourceFile() and clone() can refer to the file the lazy values come from.
    image.impl_->sourceFile = path;
    return image;
}

Image ImageAccess::fromArrival(std::unique_ptr<DcmFileFormat> file) {
    // Converted before wrapping, so the Image never holds text in another repertoire.
    convertToUtf8(*file->getDataset());
    return wrap(std::move(file));
}

} // namespace morvane
