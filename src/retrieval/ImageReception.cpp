#include "retrieval/ImageReception.h"
#include "components/DicomViewer.h"
#include "components/NullableDateEdit.h"
#include "config/Settings.h"
#include "log/ErrorReport.h"
#include "retrieval/DicomDates.h"

#include <QComboBox>
#include <QLineEdit>

namespace morvane {
namespace {

void fillName(const QString& patientName, const StudyFields& fields) {
    // Family name first, given name second; further components are not shown.
    const QStringList components = patientName.split(QLatin1Char('^'));
    fields.txtSurName->setText(components.value(0));
    fields.txtName->setText(components.value(1));
}

void fillBirthDate(const Image& image, const StudyFields& fields) {
    if (const auto birthDate = image.PatientBirthDateValue())
        fields.dtpDOB->SetValue(*birthDate);
    else
        fields.dtpDOB->SetNoDate();
}

} // namespace

void FillFields(Image& image, const StudyFields& fields) {
    runReported(QStringLiteral("FillFields"), [&] {
        fields.txtStudyDate->setText(displayDate(image.GetAttributes().GetAttribute(0x0008, 0x0020).Value));
        fields.txtPatientID->setText(image.PatientID());
        fillBirthDate(image, fields);
        fillName(image.PatientName(), fields);
        fields.cboSex->setEditText(image.PatientSex());
        fields.txtDescription->setText(image.StudyDescription());
    });
}

void ReceiveImage(Image& image, const StudyFields& fields) {
    debugLine(QStringLiteral("Image Received on Port ") + Settings.LocalPort);
    debugLine(QStringLiteral("Fill information fields"));
    FillFields(image, fields);
    debugLine(QStringLiteral("Fill information fields done"));
}

void CloseReception(DicomViewer& viewer, Retrieval& retrieval, const StudyFields& fields) {
    viewer.StopListening(retrieval.listeningPort);
    viewer.SetViewerActive(true);
    if (viewer.GetImages().Count() >= 1)
        FillFields(viewer.GetImages().GetImage(1), fields);
    viewer.RepaintViewer();
    debugLine(QStringLiteral("Association Closed"));
}

} // namespace morvane
