#pragma once
#include "dicom/Image.h"
#include "retrieval/StudyFields.h"

#include <QList>

namespace morvane {
class DicomViewer;

// Actions: they throw MorvaneError; the handler that calls them reports it.

// dcmViewer_ImageReceivedAsync: debug lines and FillFields from the new image.
void ReceiveImage(Image& image, const StudyFields& fields);

// dcmViewer_AssociationClosed: show the study, fill the fields from image 1.
void CloseReception(DicomViewer& viewer, const StudyFields& fields);

// Empties the fields as they are when no study is at hand (after a send, or after a
// retrieval that failed).
void ResetFields(const StudyFields& fields);

// Reports its own failures (under procedure::FillFields) and never throws: a field
// that cannot be filled must not end the reception of the other images.
void FillFields(Image& image, const StudyFields& fields);

// The patient's values as DICOM has them.
struct PatientValues {
    QString patientId;
    std::optional<QDate> birthDate;
    QString patientName; // family^given
    QString sex;
};

// Fills Patienten ID, Geburtstag, Name, Vorname and Geschlecht; study date and
// description stay as they are.
void ShowPatient(const PatientValues& patient, const StudyFields& fields);

// The fields as a job's corrections set them.
void ShowCorrections(const QList<AttributeCorrection>& corrections, const StudyFields& fields);

} // namespace morvane
