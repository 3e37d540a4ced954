// The recording catalogue on a real SQLite file: the schema, every statement's effect on the
// columns, the list queries, values taken literally, and the errors reported.

#include "sql.h"
#include "tempworkdir.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>

namespace {

// Every field is fixed except the file name and the centre, so tests can check stored columns
// against known values.
VideoCreateItem item(const QString &name, const QString &centre = QStringLiteral("C-1"))
{
    VideoCreateItem v;
    v.testCenterGUid = centre;
    v.testRoomGuid = QStringLiteral("R-1");
    v.fileName = name;
    v.filePath = QStringLiteral("/rec/folder");
    v.ossName = name;
    v.ossPath = QStringLiteral("Ivra/test/C-1/R-1");
    v.ossBaseUrl = QStringLiteral("https://bucket.oss.example.invalid/");
    v.resolution = QStringLiteral("1280X720");
    v.startTime = 5000000000LL; // beyond 32 bits
    v.visualAngleID = QStringLiteral("1");
    v.testSession = QStringLiteral("S-1");
    v.projectBatch = QStringLiteral("P-1");
    v.scheduleSessionKey = QStringLiteral("not stored");
    return v;
}

// Returns -1 when the insert fails. Otherwise it returns the new row's id, read from the query
// that performed the insert.
int create(const VideoCreateItem &v)
{
    QSqlQuery q;
    const QSqlError e = Sql::createRecord(q, v);
    if (e.type() != QSqlError::NoError)
        return -1;
    return q.lastInsertId().toInt();
}

// One column of one row, with its stored SQLite type.
QPair<QString, QVariant> column(int id, const QString &name)
{
    QSqlQuery q;
    q.prepare(QStringLiteral("select typeof(%1), %1 from upload where id=?").arg(name));
    q.addBindValue(id);
    if (!q.exec() || !q.next())
        return {};
    return {q.value(0).toString(), q.value(1)};
}

// The inner scope lets the handle go before removeDatabase is called; Qt warns when a connection
// is removed while a handle to it still exists. Passing false to database() avoids reopening the
// connection.
void closeDb()
{
    {
        QSqlDatabase db = QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false);
        db.close();
    }
    QSqlDatabase::removeDatabase(QLatin1String(QSqlDatabase::defaultConnection));
}

} // namespace

class TstSql : public QObject
{
    Q_OBJECT
private slots:
    // Runs after each test function, so the next test's initDb finds no default connection and
    // uses its own temporary directory.
    void cleanup() { closeDb(); }
    void createsSchemaOnce();
    void existingTableInOtherCase();
    void createRecordColumns();
    void lifecycle_data();
    void lifecycle();
    void listQueries();
    void searchByName_data();
    void searchByName();
    void searchById();
    void deleteAndOssUrl();
    void errorsReported();
    void unwritableFolder();
};

void TstSql::createsSchemaOnce()
{
    TempWorkDir dir;
    QCOMPARE(Sql::initDb().type(), QSqlError::NoError);
    QVERIFY(dir.exists(QStringLiteral("ivraupload.db")));
    const int id = create(item(QStringLiteral("a.mp4")));
    QVERIFY(id > 0);
    // A second call keeps the connection and the rows; queries made before still work.
    QSqlQuery before;
    QCOMPARE(Sql::initDb().type(), QSqlError::NoError);
    // The query object was made before the second initDb. It still runs, which shows that the
    // connection was kept.
    QCOMPARE(Sql::searchRecord(before, id).type(), QSqlError::NoError);
    QVERIFY(before.next());
    QCOMPARE(before.value(0).toString(), QStringLiteral("a.mp4"));
    // The table has the 22 columns of the catalogue format.
    QCOMPARE(QSqlDatabase::database().record(QStringLiteral("upload")).count(), 22);
}

