#pragma once
// Inside dicom and net only: the DCMTK object behind an Image.
#include "dicom/Image.h"
#include "log/MorvaneError.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <memory>

namespace morvane {

struct Image::Impl {
    std::unique_ptr<DcmFileFormat> file = std::make_unique<DcmFileFormat>();
    QString sourceFile; // the spool file whose long values are read on demand
    DcmDataset& dataset() const { return *file->getDataset(); }
};

// Writes the file as a private file (mode 0660, created or emptied) in the given
// transfer syntax, with a fresh file meta header. Throws MorvaneError (FileAccess).
void saveDicomFile(DcmFileFormat& file, E_TransferSyntax xfer, const QString& path);
// The preamble and file meta information of a data set of this SOP class and instance
// that follows in xfer, as DCMTK's own writer makes them.
OFCondition writeFileMetaInformation(DcmOutputStream& out, const char* sopClass, const char* sopInstance, E_TransferSyntax xfer);
// The failure to write the DICOM file at path, and why (a system or DCMTK text).
MorvaneError dicomFileNotWritten(const QString& path, const QString& why);

struct ImageAccess {
    // Takes over a data set that is already converted to UTF-8.
    static Image wrap(std::unique_ptr<DcmFileFormat> file);
    // Takes over a data set as it arrived (any Specific Character Set) after
    // converting it to UTF-8. Throws MorvaneError (DicomData) when it cannot be converted.
    static Image fromArrival(std::unique_ptr<DcmFileFormat> file);
    // A spool file as it is stored, its text not converted: for sending it on, where
    // nothing is read or shown. Long values stay in the file until they are sent.
    // Throws MorvaneError (DicomData).
    static Image asStored(const QString& path);
    static DcmFileFormat& file(const Image& image) { return *image.impl().file; }
    static DcmDataset& dataset(const Image& image) { return image.impl().dataset(); }
};

} // namespace morvane
