// libFuzzer target: a Settings.ini of arbitrary bytes, read and written by the
// program's INI reader and writer.
//
// Input: the file's bytes, optionally followed by the line "--value--", then one
// byte that chooses the key to write (and another key to watch), then the value.
// Without that line the key and value follow from the input's size.
//
// What must hold: nothing crashes or hangs; every key of the program reads; a value
// reads back as it was written (cut to the read buffer of 256); a value holding a
// line break is refused, as it would add lines of its own to the file; the write
// changes no other key.
#include "config/IniFile.h"
#include "log/MorvaneError.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace {

struct Key {
    const char* section;
    const char* name;
};

// The keys the program reads and writes.
const Key keys[] = {{"Local", "LocalAET"},    {"Local", "LocalPort"},  {"Remote", "RemoteAET"},
                    {"Remote", "RemoteNode"}, {"Remote", "RemotePort"}, {"General", "DBServer"},
                    {"General", "Debug"},     {"General", "DBPassword"}};
constexpr int keyCount = static_cast<int>(std::size(keys));
constexpr int readBuffer = 256;
const QByteArray valueMarker = QByteArrayLiteral("\n--value--\n");
const QString missing = QStringLiteral("<fehlt>");

struct Input {
    QByteArray file;
    const Key* written = nullptr;
    const Key* watched = nullptr;
    QString value;
};

Input split(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    Input input;
    const qsizetype at = bytes.indexOf(valueMarker);
    unsigned selector = static_cast<unsigned>(size);
    if (at < 0) {
        input.file = bytes;
        input.value = QStringLiteral("WERT-%1").arg(size);
    } else {
        input.file = bytes.left(at);
        const QByteArray tail = bytes.mid(at + valueMarker.size());
        selector = tail.isEmpty() ? 0 : static_cast<unsigned char>(tail.front());
        input.value = QString::fromUtf8(tail.mid(1));
    }
    input.written = &keys[selector % keyCount];
    input.watched = &keys[(selector / keyCount) % keyCount];
    return input;
}

[[noreturn]] void fail(const char* what, const QString& detail) {
    std::fprintf(stderr, "ini_file_fuzz: %s: %s\n", what, detail.toUtf8().constData());
    std::abort();
}

QString read(const Key& key, const QString& path) {
    try {
        return morvane::readProfileString(QLatin1String(key.section), QLatin1String(key.name), missing, path, readBuffer);
    } catch (const morvane::MorvaneError& error) {
        fail("a plain file does not read", error.description());
    }
}

bool holdsLineBreak(const QString& value) { return value.contains(QLatin1Char('\r')) || value.contains(QLatin1Char('\n')); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // In memory where there is a tmpfs: every write syncs the file to disk.
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/ini_file_fuzz-XXXXXX")
                                                                        : QString());
    const QString path = dir.filePath(QStringLiteral("Settings.ini"));
    const Input input = split(data, size);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(input.file) != input.file.size())
        fail("cannot write the test file", path);
    file.close();

    for (const Key& key : keys)
        read(key, path);
    const QString watchedBefore = read(*input.watched, path);

    try {
        morvane::writeProfileString(QLatin1String(input.written->section), QLatin1String(input.written->name), input.value, path);
    } catch (const morvane::MorvaneError& error) {
        if (holdsLineBreak(input.value))
            return 0; // refused, as it must be
        fail("a write into a plain file failed", error.description());
    }
    if (holdsLineBreak(input.value))
        fail("a value with a line break was written", input.value);
    const QString readBack = read(*input.written, path);
    if (readBack != input.value.left(readBuffer - 1))
        fail("the value does not read back", QStringLiteral("%1/%2 wrote \"%3\", read \"%4\"")
                                                  .arg(QLatin1String(input.written->section), QLatin1String(input.written->name),
                                                       input.value, readBack));
    if (input.watched != input.written && read(*input.watched, path) != watchedBefore)
        fail("another key changed", QStringLiteral("%1/%2 was \"%3\", is \"%4\"")
                                        .arg(QLatin1String(input.watched->section), QLatin1String(input.watched->name),
                                             watchedBefore, read(*input.watched, path)));
    return 0;
}
