#pragma once
// The editable patient and study fields of the main window, in the order FillFields writes them.
#include <QStringList>

class QLineEdit;
class QComboBox;

namespace morvane {

class FieldChangeMarks;
class NullableDateEdit;

struct StudyFields {
    QLineEdit* txtStudyDate = nullptr;
    QLineEdit* txtPatientID = nullptr;
    NullableDateEdit* dtpDOB = nullptr;
    QLineEdit* txtSurName = nullptr;
    QLineEdit* txtName = nullptr;
    QComboBox* cboSex = nullptr;
    QLineEdit* txtDescription = nullptr;
    // Marks what differs from the retrieved study; none where nothing marks.
    FieldChangeMarks* changeMarks = nullptr;
};

// The values the sex field offers; it starts empty and keeps whatever else an image
// brings or the operator types.
inline QStringList patientSexChoices() { return {QStringLiteral("M"), QStringLiteral("F"), QStringLiteral("0")}; }

} // namespace morvane