void TstSql::existingTableInOtherCase()
{
    TempWorkDir dir;
    {
        // A separate named connection builds the old table, so the default connection is not yet
        // in use when initDb runs.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("prep"));
        db.setDatabaseName(dir.filePath(QStringLiteral("ivraupload.db")));
        QVERIFY(db.open());
        QSqlQuery q(db);
        // SQLite matches table names regardless of letter case. initDb must therefore treat UPLOAD
        // as the existing upload table and leave its two columns alone.
        QVERIFY(q.exec(QStringLiteral("create table UPLOAD(id integer primary key, filename varchar)")));
        QVERIFY(q.exec(QStringLiteral("insert into UPLOAD(filename) values('kept.mp4')")));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("prep"));
    QCOMPARE(Sql::initDb().type(), QSqlError::NoError);
    QSqlQuery q;
    QVERIFY(q.exec(QStringLiteral("select filename from upload")));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toString(), QStringLiteral("kept.mp4"));
    QCOMPARE(QSqlDatabase::database().record(QStringLiteral("upload")).count(), 2); // not altered
}

void TstSql::createRecordColumns()
{
    TempWorkDir dir;
    QCOMPARE(Sql::initDb().type(), QSqlError::NoError);
    const int id = create(item(QStringLiteral("a.mp4")));
    QVERIFY(id > 0);
    // A new row starts in catalogue -1, stored as an integer, not as text.
    QCOMPARE(column(id, QStringLiteral("catalog")), qMakePair(QStringLiteral("integer"), QVariant(-1)));
    QCOMPARE(column(id, QStringLiteral("videoStartTime")).second.toLongLong(), 5000000000LL);
    QCOMPARE(column(id, QStringLiteral("filename")).second.toString(), QStringLiteral("a.mp4"));
    QCOMPARE(column(id, QStringLiteral("path")).second.toString(), QStringLiteral("/rec/folder"));
    QCOMPARE(column(id, QStringLiteral("ossFilePath")).second.toString(), QStringLiteral("Ivra/test/C-1/R-1"));
    QCOMPARE(column(id, QStringLiteral("projectBatch")).second.toString(), QStringLiteral("P-1"));
    // Columns that only later statements fill must be null, not empty text or 0.
    for (const char *name : {"status", "progress", "doneDate", "filesize", "duration", "videoEndtime", "camHeightID", "md5sum"})
        QCOMPARE(column(id, QLatin1String(name)).first, QStringLiteral("null"));
    // Ids are consecutive, so the next insert gets id + 1.
    QCOMPARE(create(item(QStringLiteral("b.mp4"))), id + 1);
}

// updateOnStop must move the row to WAITCAT whether it was still recording (NONE) or already
// marked done.
void TstSql::lifecycle_data()
{
    QTest::addColumn<int>("startCatalog");
    QTest::newRow("recording ended") << int(Sql::NONE);
    QTest::newRow("stop on a finished row still waits") << int(Sql::DONECAT);
}

void TstSql::lifecycle()
{
    QFETCH(int, startCatalog);
    TempWorkDir dir;
    QCOMPARE(Sql::initDb().type(), QSqlError::NoError);
    const int id = create(item(QStringLiteral("a.mp4")));
    QSqlQuery q;
    QCOMPARE(Sql::modifyRecord(q, id, startCatalog, QString()).type(), QSqlError::NoError);

    VideoUpdateItem u;
    u.fileSizeKB = 2048;
    u.duration = 3600;
    u.endTime = 1700003600;
    u.md5Sum = QStringLiteral("0123456789abcdef0123456789abcdef");
    QCOMPARE(Sql::updateOnStop(q, id, u).type(), QSqlError::NoError);
    QCOMPARE(column(id, QStringLiteral("catalog")).second.toInt(), int(Sql::WAITCAT));
    QCOMPARE(column(id, QStringLiteral("filesize")).second.toInt(), 2048);
    QCOMPARE(column(id, QStringLiteral("duration")).second.toInt(), 3600);
    QCOMPARE(column(id, QStringLiteral("videoEndtime")).second.toInt(), 1700003600);
    QCOMPARE(column(id, QStringLiteral("md5sum")).second.toString(), u.md5Sum);

    // An empty done date is stored as empty text, not as null.
    QCOMPARE(Sql::modifyRecord(q, id, Sql::UPCAT, QStringLiteral("")).type(), QSqlError::NoError);
    QCOMPARE(column(id, QStringLiteral("catalog")).second.toInt(), int(Sql::UPCAT));
    QCOMPARE(column(id, QStringLiteral("doneDate")), qMakePair(QStringLiteral("text"), QVariant(QString())));
    // The status column changes independently of the catalogue.
    QCOMPARE(Sql::modifyUploadStatus(q, id, Sql::ERR).type(), QSqlError::NoError);
    QCOMPARE(column(id, QStringLiteral("status")).second.toInt(), int(Sql::ERR));
    QCOMPARE(Sql::modifyRecord(q, id, Sql::DONECAT, QStringLiteral("2024-05-01 10:00:00")).type(), QSqlError::NoError);
    QCOMPARE(column(id, QStringLiteral("doneDate")),
             qMakePair(QStringLiteral("text"), QVariant(QStringLiteral("2024-05-01 10:00:00"))));
}

