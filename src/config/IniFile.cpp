#include "config/IniFile.h"
#include "log/MorvaneError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <optional>

namespace morvane {
namespace {

struct Line {
    qsizetype begin;   // first byte of the line
    qsizetype end;     // first byte of its line ending (or of the next line when it has none)
    qsizetype next;    // first byte of the next line
};

Line lineAt(const QByteArray& text, qsizetype begin) {
    qsizetype end = text.indexOf('\n', begin);
    if (end < 0) {
        // A carriage return at the very end is the last line's ending too, so that a
        // line feed added after it later does not change the line's value.
        end = text.size();
        if (end > begin && text.at(end - 1) == '\r')
            --end;
        return {begin, end, text.size()};
    }
    const qsizetype next = end + 1;
    if (end > begin && text.at(end - 1) == '\r')
        --end;
    return {begin, end, next};
}

QString lineText(const QByteArray& text, const Line& line) {
    return QString::fromUtf8(text.constData() + line.begin, line.end - line.begin);
}

std::optional<QString> sectionName(const QString& line) {
    const QString trimmed = line.trimmed();
    if (trimmed.size() < 2 || !trimmed.startsWith(QLatin1Char('[')))
        return std::nullopt;
    const qsizetype close = trimmed.indexOf(QLatin1Char(']'));
    if (close < 0)
        return std::nullopt;
    return trimmed.mid(1, close - 1).trimmed();
}

// The key of a "key=value" line and where its value starts, if the line is one.
std::optional<std::pair<QString, qsizetype>> keyOf(const QString& line) {
    const QString trimmed = line.trimmed();
    if (trimmed.startsWith(QLatin1Char(';')))
        return std::nullopt;
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    if (equals <= 0)
        return std::nullopt;
    return std::make_pair(line.left(equals).trimmed(), equals + 1);
}

bool sameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// Where a key stands in the file, or where the section ends when the key is missing.
struct Location {
    std::optional<Line> keyLine;
    std::optional<Line> lastLineOfSection; // the section header or its last key line
    QString value;
};

Location locate(const QByteArray& text, const QString& section, const QString& key) {
    Location found;
    bool inSection = false;
    for (qsizetype pos = 0; pos < text.size();) {
        const Line line = lineAt(text, pos);
        pos = line.next;
        const QString content = lineText(text, line);
        if (const auto name = sectionName(content)) {
            if (inSection)
                break; // the wanted section has ended
            inSection = sameName(*name, section);
            if (inSection)
                found.lastLineOfSection = line;
            continue;
        }
        if (!inSection)
            continue;
        const auto keyValue = keyOf(content);
        if (!keyValue)
            continue;
        found.lastLineOfSection = line;
        if (sameName(keyValue->first, key)) {
            found.keyLine = line;
            found.value = content.mid(keyValue->second);
            break;
        }
    }
    return found;
}

QByteArray lineEndingOf(const QByteArray& text) {
    const qsizetype lf = text.indexOf('\n');
    if (lf > 0 && text.at(lf - 1) == '\r')
        return QByteArrayLiteral("\r\n");
    if (lf >= 0)
        return QByteArrayLiteral("\n");
    return QByteArrayLiteral("\r\n");
}

QByteArray readWhole(const QString& fileName) {
    QFile file(fileName);
    if (!file.exists())
        return {};
    // Opening a named pipe or a device would wait for a writer or never end.
    if (!QFileInfo(fileName).isFile())
        throw MorvaneError(ErrorNumber::FileAccess,
                           QStringLiteral("\"%1\" ist keine Datei und kann nicht als Einstellungsdatei gelesen werden.")
                               .arg(QDir::toNativeSeparators(fileName)));
    if (!file.open(QIODevice::ReadOnly))
        throw MorvaneError(ErrorNumber::FileAccess, QStringLiteral("Die Datei \"%1\" kann nicht gelesen werden: %2")
                                                        .arg(QDir::toNativeSeparators(fileName), file.errorString()));
    return file.readAll();
}

// Ends the file's last line, if it is open, before anything is appended; a carriage
// return already there only needs its line feed.
void endLastLine(QByteArray& text, const QByteArray& newline) {
    if (text.isEmpty() || text.endsWith('\n'))
        return;
    text.append(text.endsWith('\r') ? QByteArrayLiteral("\n") : newline);
}

QByteArray withKeySet(QByteArray text, const QString& section, const QString& key, const QString& value) {
    const QByteArray newline = lineEndingOf(text);
    const QByteArray keyLine = (key + QLatin1Char('=') + value).toUtf8();
    const Location where = locate(text, section, key);
    if (where.keyLine) {
        text.replace(where.keyLine->begin, where.keyLine->end - where.keyLine->begin, keyLine);
        return text;
    }
    if (where.lastLineOfSection) {
        const Line after = *where.lastLineOfSection;
        if (after.next == text.size() && !text.endsWith('\n')) { // the file's last line, still open
            endLastLine(text, newline);
            text.append(keyLine);
        } else {
            text.insert(after.next, keyLine + newline);
        }
        return text;
    }
    endLastLine(text, newline);
    text.append('[' + section.toUtf8() + ']' + newline + keyLine + newline);
    return text;
}

[[noreturn]] void throwWriteFailure(const QString& fileName, const QString& reason) {
    throw MorvaneError(ErrorNumber::FileAccess, QStringLiteral("Die Datei \"%1\" kann nicht geschrieben werden: %2")
                                                    .arg(QDir::toNativeSeparators(fileName), reason));
}

} // namespace

QString readProfileString(const QString& section, const QString& key, const QString& defaultValue,
                          const QString& fileName, int size) {
    const QByteArray text = readWhole(fileName);
    const Location where = locate(text, section, key);
    const QString value = where.keyLine ? where.value : defaultValue;
    return value.left(qMax(0, size - 1));
}

void writeProfileString(const QString& section, const QString& key, const QString& value, const QString& fileName) {
    // A line break would start lines of its own: further keys or sections that the
    // settings dialog never offered (the database password among them).
    for (const QString* text : {&section, &key, &value})
        if (text->contains(QLatin1Char('\n')) || text->contains(QLatin1Char('\r')))
            throw MorvaneError(ErrorNumber::InvalidArgument,
                               QStringLiteral("Der Wert für %1 in [%2] enthält einen Zeilenumbruch und wird nicht in \"%3\" gespeichert.")
                                   .arg(key.simplified(), section.simplified(), QDir::toNativeSeparators(fileName)));
    const bool existed = QFileInfo::exists(fileName);
    const QByteArray text = withKeySet(readWhole(fileName), section, key, value);
    QSaveFile file(fileName);
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly))
        throwWriteFailure(fileName, file.errorString());
    if (!existed) // the file holds the database password: nobody else may read it
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // QSaveFile renames its file into place even when flushing its buffer failed (a
    // full disk); the flush is checked first, so a failed write keeps the old file.
    if (file.write(text) != text.size() || !file.flush() || !file.commit())
        throwWriteFailure(fileName, file.errorString());
}

} // namespace morvane
