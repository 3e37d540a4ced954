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

    // Over a copy of its own of the working record `vi`, which a later choice on the page cannot
    // change; `videoItem` points at it, and the page reads it back once the dialog has ended.
    ImportFrame(const VideoCreateItem &vi, QWidget *parent);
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
    void toCalMd5();

private:
    // The steps of an import after the operator's yes, each going on from a read off the window's
    // thread: the file looked at again (nothing changed yet), then finished when it must be, then
    // renamed and fingerprinted.
    void onConfirmed(const RecordCheck::Candidate &file);
    void onPrepared(const RecordCheck::Candidate &file);
    void onFinishCalMd5(const QString &md5);
    // The program is ending (or a read was stopped for it): the import ends here, quietly.
    bool givenUp(const RecordCheck::Candidate &file);
    // A file that cannot be imported as it is: told, and the dialog open for another try when the
    // file may yet settle; closed otherwise. False then.
    bool importable(const RecordCheck::Candidate &file);
    // What is catalogued and put in the name, from the file as the last look read it.
    void takeFacts(const RecordCheck::Candidate &file);
    // The position in the angle list of the angle a file's facts name; -1 when none or beyond it.
    int namedAngle(const QList<QPair<QString, QString>> &angles) const;
    QString chosenPath() const;
    void restoreChoosing();
    // A modal error box; a title other than the box's own when given.
    void showBox(int height, const QString &text, const QString &title = QString());

    VideoCreateItem record; // the working record of this import (videoItem)
    RecordCheck::Candidate chosenFile;
    int suggestedAngle = -1; // the angle preselected from the file's facts
    bool importing = false;
    // The file has its catalogue name: from here on the import ends with its row, whatever comes.
    bool renamed = false;
};
