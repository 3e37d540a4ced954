#pragma once

#include "dropshadowwidget.h"

#include <functional>

class PushButton;
class QCloseEvent;
class QHBoxLayout;
class QShowEvent;
class QTimer;

// Base of the two top-level windows (sign-in and main window): minimise and close buttons in a
// title-bar row that the derived window installs, and the close guard that refuses to quit while
// the engine records.
//
// Every way of closing goes through the guard: the title-bar button, Escape and a close asked for
// by the window manager. A close the program itself has decided on (after the guard said yes, or a
// hand-over to another window) is approved first: setCloseApproved(true), then close().
//
// A window is never deleted while one of its own waits is on the stack: a derived window that
// waits in local event loops says so through closeBlock(), and the guard then refuses (the wait is
// part of starting a recording) or closes the window once the wait has ended.
class BaseWindow : public DropShadowWidget
{
    Q_OBJECT
public:
    // Engine states as reported by the engine controller.
    enum EngineState { IDLE = 0, CHANGING = 1, PREVIEW = 2, RECORD = 3, RTMP = 4 };
    // What keeps the window from being deleted now.
    enum CloseBlock {
        CloseFree = 0, // nothing
        CloseRecording = 1, // a recording is being started: refused as during a recording
        CloseWaiting = 2, // a wait of the window's own: the close follows when it has ended
    };

    explicit BaseWindow(QWidget *parent = nullptr);
    ~BaseWindow() override;

    // Where the guard reads the engine state from (process-wide). An empty function restores the
    // default, which reports IDLE.
    static void setEngineStatusProvider(std::function<int()> provider);
    static int engineStatus();

    // A close approved here passes without asking. The approval ends when the window is shown again.
    void setCloseApproved(bool approved);
    bool closeApproved() const { return m_closeApproved; }
    // A confirmed close waits for the end of a wait of the window's own.
    bool closePending() const;

    QHBoxLayout *title_layout = nullptr;
    PushButton *btnMinWin = nullptr;
    PushButton *btnCloseWin = nullptr;

public slots:
    void closeBtnClicked();
    void reject() override;

protected:
    virtual CloseBlock closeBlock() const { return CloseFree; }
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // Asks the user (or refuses while the engine is busy); true when the window may close.
    bool confirmClose();
    void retryPendingClose();

    bool m_closeApproved = false;
    bool m_guardOpen = false;
    QTimer *m_pendingClose = nullptr;
};
