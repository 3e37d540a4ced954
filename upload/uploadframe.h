#pragma once

#include "recordcheck.h"
#include "recorditem.h"
#include "sql.h"

#include <QFrame>
#include <QList>
#include <QMutex>
#include <QString>

#include <functional>
#include <initializer_list>

class QLayout;

class FinishItem;
class IvraRESTClient;
class QLabel;
class QMovie;
class RowClickGuard;
class QSqlError;
class QTimer;
class UploadingItem;
class WaitingItem;

namespace Ui {
class UploadFrame;
}

// The upload page ("frmUpload"): the signed-in centre's recordings in three lists kept over the
// catalogue (waiting, uploading, finished). It moves a recording between the lists as the operator
// acts and as transfers report, and keeps the catalogue's `catalog` and `doneDate` in step: a list
// move happens only once its catalogue write has succeeded. It also creates the catalogue row of a
// new recording and completes it when the recording ends. GUI thread only.
class UploadFrame : public QFrame
{
    Q_OBJECT
public:
    enum ModeType { WAITUPLOAD = 0, UPLOADING = 1, FINISHUPLOAD = 2 };

    // Cleared the first time the finished page opens: the 90-day purge runs once per program run.
    static bool firstFinishUploadPagFlag;

    explicit UploadFrame(QWidget *parent = nullptr);
    ~UploadFrame() override;

    void setIvraRestClinet(IvraRESTClient *value) { ivraRestClinet = value; }
    // Signed in only: opens the catalogue, chooses the storage profile, loads the three lists.
    void init(QString id);

    // A catalogue row (catalog NONE) for a new recording; its id, or -1 after the error dialog.
    int createItemIntoSQL(VideoCreateItem item);
    // False (after a dialog) when the file is already catalogued or the catalogue fails.
    bool checkSQLUniq(QString fileName, QString path);
    QList<UploadingItem *> getListUploadingItems() const { return listUploadingItems; }
    // A failed catalogue statement: logged, and shown with the driver's text.
    void showError(const QSqlError &err);

signals:
    void sigImported();

public slots:
    void onChangePage();
    void onUploadResult(int result);
    void on_btnVideoImport_clicked();
    void onWaitUploadClicked();
    void onWaitDelClicked();
    void onUploadCancelCicked();
    void onFinishRecord(int uuid, VideoUpdateItem item);
    void on_cbWaitSelectAll_clicked();
    void on_cbUploadSelectAll_clicked();
    void on_btnWaitUploadAll_clicked();
    void on_btnWaitDelAll_clicked();
    void on_btnUploadingPauseAll_clicked();
    void on_btnUploadingCancelAll_clicked();
    void on_btnFinishClearAll_clicked();
    void onFinishDelCicked();
    void onGetAllProjectBatch(int res);
    void playUploadGif(bool enable);
    // A row restarted at sign-in found its file damaged: the operator is told once.
    void tellDamagedAtStart();
    void moveToTab();

private:
    friend class TestUploadFrame;

    bool updateSQLOnRecordDone(int id, VideoUpdateItem item);
    bool modifySQL(int id, int catvalue, QString finishTime);
    bool delSQL(int id);
    bool getSQLItem(int id, QString &fieName, QString &path, qint64 &fileSize, int &status, QString &dPath,
                    QString &dName, QString &finishDate);
    bool loadDb();

    // `seconds`, above 0: the playing time just read from the file, shown at once.
    void addWaitList(int id, QString fileName, QString path, int seconds = -1);
    void addUploadList(int id, QString fileName, QString path, int progress, Sql::Status status,
                       QString destPath, QString destName);
    void addFinishList(int id, QString fileName, QString filePath, QString finishTime, qint64 fileSize);
    void removeWaitlist(WaitingItem *waitItem);
    void removeUploadList(UploadingItem *uploadItem);
    void removeFinishList(FinishItem *finishItem);
    template <typename Item>
    void removeRow(QList<Item *> &list, QMutex &mutex, QLayout *layout, RowClickGuard *clicks, Item *item,
                   std::initializer_list<QObject *> buttons);
    void importSQLWaitList(QString id);
    void importSQLUploadList(QString id);
    void importSQLFinishList(QString id);
    void recoverInterruptedRecordings(QString id);
    void updateTabTextItemCount();
    void updateListAlternateBackColor();
    void handleUploadResult(UploadingItem *item, int result);
    void startQueuedUploads();
    void purgeOldFinished();
    void showDamagedAtStart();
    // The operator's upload of a waiting row, once its file was judged.
    void onWaitJudged(WaitingItem *row, RecordCheck::Verdict verdict);
    // Refuses a waiting row whose file is damaged: marked, and the operator told.
    void refuseDamagedWaiting(WaitingItem *row);
    // Moves a waiting row to the uploading list (catalogue first) and starts it.
    void moveToUploading(WaitingItem *row);
    struct Recovered;
    // An interrupted recording's file was finished (off the window's thread): its row completed.
    void onRecovered(int id, const QString &fileName, const QString &path, const Recovered &done);

    QString getAPIUrl() const;
    QString getOssUrl() const;

    Ui::UploadFrame *ui = nullptr;
    ModeType currentPage = WAITUPLOAD;
    QMutex mutexWait, mutexUpload, mutexFinish;
    QList<UploadingItem *> listUploadingItems;
    QList<WaitingItem *> listWaitingItems;
    QList<FinishItem *> listFinishItems;
    // Each list's row buttons take a burst of pointer clicks on the row it began on only.
    RowClickGuard *waitingClicks = nullptr;
    RowClickGuard *uploadingClicks = nullptr;
    RowClickGuard *finishedClicks = nullptr;
    // The import's working record: what each import sets stays for the next one.
    VideoCreateItem videoItem;
    // Where the import under way stands. An import is one flow from the click on "视频导入" to the
    // end of its dialog (or of its project request): one at a time, the button disabled meanwhile.
    enum class ImportStage { None, Reading, AskingProjects, Answered };
    ImportStage importStage = ImportStage::None;
    // The file chosen for the import under way, as read at the choice.
    RecordCheck::Candidate importFile;
    // The import goes on from the read of the chosen file; then from the project list, with its
    // dialog; and ends, whichever way, in endImport.
    void onImportRead(const QString &url, const RecordCheck::Candidate &file);
    void runImportDialog();
    void endImport();
    bool restartingRows = false;     // init restarts the uploading rows
    bool damagedToldAtStart = false; // the message about them is given (or on its way)
    RecordItem *recordItem = nullptr;
    QString md5Sum;
    IvraRESTClient *ivraRestClinet = nullptr;
    QMovie *uploadGif = nullptr;
    QLabel *moveTabGif = nullptr;
    QTimer *moveTimer = nullptr;
    // How a waiting row's file is judged before it goes to the uploading list; called on a thread
    // of its own (tests hold it up).
    std::function<RecordCheck::Verdict(const QString &url, const RecordCheck::Known &known)> judgeWaiting;
};
