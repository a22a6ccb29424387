// Relabelling and correcting images, checked on the DICOM data itself (read with
// DCMTK, also after a round trip through a file).
#include "dicom/ImageImpl.h"
#include "fixtures/QtPrinting.h"
#include "fixtures/StudyFactory.h"
#include "log/MorvaneError.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <initializer_list>

namespace morvane::test {
namespace {

// One step into the data set: a tag, and for a sequence the item to enter.
struct Step {
    // The tag to read, or the sequence to enter.
    DcmTagKey tag;
    // Which item of the sequence to enter. A step written as just {tag} uses item 0.
    unsigned long item = 0;
};

// The value at the end of a path through sequences; "<absent>" when there is none.
QString valueAt(DcmItem& root, std::initializer_list<Step> path) {
    // Every step except the last enters a sequence item, and the last step names the element to
    // read. The path must have at least one step.
    DcmItem* item = &root;
    const Step* last = path.end() - 1;
    for (const Step* step = path.begin(); step != last; ++step) {
        DcmItem* inner = nullptr;
        // A missing sequence, a missing item index or a null item all give "<absent>". For
        // example, index 1 in a sequence with one item gives "<absent>".
        if (item->findAndGetSequenceItem(step->tag, inner, static_cast<signed long>(step->item)).bad() || !inner)
            return QStringLiteral("<absent>");
        item = inner;
    }
    OFString value;
    // DCMTK returns every value of a multi-valued element joined with backslashes. An element that
    // is present but empty gives an empty string, not "<absent>", so "written empty" and "not
    // written" can be told apart.
    if (item->findAndGetOFStringArray(last->tag, value).bad())
        return QStringLiteral("<absent>");
    // Decodes as UTF-8 because corrected data declares ISO_IR 192.
    return QString::fromUtf8(value.c_str());
}

QString valueAt(const Image& image, std::initializer_list<Step> path) { return valueAt(ImageAccess::dataset(image), path); }

// Counts the items in a sequence, giving 0 when the sequence is missing.
unsigned long itemCount(DcmItem& item, const DcmTagKey& sequence) {
    DcmSequenceOfItems* found = nullptr;
    return item.findAndGetSequence(sequence, found).good() && found ? found->card() : 0;
}

// Fails with DCMTK's own text for the condition, so a failed set-up step shows why it failed.
void check(const OFCondition& condition) { ASSERT_TRUE(condition.good()) << condition.text(); }

class ImageCorrectionTest : public ::testing::Test {
protected:
    // Images are created and saved here. The directory is removed together with the fixture.
    QTemporaryDir dir_;
};

// A key object that names an image of its study, the way a structured report or a
// presentation state does; and a data set that also holds UIDs from outside the study.
TEST_F(ImageCorrectionTest, RemapUidsRenewsEveryMappedUidAndOnlyThose) {
    const ImageRecipe recipe = StudyFactory::withNewUids({});
    Image image = StudyFactory::makeImage(recipe, dir_.path());
    DcmDataset& data = ImageAccess::dataset(image);
    const char* outsideStudy = "1.2.826.0.1.3680043.2.1125.99";
    const char* frameOfReference = "1.2.826.0.1.3680043.2.1125.77";
    DcmItem* series = nullptr;
    // Index -2 makes DCMTK append a new item, so repeated calls add items in order instead of
    // reusing the first one.
    check(data.findOrCreateSequenceItem(DCM_ReferencedSeriesSequence, series, -2));
    check(series->putAndInsertString(DCM_SeriesInstanceUID, recipe.seriesInstanceUID.toLatin1().constData()));
    DcmItem* instance = nullptr;
    check(series->findOrCreateSequenceItem(DCM_ReferencedSOPSequence, instance, -2));
    check(instance->putAndInsertString(DCM_ReferencedSOPClassUID, UID_UltrasoundImageStorage));
    check(instance->putAndInsertString(DCM_ReferencedSOPInstanceUID, recipe.sopInstanceUID.toLatin1().constData()));
    DcmItem* evidence = nullptr;
    check(data.findOrCreateSequenceItem(DCM_CurrentRequestedProcedureEvidenceSequence, evidence, -2));
    check(evidence->putAndInsertString(DCM_StudyInstanceUID, recipe.studyInstanceUID.toLatin1().constData()));
    DcmItem* otherEvidence = nullptr;
    // A second evidence item (index 1) holds a study UID that is not in the map.
    check(data.findOrCreateSequenceItem(DCM_CurrentRequestedProcedureEvidenceSequence, otherEvidence, -2));
    check(otherEvidence->putAndInsertString(DCM_StudyInstanceUID, outsideStudy));
    check(data.putAndInsertString(DCM_FrameOfReferenceUID, frameOfReference));
    // A backslash-separated pair: one value is mapped and the other is not. It checks that each
    // value is remapped on its own.
    check(data.putAndInsertString(DCM_RelatedGeneralSOPClassUID,
                                  (recipe.sopInstanceUID + QStringLiteral("\\") + QString::fromLatin1(outsideStudy)).toLatin1().constData()));

    const QString newStudy = QStringLiteral("2.25.1001");
    const QString newSeries = QStringLiteral("2.25.1002");
    const QString newSop = QStringLiteral("2.25.1003");
    // Maps old UIDs to new ones. Any UID that is not a key here must stay the same.
    image.RemapUids({{recipe.studyInstanceUID, newStudy}, {recipe.seriesInstanceUID, newSeries}, {recipe.sopInstanceUID, newSop}});

    struct Case {
        const char* where;
        QString actual;
        QString expected;
    };
    // A mapped UID must be renewed wherever it appears: at top level, in nested items, and in the
    // file meta header. For example, the pair "sop\outside" becomes "2.25.1003\outside". Unmapped
    // UIDs, the frame of reference and SOP class UIDs must stay as they were.
    const Case cases[] = {
        {"Study Instance UID", valueAt(image, {{DCM_StudyInstanceUID}}), newStudy},
        {"Series Instance UID", valueAt(image, {{DCM_SeriesInstanceUID}}), newSeries},
        {"SOP Instance UID", valueAt(image, {{DCM_SOPInstanceUID}}), newSop},
        {"referenced series", valueAt(image, {{DCM_ReferencedSeriesSequence}, {DCM_SeriesInstanceUID}}), newSeries},
        {"referenced image",
         valueAt(image, {{DCM_ReferencedSeriesSequence}, {DCM_ReferencedSOPSequence}, {DCM_ReferencedSOPInstanceUID}}), newSop},
        {"referenced study", valueAt(image, {{DCM_CurrentRequestedProcedureEvidenceSequence}, {DCM_StudyInstanceUID}}), newStudy},
        {"multi-valued UID", valueAt(image, {{DCM_RelatedGeneralSOPClassUID}}),
         newSop + QStringLiteral("\\") + QString::fromLatin1(outsideStudy)},
        {"study outside the map",
         valueAt(image, {{DCM_CurrentRequestedProcedureEvidenceSequence, 1}, {DCM_StudyInstanceUID}}), QString::fromLatin1(outsideStudy)},
        {"frame of reference", valueAt(image, {{DCM_FrameOfReferenceUID}}), QString::fromLatin1(frameOfReference)},
        {"SOP class", valueAt(image, {{DCM_SOPClassUID}}), QString::fromLatin1(UID_UltrasoundImageStorage)},
        {"referenced SOP class",
         valueAt(image, {{DCM_ReferencedSeriesSequence}, {DCM_ReferencedSOPSequence}, {DCM_ReferencedSOPClassUID}}),
         QString::fromLatin1(UID_UltrasoundImageStorage)},
        {"meta header SOP instance", valueAt(*ImageAccess::file(image).getMetaInfo(), {{DCM_MediaStorageSOPInstanceUID}}), newSop},
        {"meta header SOP class", valueAt(*ImageAccess::file(image).getMetaInfo(), {{DCM_MediaStorageSOPClassUID}}),
         QString::fromLatin1(UID_UltrasoundImageStorage)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.where;
}

// 14:05:09 at an offset of 3600 s, that is UTC+1. The modification time is expected as
// "20240301140509+0100".
const QDateTime correctionTime(QDate(2024, 3, 1), QTime(14, 5, 9), Qt::OffsetFromUTC, 3600);

// Six corrections, given by group and element. The study date always becomes 20240229. The name,
// birth date and description vary by caller.
QList<AttributeCorrection> correctionsOf(const QString& name, const QString& birthDate, const QString& description) {
    return {
        {0x0008, 0x0020, QStringLiteral("20240229")},  // study date
        {0x0010, 0x0020, QStringLiteral("PID-1")},     // patient ID, as it was
        {0x0010, 0x0030, birthDate},
        {0x0010, 0x0010, name},
        {0x0010, 0x0040, QStringLiteral("M")},         // sex, as it was
        {0x0008, 0x1030, description},
    };
}

// Received in Latin-1, corrected with umlauts, written and read back: the file says
// UTF-8 and the old values are on record.
TEST_F(ImageCorrectionTest, CorrectionsAreWrittenInUtf8AndTheOldValuesRecorded) {
    ImageRecipe recipe = StudyFactory::withNewUids({});
    // The source data is declared Latin-1, so the umlauts start out in a single-byte encoding.
    recipe.characterSet = QStringLiteral("ISO_IR 100");
    recipe.patientName = QStringLiteral("Müller^Jürgen");
    recipe.studyDate = QStringLiteral("20240301");
    Image image = StudyFactory::makeImage(recipe, dir_.path());

    // The empty birth date clears the value, and the element is kept with no content.
    image.ApplyCorrections(correctionsOf(QStringLiteral("Weiß^Jörg"), QString(), QStringLiteral("Schilddrüse")), correctionTime);
    const QString path = dir_.filePath(QStringLiteral("corrected.dcm"));
    image.saveToFile(path);

    DcmFileFormat file; // as a peer reads it, without our conversion
    check(file.loadFile(OFFilename(QFile::encodeName(path).constData())));
    DcmDataset& data = *file.getDataset();
    const QString oldModified = QStringLiteral("<old>");
    struct Case {
        const char* what;
        std::initializer_list<Step> path;
        QString expected;
    };
    // The file switches to ISO_IR 192. Only attributes whose value changed get an old-value entry:
    // name, description, study date and birth date. The unchanged ID and sex get none. "Abdomen"
    // and "19800102" are the recipe values the test expects as the old ones.
    const Case cases[] = {
        {"character set", {{DCM_SpecificCharacterSet}}, QStringLiteral("ISO_IR 192")},
        {"name", {{DCM_PatientName}}, QStringLiteral("Weiß^Jörg")},
        {"description", {{DCM_StudyDescription}}, QStringLiteral("Schilddrüse")},
        {"study date", {{DCM_StudyDate}}, QStringLiteral("20240229")},
        {"birth date written empty", {{DCM_PatientBirthDate}}, QString()},
        {"patient ID", {{DCM_PatientID}}, QStringLiteral("PID-1")},
        {"old name", {{DCM_OriginalAttributesSequence}, {DCM_ModifiedAttributesSequence}, {DCM_PatientName}}, QStringLiteral("Müller^Jürgen")},
        {"old description", {{DCM_OriginalAttributesSequence}, {DCM_ModifiedAttributesSequence}, {DCM_StudyDescription}}, QStringLiteral("Abdomen")},
        {"old study date", {{DCM_OriginalAttributesSequence}, {DCM_ModifiedAttributesSequence}, {DCM_StudyDate}}, QStringLiteral("20240301")},
        {"old birth date", {{DCM_OriginalAttributesSequence}, {DCM_ModifiedAttributesSequence}, {DCM_PatientBirthDate}}, QStringLiteral("19800102")},
        {"unchanged ID not recorded", {{DCM_OriginalAttributesSequence}, {DCM_ModifiedAttributesSequence}, {DCM_PatientID}}, QStringLiteral("<absent>")},
        {"unchanged sex not recorded", {{DCM_OriginalAttributesSequence}, {DCM_ModifiedAttributesSequence}, {DCM_PatientSex}}, QStringLiteral("<absent>")},
        {"time of the change", {{DCM_OriginalAttributesSequence}, {DCM_AttributeModificationDateTime}}, QStringLiteral("20240301140509+0100")},
        {"modifying system", {{DCM_OriginalAttributesSequence}, {DCM_ModifyingSystem}}, QStringLiteral("Morvane")},
        {"reason", {{DCM_OriginalAttributesSequence}, {DCM_ReasonForTheAttributeModification}}, QStringLiteral("CORRECT")},
        {"source of previous values", {{DCM_OriginalAttributesSequence}, {DCM_SourceOfPreviousValues}}, QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(valueAt(data, c.path), c.expected) << c.what;
    // All the changes from one ApplyCorrections call go into a single record.
    EXPECT_EQ(itemCount(data, DCM_OriginalAttributesSequence), 1u);

    // And the program reads its own file back the same way.
    const Image reread = Image::fromFile(path);
    // Reading the file back with the program's own loader gives the same new name and the same
    // old-value entry.
    EXPECT_EQ(reread.PatientName(), QStringLiteral("Weiß^Jörg"));
    EXPECT_EQ(valueAt(reread, {{DCM_OriginalAttributesSequence}, {DCM_ModifiedAttributesSequence}, {DCM_PatientName}}),
              QStringLiteral("Müller^Jürgen"));
}

// Each correction adds its own record after those already there; a correction that
// changes nothing adds none.
TEST_F(ImageCorrectionTest, EachChangingCorrectionAppendsOneRecordAndKeepsTheEarlierOnes) {
    ImageRecipe recipe = StudyFactory::withNewUids({});
    recipe.studyDate = QStringLiteral("20240229");
    Image image = StudyFactory::makeImage(recipe, dir_.path());
    DcmDataset& data = ImageAccess::dataset(image);
    // One record is already there before the test, so the count starts at 1 and later records must
    // be added after it.
    DcmItem* earlier = nullptr; // left by whoever changed the image before
    check(data.findOrCreateSequenceItem(DCM_OriginalAttributesSequence, earlier, -2));
    check(earlier->putAndInsertString(DCM_ModifyingSystem, "Modality"));

    struct Case {
        const char* what;
        QList<AttributeCorrection> corrections;
        unsigned long recordsAfter;
    };
    // Step by step: nothing gives 1 record; the current values give 1; Moritz gives 2; Moritz
    // again gives 2, since nothing changes; going back to Max gives 3.
    const Case cases[] = {
        {"no correction", {}, 1},
        {"the values it already holds", correctionsOf(QStringLiteral("Muster^Max"), QStringLiteral("19800102"), QStringLiteral("Abdomen")), 1},
        {"a new name", correctionsOf(QStringLiteral("Muster^Moritz"), QStringLiteral("19800102"), QStringLiteral("Abdomen")), 2},
        {"the same new name again", correctionsOf(QStringLiteral("Muster^Moritz"), QStringLiteral("19800102"), QStringLiteral("Abdomen")), 2},
        {"another name", correctionsOf(QStringLiteral("Muster^Max"), QStringLiteral("19800102"), QStringLiteral("Abdomen")), 3},
    };
    for (const Case& c : cases) {
        image.ApplyCorrections(c.corrections, correctionTime);
        EXPECT_EQ(itemCount(data, DCM_OriginalAttributesSequence), c.recordsAfter) << c.what;
        // Checked after every case, including the cases that add no record.
        EXPECT_EQ(valueAt(image, {{DCM_SpecificCharacterSet}}), QStringLiteral("ISO_IR 192")) << c.what;
    }
    // The earlier record stays at index 0. Index 1 holds Max, which Moritz replaced. Index 2 holds
    // Moritz, which the return to Max replaced.
    EXPECT_EQ(valueAt(image, {{DCM_OriginalAttributesSequence, 0}, {DCM_ModifyingSystem}}), QStringLiteral("Modality"));
    EXPECT_EQ(valueAt(image, {{DCM_OriginalAttributesSequence, 1}, {DCM_ModifiedAttributesSequence}, {DCM_PatientName}}),
              QStringLiteral("Muster^Max"));
    EXPECT_EQ(valueAt(image, {{DCM_OriginalAttributesSequence, 2}, {DCM_ModifiedAttributesSequence}, {DCM_PatientName}}),
              QStringLiteral("Muster^Moritz"));
}

TEST_F(ImageCorrectionTest, AnAttributeWithoutTextFormIsRefusedBeforeAnythingChanges) {
    Image image = StudyFactory::makeImage(StudyFactory::withNewUids({}), dir_.path());
    // The valid name correction comes first, so a change made before validation would show up.
    const QList<AttributeCorrection> corrections = {
        {0x0010, 0x0010, QStringLiteral("Neu^Name")},
        {0x0008, 0x1115, QStringLiteral("text")}, // Referenced Series Sequence
    };
    try {
        image.ApplyCorrections(corrections, correctionTime);
        ADD_FAILURE() << "a sequence was written as text";
    } catch (const MorvaneError& error) {
        EXPECT_EQ(error.number(), static_cast<int>(ErrorNumber::InvalidArgument));
        // The error names the refused tag in (group,element) form.
        EXPECT_TRUE(error.description().contains(QStringLiteral("(0008,1115)"))) << error.description().toStdString();
    }
    // The name is unchanged, and no modification record exists. The whole list was checked before
    // anything was written.
    EXPECT_EQ(image.PatientName(), QStringLiteral("Muster^Max"));
    EXPECT_FALSE(image.HasAttribute(0x0400, 0x0561));
}

} // namespace
} // namespace morvane::test
