#pragma once
// The editable patient and study fields of the main window, in the order FillFields writes them.
class QLineEdit;
class QComboBox;

namespace morvane {

class NullableDateEdit;

struct StudyFields {
    QLineEdit* txtStudyDate = nullptr;
    QLineEdit* txtPatientID = nullptr;
    NullableDateEdit* dtpDOB = nullptr;
    QLineEdit* txtSurName = nullptr;
    QLineEdit* txtName = nullptr;
    QComboBox* cboSex = nullptr;
    QLineEdit* txtDescription = nullptr;
};

} // namespace morvane
