#include "retrieval/ImageReception.h"
#include "widgets/DicomViewer.h"
#include "widgets/NullableDateEdit.h"
#include "config/Settings.h"
#include "log/ErrorReport.h"
#include "log/Procedures.h"
#include "retrieval/DicomDates.h"

#include <QComboBox>
#include <QLineEdit>

namespace morvane {
namespace {

// Every image of a study fills the fields with the same values: a field that already
// shows its value is left alone, since setting it again lays out and repaints it,
// once per received image.
void showText(QLineEdit& field, const QString& text) {
    if (field.text() != text)
        field.setText(text);
}

void fillName(const QString& patientName, const StudyFields& fields) {
    // Family name first, given name second; further components are not shown.
    const QStringList components = patientName.split(QLatin1Char('^'));
    showText(*fields.txtSurName, components.value(0));
    showText(*fields.txtName, components.value(1));
}

void fillBirthDate(const Image& image, const StudyFields& fields) {
    const auto birthDate = image.PatientBirthDateValue();
    if (fields.dtpDOB->Value() == birthDate)
        return;
    if (birthDate)
        fields.dtpDOB->SetValue(*birthDate);
    else
        fields.dtpDOB->SetNoDate();
}

void fillSex(const QString& sex, const StudyFields& fields) {
    if (fields.cboSex->currentText() != sex)
        fields.cboSex->setEditText(sex);
}

} // namespace

void FillFields(Image& image, const StudyFields& fields) {
    runReported(procedure::FillFields, [&] {
        showText(*fields.txtStudyDate, displayDate(image.GetAttributes().GetAttribute(tag::StudyDate).Value));
        showText(*fields.txtPatientID, image.PatientID());
        fillBirthDate(image, fields);
        fillName(image.PatientName(), fields);
        fillSex(image.PatientSex(), fields);
        showText(*fields.txtDescription, image.StudyDescription());
    });
}

void ResetFields(const StudyFields& fields) {
    fields.txtStudyDate->clear();
    fields.txtPatientID->clear();
    fields.dtpDOB->SetValue(QDateTime::currentDateTime());
    fields.txtSurName->clear();
    fields.txtName->clear();
    fields.cboSex->setEditText(QString());
    fields.txtDescription->clear();
}

void ReceiveImage(Image& image, const StudyFields& fields) {
    debugLine(QStringLiteral("Image Received on Port ") + Settings.LocalPort);
    debugLine(QStringLiteral("Fill information fields"));
    FillFields(image, fields);
    debugLine(QStringLiteral("Fill information fields done"));
}

void CloseReception(DicomViewer& viewer, const StudyFields& fields) {
    // The listener has ended and closed its port before AssociationClosed is sent.
    viewer.SetViewerActive(true);
    if (viewer.GetImages().Count() >= 1)
        FillFields(viewer.GetImages().GetImage(1), fields);
    viewer.RepaintViewer();
    debugLine(QStringLiteral("Association Closed"));
}

} // namespace morvane
