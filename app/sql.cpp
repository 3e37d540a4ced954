/*
 * Keeps the upload catalogue in the SQLite file ivraupload.db, one row per recording in the table
 * upload. initDb opens the default connection and creates the table when it is missing. Every
 * other Sql method fills in the caller's QSqlQuery through run, which prepares the text and binds
 * values positionally, so the caller reads result rows from that same query. A row starts in
 * catalog NONE from createRecord and moves to WAITCAT with its stop facts in updateOnStop;
 * modifyRecord sets any later catalog together with doneDate.
 */
#include "sql.h"

#include <QDebug>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

// A relative name: the database file lies in the working directory.
const char *const Sql::FileName = "ivraupload.db";

// The runs of blanks are part of the text the catalogue has always been created with.
const char *const Sql::CreateTable =
    "create table upload(id integer primary key AUTOINCREMENT, filename varchar,path varchar,"
    "                                 catalog integer, status integer,"
    "                                 progress integer,doneDate integer,testCenterGuid varchar,"
    " testRoomGUID varchar,ossFileName varchar, ossFilePath varchar,"
    "                                 ossBaseUrl varchar, filesize integer, resolution varchar,"
    " duration int, videoStartTime int, videoEndtime int,"
    "                                visualAngleID varchar, camHeightID varchar, md5sum varchar,"
    " testSession varchar, projectBatch varchar)";

namespace {

// Prepares `text`; on success binds `values` in order and executes. Returns the query's error.
QSqlError run(QSqlQuery &q, const char *text, const QVariantList &values)
{
    // A statement that fails to prepare is not executed. Values are bound in list order, so each
    // list must follow the ? placeholders of its text.
    if (!q.prepare(QString::fromLatin1(text)))
        return q.lastError();
    for (const QVariant &v : values)
        q.addBindValue(v);
    // exec's return value is not used: lastError, which is not valid on success, carries the
    // outcome to the caller.
    q.exec();
    return q.lastError();
}

} // namespace

QSqlError Sql::initDb()
{
    // A second call reuses the open connection: adding the default connection again would
    // remove the old one under every query still made on it.
    QSqlDatabase db = QSqlDatabase::contains() ? QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false)
                                               : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    // database(..., false) returns the connection without opening it, so both a new and a reused
    // connection pass this check; one already open is left as it is.
    if (!db.isOpen()) {
        db.setDatabaseName(QString::fromLatin1(FileName));
        if (!db.open())
            return db.lastError();
    }
    // The name test ignores case, so a table created as UPLOAD counts; an existing table is used
    // with whatever columns it has.
    if (db.tables(QSql::Tables).contains(QStringLiteral("upload"), Qt::CaseInsensitive))
        return QSqlError();
    QSqlQuery q(db);
    if (!q.exec(QString::fromLatin1(CreateTable)))
        return q.lastError();
    return QSqlError();
}

QSqlError Sql::createRecord(QSqlQuery &q, VideoCreateItem item)
{
    // Thirteen columns are set; progress, status, doneDate, filesize, duration, videoEndtime,
    // camHeightID and md5sum stay NULL until later updates.
    return run(q,
               "insert into upload(filename,path,catalog,testCenterGuid,testRoomGUID,ossFileName,ossFilePath,"
               "ossBaseUrl,resolution,videoStartTime,visualAngleID,testSession,projectBatch) "
               "values(?, ?, ?,?,?,?,?,?,?,?,?,?,?)",
               {item.fileName, item.filePath, int(NONE), item.testCenterGUid, item.testRoomGuid, item.ossName,
                item.ossPath, item.ossBaseUrl, item.resolution, qint64(item.startTime), item.visualAngleID,
                item.testSession, item.projectBatch});
}

QSqlError Sql::searchCatalog(QSqlQuery &q, int catalog, QString testCenterID)
{
    // Only the done catalog returns filesize, as a ninth column at index 8, and is ordered by
    // doneDate; other catalogs return eight columns in no set order.
    if (catalog == DONECAT)
        return run(q,
                   "select id,filename,path,progress,status,doneDate, ossFilePath, ossFileName,filesize "
                   "from upload where catalog=? and testCenterGuid=? order by doneDate",
                   {catalog, testCenterID});
    return run(q,
               "select id,filename,path,progress,status,doneDate, ossFilePath, ossFileName "
               "from upload where catalog=? and testCenterGuid=?",
               {catalog, testCenterID});
}

QSqlError Sql::searchRecord(QSqlQuery &q, QString fileName, QString path)
{
    // SQLite's built-in upper folds only ASCII letters, so names whose other letters differ in
    // case do not match.
    return run(q, "select id,filename,path from upload where upper(filename)=upper(?) and upper(path)=upper(?)",
               {fileName, path});
}

QSqlError Sql::searchRecord(QSqlQuery &q, int id)
{
    // Column indices for readers: filename 0, status 5, testCenterGuid 6, filesize 9, md5sum 16,
    // projectBatch 18.
    return run(q,
               "select filename,path,doneDate,ossFilePath, ossFileName,status,testCenterGuid,testRoomGUID,"
               "ossBaseUrl,filesize,resolution,duration,videoStartTime,videoEndtime,visualAngleID,camHeightID,"
               "md5sum,testSession,projectBatch from upload where id=(?)",
               {id});
}

QSqlError Sql::delRecord(QSqlQuery &q, int id)
{
    return run(q, "delete from upload where id=(?)", {id});
}

QSqlError Sql::modifyRecord(QSqlQuery &q, int id, int catValue, QString finishTime)
{
    // id is bound last because its placeholder comes last; doneDate takes the caller's text.
    return run(q, "update upload set catalog=?,doneDate=? where id=?", {catValue, finishTime, id});
}

QSqlError Sql::modifyUploadStatus(QSqlQuery &q, int id, Sql::Status sts)
{
    return run(q, "update upload set status=? where id=?", {int(sts), id});
}

QSqlError Sql::modifyOssUrl(QSqlQuery &q, int id, QString OssUrl)
{
    qDebug() << "-----modifyOssUrl---------" << OssUrl;
    return run(q, "update upload set ossBaseUrl=? where id=?", {OssUrl, id});
}

QSqlError Sql::updateOnStop(QSqlQuery &q, int id, VideoUpdateItem item)
{
    // Moves the row to WAITCAT and fills the columns createRecord left empty; fileSizeKB goes into
    // filesize, so that column holds kilobytes for rows stopped here.
    return run(q, "update upload set catalog=?,duration=?,videoEndtime=?,filesize=?,md5sum=? where id=?",
               {int(WAITCAT), item.duration, item.endTime, item.fileSizeKB, item.md5Sum, id});
}
