#include "rowclickguard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QMouseEvent>

RowClickGuard::RowClickGuard(QObject *parent)
    : QObject(parent)
{
    clock = [] {
        static QElapsedTimer started = [] {
            QElapsedTimer t;
            t.start();
            return t;
        }();
        return started.elapsed();
    };
}

void RowClickGuard::watch(std::initializer_list<QAbstractButton *> buttons)
{
    for (QAbstractButton *button : buttons)
        button->installEventFilter(this);
}

void RowClickGuard::rowsMoved()
{
    moved = true;
    movedAt = clock();
}

bool RowClickGuard::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick)
        return QObject::eventFilter(watched, event);
    auto *mouse = static_cast<QMouseEvent *>(event);
    if (mouse->button() != Qt::LeftButton)
        return QObject::eventFilter(watched, event);

    const ulong interval = ulong(QApplication::doubleClickInterval());
    // The operator's rhythm is in the time stamps of the presses (0: an event made without one,
    // which starts a burst of its own); a double click's second press is one of them.
    const ulong at = mouse->timestamp();
    const bool later = burstGoing && at != 0 && at >= lastPress && at - lastPress <= interval;
    burstGoing = at != 0;
    lastPress = at;
    // When the rows moved is known only to the program: it is compared with when the press is
    // handled, so a press made before the move and handled after it counts as aimed at the old rows.
    // The rest of such a burst goes with it (its presses are later ones).
    const qint64 sinceMove = clock() - movedAt;
    const bool afterMove = moved && sinceMove >= 0 && sinceMove < qint64(interval);
    if (!later && !afterMove)
        return QObject::eventFilter(watched, event);
    qDebug() << (later ? "a further click of a burst" : "a click just after the rows moved") << "is dropped:"
             << watched->objectName() << "of" << (watched->parent() ? watched->parent()->objectName() : QString());
    event->accept();
    return true;
}
