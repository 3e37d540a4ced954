#pragma once
// Shared by the upload page and upload row tests: a catalogue in a temporary working folder, rows
// written and read straight through SQL, a main window shell around the page (the account with the
// API and storage addresses, the red marker) and catalogue writes that fail on demand.

#include "account.h"
#include "mainapp.h"
#include "sql.h"
#include "tempworkdir.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace UploadTest {

// Opens "ivraupload.db" in the current working folder on the default connection.
inline bool openCatalogue()
{
    return Sql::initDb().type() == QSqlError::NoError;
}

// Closes the default connection, so that the next test opens the catalogue of its own folder.
inline void closeCatalogue()
{
    {
        QSqlDatabase db = QSqlDatabase::database(QSqlDatabase::defaultConnection, false);
        if (db.isValid())
            db.close();
    }
    QSqlDatabase::removeDatabase(QSqlDatabase::defaultConnection);
}

struct Row
{
    QString fileName = QStringLiteral("rec.mp4");
    QString path;
    int catalog = Sql::WAITCAT;
    QVariant status;    // NULL unless set
    QVariant doneDate;  // NULL unless set
    QString centre = QStringLiteral("TC-1");
    QString room = QStringLiteral("R-1");
    QString ossName = QStringLiteral("obj.mp4");
    QString ossPath = QStringLiteral("Ivra/test/TC-1/R-1");
    QString ossBaseUrl;
    qint64 sizeKB = 0;
    int duration = 10;
    qint64 start = 1765699200;
    qint64 end = 1765699210;
    QString md5 = QStringLiteral("0123456789abcdef0123456789abcdef");
};

// Inserts a row as the program would have left it; returns its id (-1 on failure).
inline int insertRow(const Row &r)
{
    QSqlQuery q;
    q.prepare(QStringLiteral(
        "insert into upload(filename,path,catalog,status,doneDate,testCenterGuid,testRoomGUID,ossFileName,"
        "ossFilePath,ossBaseUrl,filesize,resolution,duration,videoStartTime,videoEndtime,visualAngleID,md5sum,"
        "testSession,projectBatch) values(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"));
    const QVariantList values = {r.fileName, r.path, r.catalog, r.status, r.doneDate, r.centre, r.room,
                                 r.ossName, r.ossPath, r.ossBaseUrl, r.sizeKB, QStringLiteral("1280X720"),
                                 r.duration, r.start, r.end, QStringLiteral("1"), r.md5,
                                 QStringLiteral("S-1"), QStringLiteral("P-1")};
    for (const QVariant &v : values)
        q.addBindValue(v);
    if (!q.exec())
        return -1;
    return q.lastInsertId().toInt();
}

// One column of a row; an invalid QVariant when the row is gone.
inline QVariant column(int id, const QString &name)
{
    QSqlQuery q;
    q.prepare(QStringLiteral("select %1 from upload where id=?").arg(name));
    q.addBindValue(id);
    if (!q.exec() || !q.next())
        return QVariant();
    return q.value(0);
}

inline bool rowExists(int id)
{
    QSqlQuery q;
    q.prepare(QStringLiteral("select count(*) from upload where id=?"));
    q.addBindValue(id);
    return q.exec() && q.next() && q.value(0).toInt() == 1;
}

// From now on every update or delete of the table fails with the driver's error text "injected".
inline bool failWrites()
{
    QSqlQuery q;
    return q.exec(QStringLiteral("create trigger failu before update on upload begin select raise(abort, 'injected'); end"))
        && q.exec(QStringLiteral("create trigger faild before delete on upload begin select raise(abort, 'injected'); end"));
}

inline bool writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

// A file as a finished copy leaves it: its last write a minute ago (a file written in the last
// few seconds may still be growing, and the import waits for it).
inline bool settleFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadWrite)
        && f.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime);
}

inline bool writeSettledFile(const QString &path, const QByteArray &content)
{
    return writeFile(path, content) && settleFile(path);
}

// A real recording that plays 3 s (a small MP4 of the recorder's kind), padded to `size` bytes with
// a trailing "free" box full of `fill` (players skip it), so that tests get files of the size and
// fingerprint they need. Empty when the stored recording cannot be read.
inline QByteArray recording(int size = 0, char fill = '\0')
{
    QFile f(qEnvironmentVariable("QUORVEX_SOURCE_DIR") + QStringLiteral("/tests/upload/data/rec3s.mp4"));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    QByteArray content = f.readAll();
    if (size - content.size() >= 8) {
        const int pad = size - content.size();
        const char head[8] = {char(pad >> 24), char(pad >> 16), char(pad >> 8), char(pad), 'f', 'r', 'e', 'e'};
        content += QByteArray(head, 8) + QByteArray(pad - 8, fill);
    }
    return content;
}

// The row's catalogued size and fingerprint become those of `content`, as a stop would write them.
inline void describe(Row &r, const QByteArray &content)
{
    r.sizeKB = content.size() / 1024;
    r.md5 = QString::fromLatin1(QCryptographicHash::hash(content.left(2097152), QCryptographicHash::Md5).toHex());
}

// A main window shell as the page sees it: object name "MainApp", the account with its addresses and
// the red marker. The page is its child; deleting the shell deletes the page.
struct Shell
{
    MainApp *main = nullptr;
    Account *account = nullptr;
    QPushButton *red = nullptr;

    Shell(const QString &apiUrl, const QString &ossAddr)
    {
        main = new MainApp(nullptr);
        main->setObjectName(QStringLiteral("MainApp"));
        main->setCloseApproved(true);
        account = new Account(main);
        account->setTenantName(QStringLiteral("tenant"));
        account->setUrl(apiUrl);
        account->setOssAddr(ossAddr);
        main->setUserAcount(account);
        red = new QPushButton(main);
        red->setObjectName(QStringLiteral("btnRed"));
        red->hide();
    }
    ~Shell() { delete main; }
    Shell(const Shell &) = delete;
    Shell &operator=(const Shell &) = delete;
};

} // namespace UploadTest
