#include "log/DurableFile.h"
#include "log/MorvaneError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace morvane {
namespace {

constexpr mode_t privateFolderMode = 0770;
constexpr mode_t privateFileMode = 0660;

QString shown(const QString& path) { return QDir::toNativeSeparators(path); }

MorvaneError fileError(const QString& what, const QString& path) {
    return MorvaneError(ErrorNumber::FileAccess,
                        QStringLiteral("%1 \"%2\": %3").arg(what, shown(path), QString::fromLocal8Bit(std::strerror(errno))));
}

// Closes the descriptor on every way out.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    // A close that fails may have lost written data: it is an error, not a detail.
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

void writeAll(int fd, const QByteArray& content, const QString& path) {
    qsizetype written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.constData() + written, static_cast<size_t>(content.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw fileError(QStringLiteral("Die Datei kann nicht geschrieben werden:"), path);
        written += n;
    }
}

} // namespace

void makePrivateFolder(const QString& path) {
    // A folder that is there keeps the mode its installer gave it (e.g. group-shared
    // and setgid, owned by root): the operator may not change it, and need not.
    if (QFileInfo(path).isDir())
        return;
    if (!QDir().mkpath(path))
        throw MorvaneError(ErrorNumber::FileAccess, QStringLiteral("Der Ordner \"%1\" kann nicht angelegt werden.").arg(shown(path)));
    // The setgid bit inherited from a shared parent stays: the group keeps access.
    struct stat info {};
    const QByteArray name = QFile::encodeName(path);
    if (::stat(name.constData(), &info) != 0 || ::chmod(name.constData(), privateFolderMode | (info.st_mode & S_ISGID)) != 0)
        throw fileError(QStringLiteral("Die Rechte des Ordners können nicht gesetzt werden:"), path);
}

int openPrivateFile(const QString& path) {
    Descriptor fd(::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, privateFileMode));
    if (fd.get() < 0)
        throw fileError(QStringLiteral("Die Datei kann nicht angelegt werden:"), path);
    // The mode given to open() is reduced by the umask, and an existing file keeps its own.
    if (::fchmod(fd.get(), privateFileMode) != 0)
        throw fileError(QStringLiteral("Die Datei kann nicht angelegt werden:"), path);
    return fd.release();
}


void syncToDisk(const QString& path) {
    Descriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0)
        throw fileError(QStringLiteral("Die Daten können nicht auf die Platte geschrieben werden:"), path);
}

QString replacementOf(const QString& path) { return path + QStringLiteral(".new"); }

void replaceFileDurably(const QString& path, const QByteArray& content) {
    const QString fresh = replacementOf(path);
    {
        Descriptor fd(
            ::open(QFile::encodeName(fresh).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, privateFileMode));
        if (fd.get() < 0 || ::fchmod(fd.get(), privateFileMode) != 0)
            throw fileError(QStringLiteral("Die Datei kann nicht angelegt werden:"), fresh);
        writeAll(fd.get(), content, fresh);
        if (::fsync(fd.get()) != 0 || !fd.close())
            throw fileError(QStringLiteral("Die Daten können nicht auf die Platte geschrieben werden:"), fresh);
    }
    renameDurably(fresh, path);
}

void renameFile(const QString& from, const QString& to) {
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        throw fileError(QStringLiteral("Die Datei kann nicht umbenannt werden:"), from);
}

void renameDurably(const QString& from, const QString& to) {
    renameFile(from, to);
    syncToDisk(QFileInfo(to).absolutePath());
}

} // namespace morvane
