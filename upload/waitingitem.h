#pragma once

#include "recordcheck.h"
#include "recorditem.h"

#include <QFrame>

#include <functional>

class QUrl;

namespace Ui {
class WaitingItem;
}

// One row of the upload page's waiting list: a finished recording not yet sent, with its size and
// playing time read from the file. The page connects the upload and delete buttons to its slots.
// The playing time (and, given what the catalogue knows, whether the file is still the recording
// catalogued) is read on a thread of its own: libavformat can take seconds over an outside file,
// and the rows are listed at every sign-in. Until then the row says that it reads, unless it was
// given the playing time just read from the file (a recording just stopped, an import): that is
// shown at once while the file is judged.
class WaitingItem : public QFrame
{
    Q_OBJECT
public:
    // `seconds`, above 0: the playing time just read from the file.
    WaitingItem(int id, QString fName, QString fPath, QWidget *parent, const RecordCheck::Known *known = nullptr,
                int seconds = -1);
    ~WaitingItem() override;

    int getSqlid() const { return sqlid; }
    // Shows the file as damaged (no player can read it); the page does not upload such a row.
    void markDamaged();
    bool isDamaged() const { return damaged; }
    // The file's facts are still being read.
    bool isReading() const { return reading; }
    // The page judges the file before the row goes to the uploading list: meanwhile the row's
    // upload and delete buttons are disabled and the page starts nothing else for it.
    void setBeingChecked(bool checking);
    bool isBeingChecked() const { return beingChecked; }
    void setAlternateBackcolor(bool odd);

    // Playing time as shown in the row: "%02d:%02d:%02d", or the translated "未知" when 0 or less.
    static QString durationText(int seconds);

    // How the play button hands a file to the desktop's player; false when no program takes it.
    // The default is Qt's desktop services; tests install their own.
    using Opener = std::function<bool(const QUrl &)>;
    static void setOpener(Opener opener);

    Ui::WaitingItem *ui = nullptr;

public slots:
    void on_btnPlay_clicked();

private:
    struct Facts {
        int seconds = -1;
        RecordCheck::Verdict verdict = RecordCheck::Verdict::Usable;
    };
    // `shown`: the playing time was given and is shown already.
    void onFactsRead(const Facts &facts, bool shown);

    int sqlid = -1;
    bool damaged = false;
    bool reading = false;
    bool beingChecked = false;
    RecordItem reItem;
    QString baseStyle; // the form's style sheet, before the shading
};
