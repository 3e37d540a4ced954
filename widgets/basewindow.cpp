#include "basewindow.h"

#include "confirmmesg.h"
#include "errormesg.h"
#include "pushbutton.h"
#include "questiongate.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QHBoxLayout>
#include <QThread>
#include <QTimer>

#include <cstdio>

namespace {
// How often a confirmed close looks whether the window's wait has ended.
constexpr int PendingCloseCheckMs = 100;

std::function<int()> &statusProvider()
{
    static std::function<int()> provider;
    return provider;
}

int mainLoopLevel = 1;

bool &quitting()
{
    static bool value = false;
    return value;
}
} // namespace

BaseWindow::BaseWindow(QWidget *parent)
    : DropShadowWidget(parent)
{
    btnMinWin = new PushButton;
    btnCloseWin = new PushButton;
    btnMinWin->setPicName(QStringLiteral(":/resource/min"));
    btnCloseWin->setPicName(QStringLiteral(":/resource/close"));

    connect(btnMinWin, &PushButton::clicked, this, &BaseWindow::showMinimized);
    connect(btnCloseWin, &PushButton::clicked, this, &BaseWindow::closeBtnClicked);

    title_layout = new QHBoxLayout;
    title_layout->addStretch();
    title_layout->addWidget(btnMinWin, 0, Qt::AlignTop);
    title_layout->addWidget(btnCloseWin, 0, Qt::AlignTop);
    title_layout->setSpacing(0);
    title_layout->setContentsMargins(0, 0, 5, 0);
}

BaseWindow::~BaseWindow()
{
    // The derived window normally installs the title row, whose widget then owns row and buttons.
    // When it did not, nothing else owns them.
    if (!title_layout->parent())
        delete title_layout;
    if (!btnMinWin->parent())
        delete btnMinWin;
    if (!btnCloseWin->parent())
        delete btnCloseWin;
}

void BaseWindow::setEngineStatusProvider(std::function<int()> provider)
{
    statusProvider() = std::move(provider);
}

int BaseWindow::engineStatus()
{
    const auto &provider = statusProvider();
    return provider ? provider() : IDLE;
}

int BaseWindow::nestedWaits()
{
    return qMax(0, QThread::currentThread()->loopLevel() - mainLoopLevel);
}

void BaseWindow::setMainLoopLevel(int level)
{
    mainLoopLevel = level;
}

void BaseWindow::setCloseApproved(bool approved)
{
    m_closeApproved = approved;
}

bool BaseWindow::confirmClose()
{
    if (m_guardOpen)
        return false; // a question is already on screen; that one decides
    m_guardOpen = true;

    bool mayClose = false;
    const int state = engineStatus();
    // IDLE, PREVIEW and CHANGING (the camera opening or failing) record nothing.
    if (!engineRecording(state) && closeBlock() != CloseRecording) {
        // Nothing that code running meanwhile would open covers the question: it waits for the
        // answer, and never opens when the answer ends the program.
        QuestionGate::Asking asking;
        ConfirmMesg box(0);
        box.setContentText(tr("请确认退出程序？"));
        const int ret = box.exec();
        std::printf("return is %d\n", ret);
        std::fflush(stdout);
        mayClose = (ret == 1);
        // A quit signal answers the question "no" (so that the code that asked goes on) and ends
        // the program all the same.
        if (mayClose || quitting())
            asking.endsProgram();
        if (mayClose && (closeBlock() != CloseFree || nestedWaits() > 0)) {
            // Deleting the window now would pull it away from under a wait still on the stack.
            qDebug() << "the window closes when its running request has ended";
            mayClose = false;
            if (!m_pendingClose) {
                m_pendingClose = new QTimer(this);
                m_pendingClose->setInterval(PendingCloseCheckMs);
                connect(m_pendingClose, &QTimer::timeout, this, &BaseWindow::retryPendingClose);
            }
            m_pendingClose->start();
        }
    } else {
        ErrorMesg box(200);
        box.setContentText(tr("视频正在录制中，请先停止录制，再退出系统！"));
        box.exec();
    }

    m_guardOpen = false;
    return mayClose;
}

bool BaseWindow::closePending() const
{
    return m_pendingClose && m_pendingClose->isActive();
}

bool BaseWindow::programEnding(const QWidget *w)
{
    if (quitting())
        return true;
    const auto *top = w ? qobject_cast<const BaseWindow *>(w->window()) : nullptr;
    return top && top->closePending();
}

void BaseWindow::setQuitting(bool value)
{
    quitting() = value;
}

void BaseWindow::retryPendingClose()
{
    const int state = engineStatus();
    if (engineRecording(state) || closeBlock() == CloseRecording) {
        // A recording was started meanwhile: the operator no longer wants to leave.
        qDebug() << "pending close given up: a recording runs";
        m_pendingClose->stop();
        QuestionGate::programEndGivenUp();
        return;
    }
    if (closeBlock() != CloseFree || nestedWaits() > 0 || QApplication::activeModalWidget())
        return;
    m_pendingClose->stop();
    m_closeApproved = true;
    close();
}

void BaseWindow::closeBtnClicked()
{
    qDebug() << "to close window";
    if (!confirmClose())
        return;
    m_closeApproved = true;
    close();
}

void BaseWindow::reject()
{
    // Escape, and QDialog's own handling of a close, end up here.
    if (!m_closeApproved) {
        qDebug() << "to close window";
        if (!confirmClose())
            return;
        m_closeApproved = true;
    }
    DropShadowWidget::reject();
}

void BaseWindow::closeEvent(QCloseEvent *event)
{
    if (!m_closeApproved) {
        qDebug() << "to close window";
        if (!confirmClose()) {
            event->ignore();
            return;
        }
        m_closeApproved = true;
    }
    DropShadowWidget::closeEvent(event);
}

void BaseWindow::showEvent(QShowEvent *event)
{
    m_closeApproved = false;
    DropShadowWidget::showEvent(event);
}
