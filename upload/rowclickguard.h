#pragma once

#include <QObject>

#include <functional>
#include <initializer_list>

class QAbstractButton;

// Keeps a burst of pointer clicks on the row it was aimed at, for one list of the upload page.
//
// A row leaves its list (or a row is put in above it) as soon as a button is clicked or a transfer
// or a check ends, and the rows below move under the pointer; the next clicks of a double or
// triple click would act on a row the operator never aimed at (a second recording deleted or sent,
// with no question). So, on the buttons watched:
//  - a burst (presses each within the system's double-click interval of the one before, by the
//    times the window system stamped on them) acts with its first press only: a double click counts
//    as one click, and no later click of the burst reaches any row;
//  - a press handled within the double-click interval after the list's rows moved is dropped, and
//    so is the rest of its burst: it was aimed at what lay there before.
// Only pointer presses are filtered: a button's click() (the bulk actions, the purge) and the keys
// act as before. GUI thread only.
class RowClickGuard : public QObject
{
    Q_OBJECT
public:
    explicit RowClickGuard(QObject *parent = nullptr);

    // The buttons of one row of the list; they stay watched until they are destroyed.
    void watch(std::initializer_list<QAbstractButton *> buttons);
    // The list's rows have moved under the pointer: one left it, or one was put in above others.
    void rowsMoved();

    // Monotonic milliseconds, read when the rows move and when a press is handled (tests replace it).
    std::function<qint64()> clock;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool burstGoing = false; // a press was seen; `lastPress` holds its time stamp
    ulong lastPress = 0;
    bool moved = false;      // the rows have moved; `movedAt` holds the clock then
    qint64 movedAt = 0;
};
