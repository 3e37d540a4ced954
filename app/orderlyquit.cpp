#include "orderlyquit.h"

#include "basewindow.h"
#include "mainapp.h"
#include "ui_mainapp.h"
#include "videoframe.h"

#include <QApplication>
#include <QDebug>
#include <QDialog>

namespace {

constexpr int kStepMs = 100;

} // namespace

OrderlyQuit::OrderlyQuit(QObject *parent)
    : QObject(parent)
    , quitApp([] { QCoreApplication::quit(); })
{
    timer.setInterval(kStepMs);
    connect(&timer, &QTimer::timeout, this, &OrderlyQuit::step);
}

void OrderlyQuit::begin(int signalNumber)
{
    if (quitting) {
        qWarning() << "signal" << signalNumber << "while the program is already ending";
        return;
    }
    qWarning() << "signal" << signalNumber << ": stopping any recording, then quitting";
    quitting = true;
    BaseWindow::setQuitting();
    // A start under way (its check waits for the live-monitor service) is cancelled, and none
    // begins any more: ending the program must not start a recording only to stop it again.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *main = qobject_cast<MainApp *>(w);
        if (main && main->getUi() && main->getUi()->frmRecord)
            main->getUi()->frmRecord->refuseStarts();
    }
    since.start();
    timer.start();
}

void OrderlyQuit::step()
{
    const bool overdue = since.elapsed() >= stopWaitMs;
    // A question or message on screen is answered "no", so the code that asked goes on.
    if (QWidget *modal = QApplication::activeModalWidget()) {
        if (!overdue || !qobject_cast<BaseWindow *>(modal)) {
            if (auto *dialog = qobject_cast<QDialog *>(modal))
                dialog->reject();
            else
                modal->close();
            return;
        }
    }
    // Inside a local event loop (a request, a stop waiting for the engine) the code that runs it
    // is still on the stack: the next step comes after it.
    if (BaseWindow::nestedWaits() > 0 && !overdue)
        return;

    bool handingOver = false;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *main = qobject_cast<MainApp *>(w);
        if (!main || !main->getUi())
            continue;
        VideoFrame *record = main->getUi()->frmRecord;
        if (!record || !record->getIsStream())
            continue;
        handingOver = true;
        // The record page's stop without a question; while it completes isStream stays set.
        record->stopStream();
    }
    if (handingOver && !overdue)
        return;
    if (handingOver)
        qWarning() << "a recording was not handed over within" << stopWaitMs << "ms; closing anyway";

    timer.stop();
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *window = qobject_cast<BaseWindow *>(w);
        if (!window || !window->isVisible())
            continue;
        window->setCloseApproved(true);
        window->close();
    }
    qWarning() << "every window closed: the program ends";
    quitApp();
    emit finished();
}
