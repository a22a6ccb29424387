#pragma once
// One received image written to its spool file while its data set arrives: the file
// meta information first, then the archive's bytes exactly as they come. The write
// runs while the archive is still sending, and the data set is not parsed and
// written out again. A write that fails (a full disk, a folder gone) is remembered
// rather than handed to DCMTK: the rest of the data set is still read off the
// association, which stays usable, and the archive hears that the image was not kept.
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcostrma.h>
#include <dcmtk/dcmnet/dimse.h>

#include <QString>

#include <memory>

namespace morvane::listener {

class SpoolFileWriter {
public:
    // Creates the private file and writes its file meta information for the data set
    // that follows in `transferSyntax` (the presentation context's).
    SpoolFileWriter(const QString& path, const T_DIMSE_C_StoreRQ& request, const char* transferSyntax);
    ~SpoolFileWriter();
    SpoolFileWriter(const SpoolFileWriter&) = delete;
    SpoolFileWriter& operator=(const SpoolFileWriter&) = delete;

    // Where DCMTK writes the data set as it arrives.
    DcmOutputStream& stream();
    // Closes the file: empty when every byte is in it, else why not (naming the file).
    QString finish();

private:
    class Consumer;
    class Stream;
    const QString path_;
    std::unique_ptr<Consumer> consumer_;
    std::unique_ptr<Stream> stream_;
};

} // namespace morvane::listener
