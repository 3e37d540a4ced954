#include "recordcheck.h"

#include "recorditem.h"
#include "sql.h"

#include <QDebug>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

namespace RecordCheck {

Verdict judge(const QString &url, const Known &known)
{
    const QFileInfo info(url);
    if (!info.exists())
        return Verdict::Missing;
    auto damaged = [&url](const char *why) {
        qWarning() << "recording" << url << "is damaged:" << why;
        return Verdict::Damaged;
    };
    if (!info.isFile())
        return damaged("not a regular file");
    // A recording whose facts were taken as unreadable or as lasting no time plays nothing.
    if (!known.duration.isNull() && known.duration.toLongLong() <= 0)
        return damaged("catalogued without a playing time");

    RecordItem item(info.fileName(), info.path(), QString());
    const qint64 size = item.calFileSize();
    if (size < 0)
        return Verdict::Missing;
    if (!known.sizeKB.isNull() && known.sizeKB.toLongLong() != size / 1024)
        return damaged("its size differs from the catalogue's");
    if (item.calFileDuration() <= 0)
        return damaged("it does not open as a recording that plays");
    if (!known.md5.isEmpty()) {
        QString path = item.url;
        QString md5;
        CheckFuncArgs args;
        args.url = &path;
        args.md5Sum = &md5;
        calMd5sum(&args);
        if (md5.compare(known.md5, Qt::CaseInsensitive) != 0)
            return damaged("its fingerprint differs from the catalogue's");
    }
    return Verdict::Usable;
}

Verdict judgeRow(int id)
{
    QSqlQuery q;
    if (Sql::searchRecord(q, id).type() != QSqlError::NoError || !q.next())
        return Verdict::Usable;
    auto value = [&q](const char *column) { return q.value(QString::fromLatin1(column)); };
    Known known;
    known.sizeKB = value("filesize");
    known.duration = value("duration");
    known.md5 = value("md5sum").toString();
    const QString url = value("path").toString() + QLatin1Char('/') + value("filename").toString();
    return judge(url, known);
}

} // namespace RecordCheck
