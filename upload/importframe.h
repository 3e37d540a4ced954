#pragma once

#include "confirmmesg.h"
#include "recordcheck.h"
#include "recorditem.h"
#include "sql.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class Account;
class ComboBox;
class QThread;
class WorkerThread;
class Ui_ImportFrame;

// The import dialog: the operator chooses exam project, session, room and camera angle for a
// recording made elsewhere; the file is then renamed in place to the catalogue's naming, its
// fingerprint computed, and the dialog accepted for the upload page to catalogue it.
class ImportFrame : public ConfirmMesg
{
    Q_OBJECT
public:
    // Asks for the file to import (start folder given); empty when cancelled. The default opens
    // the toolkit's own file dialog.
    using FileChooser = std::function<QString(const QString &startDir)>;
    static void setFileChooser(FileChooser chooser); // null restores the default
    static QString chooseFile(const QString &startDir);

    ImportFrame(VideoCreateItem &vi, QWidget *parent);
    ~ImportFrame() override;

    void setUserAcount(Account *account) { userAcount = account; }
    // The chosen file as read at the choice; after an accepted import, as the import left it.
    void setCandidate(const RecordCheck::Candidate &file) { chosenFile = file; }
    const RecordCheck::Candidate &candidate() const { return chosenFile; }
    // What the operator is told of a file that cannot be imported.
    static QString refusalText(RecordCheck::Candidate::Verdict verdict);
    void updateList();
    bool checkExamInfo();
    void enableParaSet();
    void disableParaSet();

    // The catalogue name of an imported file (without folder), characters a file name must not
    // hold removed; empty when nothing usable is left or it is too long for a file name.
    static QString catalogueName(const QString &centre, const QString &project, const QString &room,
                                 const QString &session, qint64 startTime, const QString &suffix);
    // The first item of the session text, without "-", blanks, ":" and "/".
    static QString sessionPart(const QString &session);

    // Free bytes of the volume holding a folder; tests may replace it.
    using SpaceProbe = std::function<qint64(const QString &path)>;
    static void setSpaceProbe(SpaceProbe probe); // null restores the default

    QString md5Sum;
    Ui_ImportFrame *ui = nullptr;
    std::vector<ComboBox *> comboboxVector;
    QString convertFileName;
    Account *userAcount = nullptr;
    VideoCreateItem *videoItem = nullptr;
    QString fileNameToHandle;
    QStringList roomGuid;

signals:
    void sigImport();

public slots:
    void accept() override;
    void reject() override;
    void on_comboProjectName_currentIndexChanged(int num);
    void onGetRoomResult(int res);
    void on_comboTestSession_currentIndexChanged(int num);
    void importVideo();
    void onPrepared();
    void toCalMd5();
    void onFinishCalMd5();

private:
    void restoreChoosing();
    // A modal error box; a title other than the box's own when given.
    void showBox(int height, const QString &text, const QString &title = QString());

    void renameAndFingerprint();

    RecordCheck::Candidate chosenFile;
    RecordCheck::Candidate preparedFile; // written by the preparing thread
    QThread *prepareWorker = nullptr;
    CheckFuncArgs md5Args;
    WorkerThread *md5Worker = nullptr;
    bool importing = false;
};