// The done rows are created out of date order, so the result order shows sorting by doneDate:
// done1, done2, done0 rather than by id.
void TstSql::listQueries()
{
    TempWorkDir dir;
    QCOMPARE(Sql::initDb().type(), QSqlError::NoError);
    QSqlQuery q;
    const QStringList dates{QStringLiteral("2024-05-03 08:00:00"), QStringLiteral("2024-05-01 08:00:00"),
                            QStringLiteral("2024-05-02 08:00:00")};
    for (int i = 0; i < 3; ++i) {
        const int id = create(item(QStringLiteral("done%1.mp4").arg(i)));
        QCOMPARE(Sql::modifyRecord(q, id, Sql::DONECAT, dates.at(i)).type(), QSqlError::NoError);
    }
    const int waiting = create(item(QStringLiteral("wait.mp4")));
    // Default update values still move the row to WAITCAT.
    QCOMPARE(Sql::updateOnStop(q, waiting, VideoUpdateItem{}).type(), QSqlError::NoError);
    // The row of the other centre stays in NONE, so it appears in no list.
    create(item(QStringLiteral("other-centre.mp4"), QStringLiteral("C-2")));

    QSqlQuery done;
    QCOMPARE(Sql::searchCatalog(done, Sql::DONECAT, QStringLiteral("C-1")).type(), QSqlError::NoError);
    // The done list returns 9 columns and the waiting list 8, with the file name at index 1 and
    // the id at index 0.
    QCOMPARE(done.record().count(), 9);
    QStringList order;
    while (done.next())
        order << done.value(1).toString();
    QCOMPARE(order, QStringList({"done1.mp4", "done2.mp4", "done0.mp4"}));

    QSqlQuery wait;
    QCOMPARE(Sql::searchCatalog(wait, Sql::WAITCAT, QStringLiteral("C-1")).type(), QSqlError::NoError);
    QCOMPARE(wait.record().count(), 8);
    QVERIFY(wait.next());
    QCOMPARE(wait.value(0).toInt(), waiting);
    QVERIFY(!wait.next());

    // A recording in progress (NONE) is in no list.
    QSqlQuery none;
    QCOMPARE(Sql::searchCatalog(none, Sql::UPCAT, QStringLiteral("C-2")).type(), QSqlError::NoError);
    QVERIFY(!none.next());
}

// The name and the path are compared regardless of letter case. Quotes, % and _ are matched
// literally, and backslashes do not match forward slashes.
void TstSql::searchByName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("found");
    QTest::newRow("same") << "Exam_01.mp4" << "/rec/Folder" << true;
    QTest::newRow("letter case differs") << "EXAM_01.MP4" << "/REC/folder" << true;
    QTest::newRow("other name") << "Exam_02.mp4" << "/rec/Folder" << false;
    QTest::newRow("quote injection taken literally") << "x' or '1'='1" << "/rec/Folder" << false;
    QTest::newRow("wildcards taken literally") << "%" << "_" << false;
    QTest::newRow("backslash path") << "Exam_01.mp4" << "\\rec\\Folder" << false;
}

void TstSql::searchByName()
{
    QFETCH(QString, name);
    QFETCH(QString, path);
    QFETCH(bool, found);
    TempWorkDir dir;
    QCOMPARE(Sql::initDb().type(), QSqlError::NoError);
    VideoCreateItem v = item(QStringLiteral("Exam_01.mp4"));
    v.filePath = QStringLiteral("/rec/Folder");
    const int id = create(v);
    QSqlQuery q;
    QCOMPARE(Sql::searchRecord(q, name, path).type(), QSqlError::NoError);
    QCOMPARE(q.next(), found);
    if (found)
        QCOMPARE(q.value(0).toInt(), id);
    // Nothing was changed by the odd values.
    QCOMPARE(column(id, QStringLiteral("filename")).second.toString(), QStringLiteral("Exam_01.mp4"));
}

