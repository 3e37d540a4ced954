#pragma once

#include "recordcheck.h"
#include "recorditem.h"
#include "rtrestrecord.h"
#include "sql.h"

#include <QElapsedTimer>
#include <QFrame>
#include <QString>

#include <functional>

class OssUpload;
class QSqlError;
class Ui_UploadingItem;

// One row of the upload page's uploading list and the controller of its transfer: it starts and
// pauses the recording's OssUpload thread, keeps the program-wide limit of simultaneous transfers
// (rows beyond it queue), shows progress and speed, marks the catalogue row as stored, posts the
// video record ("Video/Save") once the object is stored, and reports one result to the page:
// 1 stored and accepted, 0 failed or refused, 2 paused.
//
// GUI thread only; the transfer's progress and result arrive queued from its thread.
class UploadingItem : public QFrame
{
    Q_OBJECT
public:
    enum State { IDLE = 0, UPLOAD = 1, PENDINGUPLOADING = 2 };
    Q_ENUM(State)

    // Rows holding a transfer slot, across every page of the process.
    static int uploadingCount;

    UploadingItem(int id, QString fName, QString fPath, QString dName, int progress, Sql::Status sts,
                  QString ikey, QString itoken, QString apiurl, QWidget *parent, QString dest);
    ~UploadingItem() override;

    // Judges the file (off the window's thread: its fragments must hold the length its header
    // states), then takes a transfer slot and starts (or, for a stored file, posts the record), or
    // queues. A damaged file is refused (result 0).
    void startUpload();
    // The next start is one the operator did not ask for (the rows restarted at sign-in): a
    // damaged file found by it is marked in the row and reported by damagedQuietly() instead of a
    // message box of its own. Once that start has ended (any result), the operator's starts of
    // a row known damaged are refused with the message, each time.
    void setQuietRefusal(bool quiet) { quietRefusal = quiet; }
    // The file is being judged: before a start, or, once sent, before its record is posted.
    bool isChecking() const { return judging != NotJudging; }
    // Once a second (main window): the speed label from the bytes confirmed since the last tick.
    void updateSpeed();

    int getSqlid() const { return sqlid; }
    // The file was found damaged at a start: it is neither sent nor reported to the server.
    bool isDamaged() const { return damaged; }
    void setAlternateBackcolor(bool odd);

    bool getSQLItem(int id, RtRESTRecord::RecordInfo &info);
    bool modifyUploadStatus(int id, Sql::Status sts);
    bool getSqlOssUrl(int id, QString &url);
    bool modifyOssUrl(int id, QString url);
    // A failed catalogue statement: logged, and shown with the driver's text.
    void showError(const QSqlError &err);

    // Where the limit of simultaneous transfers comes from. The default asks the settings page
    // ("frmSetting" in the row's top-level window) at every start; tests install their own.
    using LimitSource = std::function<int()>;
    static void setMaximUploadSource(LimitSource source);

    Ui_UploadingItem *ui = nullptr;
    State state = IDLE;

signals:
    void result(int res);
    // Emitted before result(0) when a quiet start found the file damaged.
    void damagedQuietly();

public slots:
    void on_btnCtrl_clicked();
    void onRecProgress(int ipercent, qlonglong cosummed_bytes);
    void onRecResult(int res);
    void handleRESTResult(int res);

private:
    friend class TestUploadingItem;

    bool checkOssChange();
    // Posts the video record of a sent file (unless the server has it already).
    void postRecord();
    // Shows the row as damaged, tells the operator (or the page, when quiet) and reports result 0.
    void showDamaged();
    void onContentsJudged(RecordCheck::Verdict verdict);
    // The start once the file was found sound (`contentsJudged`: walked just now).
    void startJudged(bool contentsJudged);
    // The object is stored: the catalogue says so, and the record is posted once the file was
    // judged (`contentsJudged`: walked just now, not again).
    void stored(bool contentsJudged);
    int maximUpload() const;
    void takeSlot();
    void releaseSlot();

    OssUpload *ossUpload = nullptr;
    Sql::Status status = Sql::IDLE;
    QString fileName, filePath;
    QString destPath, destName;
    int percent = 0;
    int sqlid = -1;
    RecordItem reItem;
    qint64 uploaded_bytes = 0;
    qint64 last_uploaded_bytes = 0;
    QElapsedTimer timerUpload;
    QString confRestUrl;
    RtRESTRecord *restRecord = nullptr;
    QString key, token;
    QString baseStyle;
    bool holdsSlot = false; // this row is counted in uploadingCount
    // The server accepted this row's video record; a later start (the page could not move the
    // row) reports success again without a second post.
    bool recordAccepted = false;
    bool damaged = false;
    bool quietRefusal = false;
    // The file judged on a thread of its own: before a start, or once sent before its record is
    // posted.
    enum Judging { NotJudging, BeforeStart, BeforePost } judging = NotJudging;
    // Milliseconds since the previous speed tick (tests replace it).
    std::function<qint64()> elapsedMs;
};
