#include "questiongate.h"

#include "errormesg.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QThread>
#include <QTimer>

namespace QuestionGate {

namespace {

struct Waiting
{
    QPointer<QObject> context;
    std::function<void()> open;
};

int g_asking = 0;          // questions on screen
bool g_releasing = false;  // what waited is being opened, one after the other
QList<Waiting> g_waiting;  // until the question on screen has closed
QList<Waiting> g_held;     // held back by an answer that ends the program

void dropGone(QList<Waiting> &list)
{
    for (int i = list.size() - 1; i >= 0; --i) {
        if (!list.at(i).context)
            list.removeAt(i);
    }
}

// Opens what waited, one window after the other: the next one once the one before has returned
// (a modal box or dialog once it has closed). A question that opens meanwhile holds the rest.
void releaseWaiting()
{
    if (g_releasing)
        return; // the loop further up the stack goes on with the rest
    g_releasing = true;
    while (g_asking == 0 && !g_waiting.isEmpty()) {
        const Waiting w = g_waiting.takeFirst();
        if (w.context)
            w.open();
    }
    g_releasing = false;
}

void scheduleRelease()
{
    // After the code that asked has gone on with the answer.
    QTimer::singleShot(0, QCoreApplication::instance(), &releaseWaiting);
}

} // namespace

void whenFree(QObject *context, std::function<void()> open)
{
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    if (!context)
        return;
    if (g_asking > 0 || g_releasing) {
        // Behind the question, and behind whatever waited for it before.
        qDebug() << "a window waits for the question on screen to be answered";
        dropGone(g_waiting);
        g_waiting.append({context, std::move(open)});
        return;
    }
    open();
}

void tellWhenFree(QObject *context, int height, const QString &text, const QString &title, Qt::TextFormat format)
{
    whenFree(context, [height, text, title, format] {
        ErrorMesg box(height);
        if (!title.isEmpty())
            box.lblTitle->setText(title);
        box.lblTipInfo->setTextFormat(format);
        box.setContentText(text);
        box.exec();
    });
}

bool questionOpen()
{
    return g_asking > 0;
}

Asking::Asking()
{
    ++g_asking;
}

Asking::~Asking()
{
    if (--g_asking > 0)
        return;
    if (m_endsProgram) {
        // The program ends: nothing opens any more (unless the end is given up).
        dropGone(g_held);
        g_held.append(g_waiting);
        g_waiting.clear();
        return;
    }
    if (!g_waiting.isEmpty())
        scheduleRelease();
}

void programEndGivenUp()
{
    if (g_held.isEmpty())
        return;
    g_waiting = g_held + g_waiting;
    g_held.clear();
    if (g_asking == 0)
        scheduleRelease();
}

} // namespace QuestionGate