// The columns are read by position, so changing the order of the select list breaks the indexes
// checked here (0, 6, 8, 12, 15, 18).
void TstSql::searchById()
{
    TempWorkDir dir;
    QCOMPARE(Sql::initDb().type(), QSqlError::NoError);
    const int id = create(item(QStringLiteral("a.mp4")));
    QSqlQuery q;
    QCOMPARE(Sql::searchRecord(q, id).type(), QSqlError::NoError);
    QVERIFY(q.next());
    QCOMPARE(q.record().count(), 19);
    QCOMPARE(q.value(0).toString(), QStringLiteral("a.mp4"));
    QCOMPARE(q.value(6).toString(), QStringLiteral("C-1"));
    QCOMPARE(q.value(8).toString(), QStringLiteral("https://bucket.oss.example.invalid/"));
    QCOMPARE(q.value(12).toLongLong(), 5000000000LL);
    QVERIFY(q.value(15).isNull()); // camHeightID
    QCOMPARE(q.value(18).toString(), QStringLiteral("P-1"));
}

// Only row a is changed and then deleted; row b must keep its file name.
void TstSql::deleteAndOssUrl()
{
    TempWorkDir dir;
    QCOMPARE(Sql::initDb().type(), QSqlError::NoError);
    const int a = create(item(QStringLiteral("a.mp4")));
    const int b = create(item(QStringLiteral("b.mp4")));
    QSqlQuery q;
    QCOMPARE(Sql::modifyOssUrl(q, a, QStringLiteral("https://other.example.invalid/")).type(), QSqlError::NoError);
    QCOMPARE(column(a, QStringLiteral("ossBaseUrl")).second.toString(), QStringLiteral("https://other.example.invalid/"));
    QCOMPARE(Sql::delRecord(q, a).type(), QSqlError::NoError);
    QSqlQuery check;
    QCOMPARE(Sql::searchRecord(check, a).type(), QSqlError::NoError);
    QVERIFY(!check.next());
    QCOMPARE(column(b, QStringLiteral("filename")).second.toString(), QStringLiteral("b.mp4"));
}

void TstSql::errorsReported()
{
    TempWorkDir dir;
    QCOMPARE(Sql::initDb().type(), QSqlError::NoError);
    const int id = create(item(QStringLiteral("a.mp4")));
    QSqlQuery drop;
    // Once the table is renamed, every statement on upload fails, which shows that each error is
    // returned.
    QVERIFY(drop.exec(QStringLiteral("alter table upload rename to upload_old")));
    QSqlQuery q;
    QVERIFY(Sql::modifyRecord(q, id, Sql::DONECAT, QStringLiteral("x")).type() != QSqlError::NoError);
    QVERIFY(Sql::searchCatalog(q, Sql::WAITCAT, QStringLiteral("C-1")).type() != QSqlError::NoError);
    QVERIFY(Sql::createRecord(q, item(QStringLiteral("b.mp4"))).type() != QSqlError::NoError);
    // Nothing ran: the row is as it was.
    QSqlQuery old;
    // catalog is still NONE and the count is 1: the failed update and insert changed nothing.
    QVERIFY(old.exec(QStringLiteral("select catalog, count(*) from upload_old")));
    QVERIFY(old.next());
    QCOMPARE(old.value(0).toInt(), int(Sql::NONE));
    QCOMPARE(old.value(1).toInt(), 1);
}

void TstSql::unwritableFolder()
{
    TempWorkDir dir;
    // The database name is taken by a folder: it cannot be opened.
    QVERIFY(dir.mkdir(QStringLiteral("ivraupload.db")));
    QVERIFY(Sql::initDb().type() != QSqlError::NoError);
}

// The test runs with a core application and no GUI.
QTEST_GUILESS_MAIN(TstSql)
#include "tst_sql.moc"
