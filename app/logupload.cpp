/*
 * Stateless file and name helpers: each function takes its folder, names or time as arguments and
 * reports only through its return value, so the upload code can call them in any order. The two
 * name builders check every part with a whole-text regular expression and return an empty string
 * when a part is rejected; callers must test for that before they use the result.
 */
#include "logupload.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace LogUpload {

namespace {
// The whole text matches `pattern` (anchored at its very end: "$" would let a final line break pass).
bool matches(const char *pattern, const QString &text)
{
    // Every pattern used here needs at least one character, so an empty text never matches.
    return QRegularExpression(QRegularExpression::anchoredPattern(QLatin1String(pattern))).match(text).hasMatch();
}
} // namespace

bool moveCrashReport(const QString &report, const QString &logDir)
{
    QFile in(report);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QByteArray content = in.readAll();
    in.close();
    if (!QDir().mkpath(logDir))
        return false;
    QFile out(QDir(logDir).filePath(QStringLiteral("crash.log")));
    // A leftover copy with content gets a line break before the new report, so the two reports do
    // not run together.
    const bool hadCopy = out.exists() && out.size() > 0;
    if (!out.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    bool ok = true;
    if (hadCopy)
        ok = out.write("\n") == 1;
    ok = ok && out.write(content) == content.size();
    // The flush is evaluated first so it runs even after a failed write; ok stays false in that
    // case.
    ok = out.flush() && ok;
    out.close();
    if (!ok)
        return false;
    // If the report cannot be deleted, the result is false although crash.log already holds its
    // content.
    return QFile::remove(report);
}

QStringList removeOldRunLogs(const QString &logDir, int keep)
{
    QDir dir(logDir);
    QStringList names = dir.entryList({QStringLiteral("*.lgt")}, QDir::Files | QDir::Hidden, QDir::Name);
    QStringList removed;
    if (names.size() <= keep)
        return removed;
    names.sort();
    // Ascending name order puts the oldest logs first: with 12 logs and keep 10, the first 2 names
    // are deleted.
    for (int i = 0; i < names.size() - keep; ++i) {
        if (dir.remove(names.at(i)))
            removed << names.at(i);
    }
    return removed;
}

QString archiveName(const QString &hostId, const QDateTime &now)
{
    QString id = hostId;
    // For example "AA:BB:CC" becomes "AABBCC", and the result is "AABBCC_<yyyy-MM-dd-HH-mm>.zip".
    id.remove(QLatin1Char(':'));
    if (!matches("[A-Za-z0-9]+", id))
        return QString();
    return id + QLatin1Char('_') + now.toString(QStringLiteral("yyyy-MM-dd-HH-mm")) + QStringLiteral(".zip");
}

QString objectKey(const QString &revision, const QDate &today, const QString &tenant,
                  const QString &centre, const QString &archive)
{
    if (!matches("[A-Za-z0-9]+", tenant) || !matches("[A-Za-z0-9]+", centre))
        return QString();
    // The first character must be a letter or digit and '/' is not allowed, so neither part can
    // begin with a dot or add a path level.
    if (!matches("[A-Za-z0-9][A-Za-z0-9._-]*", revision) || !matches("[A-Za-z0-9][A-Za-z0-9._-]*", archive))
        return QString();
    return QStringLiteral("Ivra/test/log/") + revision + QLatin1Char('/') + today.toString(QStringLiteral("yyyy-MM-dd"))
        + QLatin1Char('/') + tenant + QLatin1Char('-') + centre + QLatin1Char('/') + archive;
}

QStringList clearUploadedLogs(const QString &logDir, const QString &timePoint)
{
    QDir dir(logDir);
    QStringList removed;
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo &entry : entries) {
        // baseName() stops at the first dot, so only the text before it is searched for timePoint.
        if (entry.baseName().contains(timePoint))
            continue;
        if (QFile::remove(entry.absoluteFilePath()))
            removed << entry.fileName();
    }
    return removed;
}

} // namespace LogUpload
