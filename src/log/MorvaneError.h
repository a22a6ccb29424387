#pragma once
// The one failure type of the program: a number and a description, raised where a
// component fails and caught only by the shared error report (ErrorReport.h).
#include <QString>
#include <exception>
#include <string>

namespace morvane {

// Every error number the program raises. Numbers below 1000 keep the meaning the
// operators know from the old tool's run-time errors; the rest are grouped by source.
enum class ErrorNumber : int {
    InvalidArgument = 5,        // a call with an argument that cannot be used
    NoImage = 9,                // no received image where one is needed
    NotANumber = 13,            // a port setting that is not a whole number
    PermissionDenied = 70,      // a file or folder that may not be written
    FileAccess = 75,            // a log or settings file that cannot be opened or written
    InvalidDate = 380,          // a date field whose text is not a date

    // DICOM network (DCMTK conditions and DIMSE statuses)
    AssociationFailed = 1001,   // no association: peer unreachable, refused the connection
    AssociationRejected = 1002, // the peer rejected the association request
    NetworkTimeout = 1003,      // a peer that did not answer within its timeout
    DimseFailure = 1004,        // a C-FIND, C-MOVE or C-STORE answered with a failure status
    MoveIncomplete = 1005,      // a C-MOVE that did not deliver the whole study
    StoreIncomplete = 1006,     // a send in which the archive refused images
    ListenFailed = 1007,        // the local port cannot be listened on
    NoIncomingAssociation = 1008, // the archive never connected to the listener
    DicomData = 1009,           // a data set that cannot be read, converted or written
    NoPresentationContext = 1010, // the peer accepted no presentation context for an image
    TlsFailed = 1011,           // DICOM over TLS: a file of the TLS settings, or the peer's certificate
    NoCommitmentReport = 1012,  // the archive did not confirm a storage commitment in time

    // Archive database
    DatabaseConnect = 2001,     // the database server cannot be reached or refused the login
    DatabaseStatement = 2002,   // the statement failed on the server

    // Correction jobs in the spool
    UnfinishedCorrection = 3001, // a study whose earlier correction is not finished yet

    Unexpected = 9999,          // anything else that escaped a component
};

class MorvaneError : public std::exception {
public:
    MorvaneError(ErrorNumber number, QString description);
    MorvaneError(int number, QString description);

    int number() const noexcept { return number_; }
    const QString& description() const noexcept { return description_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    int number_;
    QString description_;
    std::string what_;
};

} // namespace morvane
