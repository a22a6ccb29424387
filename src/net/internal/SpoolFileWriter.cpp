#include "net/internal/SpoolFileWriter.h"
#include "dicom/ImageImpl.h"
#include "log/DurableFile.h"
#include "log/MorvaneError.h"

#include <dcmtk/dcmdata/dcxfer.h>


#include <cerrno>
#include <cstring>
#include <limits>

#include <unistd.h>

namespace morvane::listener {

// Writes straight to the file descriptor and never reports a failure to DCMTK: the
// first one is kept, and every byte after it is dropped.
class SpoolFileWriter::Consumer : public DcmConsumer {
public:
    explicit Consumer(int fd) : fd_(fd) {}
    ~Consumer() override {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Consumer(const Consumer&) = delete;
    Consumer& operator=(const Consumer&) = delete;

    OFBool good() const override { return OFTrue; }
    OFCondition status() const override { return EC_Normal; }
    OFBool isFlushed() const override { return OFTrue; }
    offile_off_t avail() const override { return std::numeric_limits<int>::max(); }
    offile_off_t write(const void* buffer, offile_off_t length) override {
        if (why_.isEmpty())
            writeAll(static_cast<const char*>(buffer), static_cast<size_t>(length));
        return length;
    }
    void flush() override {}

    void fail(const QString& why) {
        if (why_.isEmpty())
            why_ = why;
    }
    // Empty when every byte went into the file and it closed cleanly.
    QString close() {
        if (fd_ >= 0 && ::close(fd_) != 0)
            fail(QString::fromLocal8Bit(std::strerror(errno)));
        fd_ = -1;
        return why_;
    }

private:
    void writeAll(const char* data, size_t length) {
        while (length > 0) {
            const ssize_t written = ::write(fd_, data, length);
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0) {
                fail(QString::fromLocal8Bit(std::strerror(errno)));
                return;
            }
            data += written;
            length -= static_cast<size_t>(written);
        }
    }

    int fd_;
    QString why_;
};

// DCMTK's output stream over the consumer (its constructor is for subclasses only).
class SpoolFileWriter::Stream : public DcmOutputStream {
public:
    explicit Stream(DcmConsumer& consumer) : DcmOutputStream(&consumer) {}
};

namespace {

int openedOrNone(const QString& path, QString& why) {
    try {
        return openPrivateFile(path);
    } catch (const MorvaneError& error) {
        why = error.description();
        return -1;
    }
}

} // namespace

SpoolFileWriter::SpoolFileWriter(const QString& path, const T_DIMSE_C_StoreRQ& request, const char* transferSyntax)
    : path_(path) {
    QString notOpened;
    const int fd = openedOrNone(path, notOpened);
    consumer_ = std::make_unique<Consumer>(fd);
    stream_ = std::make_unique<Stream>(*consumer_);
    if (fd < 0) {
        consumer_->fail(notOpened);
        return;
    }
    const OFCondition header =
        writeFileMetaInformation(*stream_, request.AffectedSOPClassUID, request.AffectedSOPInstanceUID, DcmXfer(transferSyntax).getXfer());
    if (header.bad())
        consumer_->fail(QString::fromLocal8Bit(header.text()));
}

SpoolFileWriter::~SpoolFileWriter() = default; // the stream goes before the consumer it writes to

DcmOutputStream& SpoolFileWriter::stream() { return *stream_; }

QString SpoolFileWriter::finish() {
    stream_->flush();
    const QString why = consumer_->close();
    if (why.isEmpty() || why.contains(path_))
        return why; // a file that cannot be created is named by its own report
    return dicomFileNotWritten(path_, why).description();
}

} // namespace morvane::listener
