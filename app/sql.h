#pragma once

#include <QMetaType>
#include <QSqlError>
#include <QString>

class QSqlQuery;

// Facts of a new recording, handed to the catalogue when the recording starts.
struct VideoCreateItem
{
    QString testCenterGUid;
    QString testRoomGuid;
    QString fileName;
    QString filePath;
    QString ossName;
    QString ossPath;
    QString ossBaseUrl;
    QString resolution;
    qint64 startTime = 0; // seconds since 1970
    QString visualAngleID;
    QString testSession;
    QString projectBatch;
    QString scheduleSessionKey; // travels with the record, not stored
};

// Facts added to a recording's row when the recording ends.
struct VideoUpdateItem
{
    int fileSizeKB = 0;
    int duration = 0; // seconds
    int endTime = 0;  // seconds since 1970
    QString md5Sum;
};

Q_DECLARE_METATYPE(VideoUpdateItem)

// The local recording catalogue "ivraupload.db" (table "upload") on Qt's default connection.
// One static function per statement; values are always bound, never joined into the text. Each
// statement function prepares its text on the caller's query, binds, executes and returns the
// query's error (type NoError on success); a failed preparation is returned as it is, with nothing
// bound or executed. Selects leave their rows in the caller's query. GUI thread only.
class Sql
{
public:
    enum Status { IDLE = 0, UPLOADING = 1, FINISH = 2, ERR = 3 };
    enum Catalog { NONE = -1, WAITCAT = 0, UPCAT = 1, DONECAT = 2 };

    static const char *const FileName;    // "ivraupload.db"
    static const char *const CreateTable; // the CREATE TABLE statement of "upload"

    // Opens "ivraupload.db" in the working directory on the default connection (reusing the
    // connection when it is already open) and creates the table when no table named "upload" in
    // any letter case exists. An existing table is never altered.
    static QSqlError initDb();

    static QSqlError createRecord(QSqlQuery &q, VideoCreateItem item);
    // DONECAT: nine columns ordered by doneDate; any other catalog: eight columns, no order.
    static QSqlError searchCatalog(QSqlQuery &q, int catalog, QString testCenterID);
    // Name and folder compared without regard to (ASCII) letter case.
    static QSqlError searchRecord(QSqlQuery &q, QString fileName, QString path);
    static QSqlError searchRecord(QSqlQuery &q, int id);
    static QSqlError delRecord(QSqlQuery &q, int id);
    static QSqlError modifyRecord(QSqlQuery &q, int id, int catValue, QString finishTime);
    static QSqlError modifyUploadStatus(QSqlQuery &q, int id, Sql::Status sts);
    static QSqlError modifyOssUrl(QSqlQuery &q, int id, QString OssUrl);
    // Always sets catalog to WAITCAT.
    static QSqlError updateOnStop(QSqlQuery &q, int id, VideoUpdateItem item);
};
