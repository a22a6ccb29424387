#pragma once
// "Patient suchen": the operator searches the archive's patients and the day's
// worklist by ID or name and takes one into the corrections instead of typing it.
#include "retrieval/PatientSearch.h"

#include <QDialog>

#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace morvane {

class frmPatientSearch : public QDialog {
    Q_OBJECT
public:
    // Opens centred over its owner, the main window, whose fields a choice fills.
    frmPatientSearch(QWidget* owner, const StudyFields& fields);
    ~frmPatientSearch() override;

    QLineEdit* txtSearch() const { return txtSearch_; }
    QPushButton* cmdSearch() const { return cmdSearch_; }
    QTreeWidget* lstMatches() const { return lstMatches_; }
    QLabel* lblNotice() const { return lblNotice_; }
    QPushButton* cmdTake() const { return cmdTake_; }
    QPushButton* cmdCancel() const { return cmdCancel_; }

private:
    void buildMatchList();
    void showMatches(std::vector<PatientMatch> matches);

    void cmdSearch_Click();
    void cmdTake_Click();
    void cmdCancel_Click();

    StudyFields fields_;
    std::vector<PatientMatch> matches_; // in the list's order
    QLabel* lblSearch_ = nullptr;
    QLineEdit* txtSearch_ = nullptr;
    QPushButton* cmdSearch_ = nullptr;
    QTreeWidget* lstMatches_ = nullptr;
    QLabel* lblNotice_ = nullptr;
    QPushButton* cmdTake_ = nullptr;
    QPushButton* cmdCancel_ = nullptr;
};

} // namespace morvane
