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
// A window is never deleted while a wait of the GUI thread is on the stack: any local event loop
// running inside the application's own (a blocking request of any page, a stop's wait) holds a
// confirmed close until it has ended. A derived window that waits says so through closeBlock()
// too, and the guard then refuses (the wait is part of starting a recording) or closes the window
// once the wait has ended.
//
// The camera's opening (the engine CHANGING between a preview start and its first picture) is not
// a recording: the guard asks its usual question then.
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
    // Whether the engine state is one the guard refuses to quit in (a recording or a live push).
    static bool engineRecording(int state) { return state == RECORD || state == RTMP; }

    // Local event loops running on the GUI thread inside the application's own loop (which runs at
    // level mainLoopLevel, 1 for QApplication::exec); 0 when none.
    static int nestedWaits();
    static void setMainLoopLevel(int level);

    // A close approved here passes without asking. The approval ends when the window is shown again.
    void setCloseApproved(bool approved);
    bool closeApproved() const { return m_closeApproved; }
    // A confirmed close waits for the end of a wait of the window's own.
    bool closePending() const;
    // The program is ending: a quit signal came (setQuitting), or the top-level window of `w` has
    // a confirmed close waiting. A wait that ends then goes straight on to the end: no further
    // question or dialog.
    static bool programEnding(const QWidget *w);
    static void setQuitting(bool quitting = true);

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
