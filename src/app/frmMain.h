#pragma once
// The main window: the study list, the patient and study fields, the viewer and the
// two buttons. Each handler is one call into the action code under the error report.
#include "job/ProgramFolderLock.h"
#include "retrieval/Retrieval.h"
#include "retrieval/StudyFields.h"

#include <QMainWindow>

class QAction;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace morvane {

class DicomViewer;
class FieldChangeMarks;
class Image;
class NullableDateEdit;
class StudyGrid;
class StudyReception;

class frmMain : public QMainWindow {
    Q_OBJECT
public:
    // Builds the window and runs its load handler; the caller shows it.
    explicit frmMain(QWidget* parent = nullptr);
    ~frmMain() override;

    StudyGrid* gridView() const { return gridView_; }
    DicomViewer* dcmViewer() const { return dcmViewer_; }
    // The viewer's reception: fills its collection during a retrieval.
    StudyReception* reception() const { return reception_; }
    QGroupBox* fraStudyInformation() const { return fraStudyInformation_; }
    QLineEdit* txtStudyDate() const { return txtStudyDate_; }
    QLineEdit* txtPatientID() const { return txtPatientID_; }
    NullableDateEdit* dtpDOB() const { return dtpDOB_; }
    QLineEdit* txtSurName() const { return txtSurName_; }
    QLineEdit* txtName() const { return txtName_; }
    QComboBox* cboSex() const { return cboSex_; }
    QLineEdit* txtDescription() const { return txtDescription_; }
    QPushButton* cmdSend() const { return cmdSend_; }
    QPushButton* cmdShowStudies() const { return cmdShowStudies_; }
    QAction* mnuClose() const { return mnuClose_; }
    QAction* mnuSettings() const { return mnuSettings_; }
    QAction* mnuPatientSearch() const { return mnuPatientSearch_; }
    // Marks each field whose value differs from the retrieved study's.
    FieldChangeMarks* changeMarks() const { return changeMarks_; }

    // False when another program runs in the same program folder: the window has said
    // so, touched nothing, and the program must end.
    bool holdsProgramFolder() const;

    StudyFields fields() const;
    const Retrieval& retrieval() const { return retrieval_; }

private:
    void buildStudyInformation();
    void watchForChanges();
    void buildMenus();
    void connectHandlers();
    void applyTabOrder();

    void frmMain_Form_Load();
    void mnuClose_Click();
    void mnuSettings_Click();
    void mnuPatientSearch_Click();
    void cmdShowStudies_Click();
    void gridView_ColumnClick(int column);
    void gridView_DblClick(int row, int column);
    void dcmViewer_ImageReceivedAsync(QObject* sender, Image* image, int index);
    void dcmViewer_AssociationClosed(QObject* sender);
    void dcmViewer_AssociationRefused(QObject* sender, const QString& peer);
    void cmdSend_Click();

    StudyGrid* gridView_ = nullptr;
    QGroupBox* fraStudyInformation_ = nullptr;
    QLabel* lblStudyDate_ = nullptr;
    QLineEdit* txtStudyDate_ = nullptr;
    QLabel* lblPatientID_ = nullptr;
    QLineEdit* txtPatientID_ = nullptr;
    QLabel* lblDOB_ = nullptr;
    NullableDateEdit* dtpDOB_ = nullptr;
    QLabel* lblSurName_ = nullptr;
    QLabel* lblName_ = nullptr;
    QLabel* lblSex_ = nullptr;
    QLineEdit* txtSurName_ = nullptr;
    QLineEdit* txtName_ = nullptr;
    QComboBox* cboSex_ = nullptr;
    QLabel* lblDescription_ = nullptr;
    QLineEdit* txtDescription_ = nullptr;
    DicomViewer* dcmViewer_ = nullptr;
    StudyReception* reception_ = nullptr;
    QPushButton* cmdSend_ = nullptr;
    QPushButton* cmdShowStudies_ = nullptr;
    QAction* mnuClose_ = nullptr;
    QAction* mnuSettings_ = nullptr;
    QAction* mnuPatientSearch_ = nullptr;
    FieldChangeMarks* changeMarks_ = nullptr;

    ProgramFolderLock folderLock_;
    // The study being worked on, from its retrieval to its send.
    Retrieval retrieval_;
};

} // namespace morvane
