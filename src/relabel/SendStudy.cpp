#include "relabel/SendStudy.h"
#include "components/DicomViewer.h"
#include "components/GuardedWait.h"
#include "components/NullableDateEdit.h"
#include "components/StudyGrid.h"
#include "components/StudySender.h"
#include "config/Ports.h"
#include "config/Settings.h"
#include "config/Version.h"
#include "log/ErrorReport.h"
#include "log/MessageBox.h"
#include "relabel/UpdateDB.h"
#include "retrieval/DicomDates.h"
#include "retrieval/ShowStudies.h"

#include <QComboBox>
#include <QLineEdit>
#include "log/Procedures.h"

namespace morvane {
namespace {

// Everything the send needs from the window and the settings, checked before
// anything in the archive or its database is changed.
struct CheckedInput {
    QList<AttributeCorrection> corrections;
    int remotePort = 0;
};

QString studyDateFrom(const StudyFields& fields) {
    const QString text = fields.txtStudyDate->text();
    const auto date = dateFromField(text);
    if (!date)
        throw MorvaneError(ErrorNumber::InvalidDate,
                           QStringLiteral("Das Studiendatum \"%1\" ist kein gültiges Datum (TT.MM.JJJJ).").arg(text.left(40)));
    return date->toString(QStringLiteral("yyyyMMdd"));
}

QString birthDateFrom(const StudyFields& fields) {
    const auto date = fields.dtpDOB->Value();
    return date ? date->toString(QStringLiteral("yyyyMMdd")) : QString();
}

CheckedInput checkInput(const StudyFields& fields) {
    CheckedInput input;
    input.corrections = {
        {0x0008, 0x0020, studyDateFrom(fields)},
        {0x0010, 0x0020, fields.txtPatientID->text()},
        {0x0010, 0x0030, birthDateFrom(fields)},
        {0x0010, 0x0010, fields.txtSurName->text() + QLatin1Char('^') + fields.txtName->text()},
        {0x0010, 0x0040, fields.cboSex->currentText()},
        {0x0008, 0x1030, fields.txtDescription->text()},
    };
    input.remotePort = portFromSetting(Settings.RemotePort, QStringLiteral("RemotePort"));
    return input;
}

void correctEveryImage(const std::vector<Image*>& images, const QList<AttributeCorrection>& corrections) {
    const QDateTime now = QDateTime::currentDateTime();
    for (Image* image : images)
        image->ApplyCorrections(corrections, now);
}

void resetFields(const StudyFields& fields) {
    fields.txtStudyDate->clear();
    fields.txtPatientID->clear();
    fields.dtpDOB->SetValue(QDateTime::currentDateTime());
    fields.txtSurName->clear();
    fields.txtName->clear();
    fields.cboSex->setEditText(QString());
    fields.txtDescription->clear();
}

} // namespace

void SendStudy(DicomViewer& viewer, StudyGrid& grid, const StudyFields& fields, Retrieval& retrieval) {
    const CheckedInput input = checkInput(fields);
    if (!UpdateDB(viewer, retrieval))
        return;

    const std::vector<Image*> images = viewer.GetImages().all();
    correctEveryImage(images, input.corrections);
    debugLine(QStringLiteral("Send Study"));
    guardedWait(QStringLiteral("Studie wird gesendet …"), [&](const Progress& progress) {
        sendImages(images, Settings.RemoteNode, input.remotePort, Settings.LocalAET, Settings.RemoteAET, progress);
    });
    debugLine(QStringLiteral("Study has been sent successfully"));
    ShowMessage({versionCaption(), QStringLiteral("Die Studie wurde erfolgreich gesendet."), MessageIcon::Information});

    viewer.GetImages().Clear();
    viewer.RepaintViewer();
    retrieval = Retrieval{};
    resetFields(fields);
    runReported(procedure::frmMain_cmdShowStudies_Click, [&] { ShowStudies(grid); });
}

} // namespace morvane
