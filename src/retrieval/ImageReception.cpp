#include "retrieval/ImageReception.h"
#include "widgets/DicomViewer.h"
#include "widgets/FieldChangeMarks.h"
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

void fillBirthDate(const std::optional<QDate>& birthDate, const StudyFields& fields) {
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

// The values of the fields as DICOM has them.
struct FieldValues {
    QString studyDate; // YYYYMMDD
    QString patientId;
    std::optional<QDate> birthDate;
    QString patientName; // family^given
    QString sex;
    QString description;
};

void showValues(const FieldValues& values, const StudyFields& fields) {
    showText(*fields.txtStudyDate, displayDate(values.studyDate));
    ShowPatient({values.patientId, values.birthDate, values.patientName, values.sex}, fields);
    showText(*fields.txtDescription, values.description);
}

} // namespace

void ShowPatient(const PatientValues& patient, const StudyFields& fields) {
    showText(*fields.txtPatientID, patient.patientId);
    fillBirthDate(patient.birthDate, fields);
    fillName(patient.patientName, fields);
    fillSex(patient.sex, fields);
}

void FillFields(Image& image, const StudyFields& fields) {
    runReported(procedure::FillFields, [&] {
        showValues({image.GetAttributes().GetAttribute(tag::StudyDate).Value, image.PatientID(),
                    image.PatientBirthDateValue(), image.PatientName(), image.PatientSex(), image.StudyDescription()},
                   fields);
    });
}

void ShowCorrections(const QList<AttributeCorrection>& corrections, const StudyFields& fields) {
    const auto value = [&corrections](DicomTag tag) { return correctedValueOf(corrections, tag); };
    showValues({value(tag::StudyDate), value(tag::PatientID), dateFromDicom(value(tag::PatientBirthDate)),
                value(tag::PatientName), value(tag::PatientSex), value(tag::StudyDescription)},
               fields);
}

void ResetFields(const StudyFields& fields) {
    fields.txtStudyDate->clear();
    fields.txtPatientID->clear();
    fields.dtpDOB->SetValue(QDateTime::currentDateTime());
    fields.txtSurName->clear();
    fields.txtName->clear();
    fields.cboSex->setEditText(QString());
    fields.txtDescription->clear();
    if (fields.changeMarks)
        fields.changeMarks->forgetOriginals();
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
    if (viewer.GetImages().Count() >= 1) {
        FillFields(viewer.GetImages().GetImage(1), fields);
        // What image 1 brought is what a send would change.
        if (fields.changeMarks)
            fields.changeMarks->rememberOriginals();
    }
    viewer.RepaintViewer();
    debugLine(QStringLiteral("Association Closed"));
}

} // namespace morvane
