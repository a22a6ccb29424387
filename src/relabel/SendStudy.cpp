/*
 * Sends the study the operator corrected in the window. The corrections are read and checked
 * first, along with the archive settings. When the archive already holds images under other
 * corrections, the journal's fixed corrections replace the window's and are shown again. UpdateDB
 * then relabels the study, and runCorrectionJob takes the job to done. Only after that are the
 * viewer, the retrieval and the fields cleared.
 */
#include "relabel/SendStudy.h"
#include "widgets/DicomViewer.h"
#include "widgets/NullableDateEdit.h"
#include "widgets/StudyGrid.h"
#include "config/Version.h"
#include "log/ErrorReport.h"
#include "log/MessageBox.h"
#include "log/Procedures.h"
#include "relabel/CorrectionJob.h"
#include "relabel/UpdateDB.h"
#include "retrieval/ArchiveQuery.h"
#include "retrieval/DicomDates.h"
#include "retrieval/ImageReception.h"
#include "retrieval/ShowStudies.h"

#include <QComboBox>
#include <QLineEdit>

namespace morvane {
namespace {

QString studyDateFrom(const StudyFields& fields) {
    const QString text = fields.txtStudyDate->text();
    const auto date = dateFromField(text);
    // An unreadable date throws InvalidDate before anything changes; the message quotes at most 40
    // characters of the typed text.
    if (!date)
        throw MorvaneError(ErrorNumber::InvalidDate,
                           QStringLiteral("Das Studiendatum \"%1\" ist kein gültiges Datum (TT.MM.JJJJ).").arg(text.left(40)));
    return date->toString(QStringLiteral("yyyyMMdd"));
}

QString birthDateFrom(const StudyFields& fields) {
    const auto date = fields.dtpDOB->Value();
    // An unset date field gives an empty value for the birth date correction.
    return date ? date->toString(QStringLiteral("yyyyMMdd")) : QString();
}

// Everything the send needs from the window, checked before anything in the archive
// or its database is changed.
QList<AttributeCorrection> correctionsFrom(const StudyFields& fields) {
    // sameCorrections compares these pairs by position, so changing their order makes a job's
    // stored corrections look different. The name is written as surname^given, which describeJob
    // splits at '^'.
    return {
        {tag::StudyDate, studyDateFrom(fields)},
        {tag::PatientID, fields.txtPatientID->text()},
        {tag::PatientBirthDate, birthDateFrom(fields)},
        {tag::PatientName, fields.txtSurName->text() + QLatin1Char('^') + fields.txtName->text()},
        {tag::PatientSex, fields.cboSex->currentText()},
        {tag::StudyDescription, fields.txtDescription->text()},
    };
}

} // namespace

void SendStudy(DicomViewer& viewer, StudyGrid& grid, const StudyFields& fields, Retrieval& retrieval) {
    QList<AttributeCorrection> corrections = correctionsFrom(fields);
    // The settings must name a usable archive before anything changes.
    archivePeer();
    // fixedCorrections is non-empty only once the archive stored an image of the job, and
    // relabelJob would then refuse new corrections, so the fixed ones are shown and used instead.
    if (const auto fixed = fixedCorrections(retrieval.jobFolder); fixed && !sameCorrections(*fixed, corrections)) {
        ShowMessage({versionCaption(),
                     QStringLiteral("Das Archiv hat bereits Bilder dieser Studie mit den zuvor gesendeten Angaben "
                                    "gespeichert. Diese Angaben gelten für die ganze Studie: sie werden wieder "
                                    "angezeigt, und die Studie wird mit ihnen gesendet."),
                     MessageIcon::Information});
        ShowCorrections(*fixed, fields);
        corrections = *fixed;
    }
    // A false result ends the send here; the job is not run.
    if (!UpdateDB(viewer, retrieval, corrections))
        return;
    // Throws when a step fails, which skips all the clearing below, so the viewer, fields and job
    // folder stay as they were.
    runCorrectionJob(retrieval.jobFolder);
    ShowMessage({versionCaption(), QStringLiteral("Die Studie wurde erfolgreich gesendet."), MessageIcon::Information});

    viewer.GetImages().Clear(); // before its files go
    viewer.RepaintViewer();
    releaseJob(retrieval);
    // Emptied after release, so a later send cannot reach this job folder.
    retrieval = Retrieval{};
    ResetFields(fields);
    runReported(procedure::frmMain_cmdShowStudies_Click, [&] { ShowStudies(grid); });
}

} // namespace morvane
