// Frameless window base, image button, message boxes and the close guard of the top-level windows.

#include "autoanswer.h"
#include "childprocess.h"
#include "basewindow.h"
#include "confirmmesg.h"
#include "errormesg.h"
#include "pushbutton.h"
#include "questiongate.h"
#include "resource_init.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QSignalSpy>
#include <QWindow>
#include <QtTest>

namespace {

// Press and release carry `button`; a move carries none and reports `button` as held (Qt drops
// button-less moves for widgets that do not track the mouse).
void sendMouse(QWidget *target, QEvent::Type type, const QPoint &local, const QPoint &global, Qt::MouseButton button)
{
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, QPointF(local), QPointF(local), QPointF(global),
                      type == QEvent::MouseMove ? Qt::NoButton : button, held, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// A draggable frameless window the tests can move by hand.
class DragWindow : public DropShadowWidget
{
public:
    DragWindow() { resize(300, 200); }
};

// A top-level window as the sign-in and main windows build it: the title row installed on a bar.
class GuardedWindow : public BaseWindow
{
public:
    GuardedWindow()
    {
        resize(600, 400);
        auto *bar = new QWidget(this);
        bar->setGeometry(0, 0, 600, 40);
        bar->setLayout(title_layout);
    }
};

} // namespace

class TestWindowBase : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void boxGeometry_data();
    void boxGeometry();
    void boxExecResult_data();
    void boxExecResult();

    void pushButtonMouse_data();
    void pushButtonMouse();
    void pushButtonImages();

    void drag_data();
    void drag();

    void closeGuard_data();
    void closeGuard();
    void approvedCloseSkipsGuard();
    void closeHeldDuringNestedWait_data();
    void closeHeldDuringNestedWait();
    void windowsWaitForTheExitQuestion_data();
    void windowsWaitForTheExitQuestion();
    void titleRow();
};

void TestWindowBase::initTestCase()
{
    initQuorvexResources();
}

void TestWindowBase::cleanup()
{
    BaseWindow::setEngineStatusProvider({});
    BaseWindow::setQuitting(false);
}

void TestWindowBase::boxGeometry_data()
{
    QTest::addColumn<bool>("error");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("expectedHeight");
    for (bool error : {false, true}) {
        const char *kind = error ? "error" : "confirm";
        for (int h : {0, 187, 200, 420})
            QTest::addRow("%s-%d", kind, h) << error << h << (h == 0 ? 155 : h);
    }
}

void TestWindowBase::boxGeometry()
{
    QFETCH(bool, error);
    QFETCH(int, height);
    QFETCH(int, expectedHeight);

    std::unique_ptr<BaseMsg> box;
    QList<QPair<QPushButton *, int>> buttons; // button, expected x
    if (error) {
        auto *e = new ErrorMesg(height);
        buttons = {{e->btnConfirm, 317}};
        QCOMPARE(e->lblTipInfo->geometry(), QRect(20, 63, 300, 100));
        QCOMPARE(e->lblErrorIcon->geometry(), QRect(20, 63, 50, 50));
        QVERIFY(e->lblErrorIcon->isHidden());
        QVERIFY(!e->lblErrorIcon->pixmap(Qt::ReturnByValue).isNull());
        QVERIFY(!e->lblTipInfo->wordWrap());
        e->setContentText(QStringLiteral("x"));
        QVERIFY(e->lblTipInfo->wordWrap());
        QCOMPARE(e->lblTitle->text(), QStringLiteral("错误提示"));
        box.reset(e);
    } else {
        auto *c = new ConfirmMesg(height);
        buttons = {{c->btnConfirm, 240}, {c->btnCancel, 317}};
        QCOMPARE(c->lblTipInfo->geometry(), QRect(20, 63, 300, 50));
        QVERIFY(c->lblTipInfo->wordWrap());
        QCOMPARE(c->btnConfirm->text(), QStringLiteral("确认"));
        QCOMPARE(c->btnCancel->text(), QStringLiteral("取消"));
        QCOMPARE(c->lblTitle->text(), QStringLiteral("系统提示"));
        box.reset(c);
    }

    box->show();
    QCOMPARE(box->size(), QSize(400, expectedHeight));
    QCOMPARE(box->minimumSize(), QSize(400, expectedHeight));
    QCOMPARE(box->maximumSize(), QSize(400, expectedHeight));
    QCOMPARE(box->windowTitle(), QStringLiteral("Quorvex"));
    QVERIFY(box->parentWidget() == nullptr);
    QVERIFY(box->windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(box->titleWidget->geometry(), QRect(0, 0, 400, 35));
    for (const auto &b : buttons) {
        QCOMPARE(b.first->geometry(), QRect(b.second, expectedHeight - 50, 68, 35));
        // Nothing covers the button: a click at its centre reaches it.
        QCOMPARE(box->childAt(b.first->geometry().center()), static_cast<QWidget *>(b.first));
    }
    // The close button sits in the title bar, within the box.
    const QRect closeRect(box->btnCloseWin->mapTo(box.get(), QPoint(0, 0)), box->btnCloseWin->size());
    QVERIFY(QRect(0, 0, 400, 35).contains(closeRect));

    // Title row: a two-space margin label, the title, a stretch and the centred close button.
    QHBoxLayout *row = box->title_layout;
    QCOMPARE(box->titleWidget->layout(), static_cast<QLayout *>(row));
    QCOMPARE(row->count(), 4);
    auto *margin = qobject_cast<QLabel *>(row->itemAt(0)->widget());
    QVERIFY(margin);
    QCOMPARE(margin->text(), QStringLiteral("  "));
    QCOMPARE(row->itemAt(1)->widget(), static_cast<QWidget *>(box->lblTitle));
    QVERIFY(row->itemAt(2)->spacerItem() != nullptr);
    QCOMPARE(row->itemAt(3)->widget(), static_cast<QWidget *>(box->btnCloseWin));
    QCOMPARE(row->itemAt(3)->alignment(), Qt::AlignCenter);
    QCOMPARE(row->spacing(), 0);
    QCOMPARE(row->contentsMargins(), QMargins(0, 0, 5, 0));
    QCOMPARE(box->btnCloseWin->picName(), QStringLiteral(":/resource/close"));
    // The bar's colour and the white title text.
    const QImage bar = box->titleWidget->grab().toImage();
    QCOMPARE(bar.pixelColor(1, 1), QColor(QStringLiteral("#6772E5")));
    QCOMPARE(box->lblTitle->palette().color(QPalette::WindowText), QColor(Qt::white));
}

void TestWindowBase::boxExecResult_data()
{
    QTest::addColumn<bool>("error");
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("expected");
    QTest::newRow("confirm-ok") << false << "confirm" << 1;
    QTest::newRow("confirm-cancel") << false << "cancel" << 0;
    QTest::newRow("confirm-closebutton") << false << "close" << 0;
    QTest::newRow("confirm-escape") << false << "escape" << 0;
    QTest::newRow("error-ok") << true << "confirm" << 1;
    QTest::newRow("error-closebutton") << true << "close" << 0;
    QTest::newRow("error-escape") << true << "escape" << 0;
}

void TestWindowBase::boxExecResult()
{
    QFETCH(bool, error);
    QFETCH(QString, action);
    QFETCH(int, expected);

    std::unique_ptr<BaseMsg> box;
    QPushButton *confirm = nullptr;
    QPushButton *cancel = nullptr;
    if (error) {
        auto *e = new ErrorMesg(0);
        e->setContentText(QStringLiteral("坏了"));
        confirm = e->btnConfirm;
        box.reset(e);
    } else {
        auto *c = new ConfirmMesg(0);
        c->setContentText(QStringLiteral("好吗"));
        confirm = c->btnConfirm;
        cancel = c->btnCancel;
        box.reset(c);
    }

    AutoAnswer answer;
    answer.next([&](QWidget *dialog) {
        QCOMPARE(dialog, static_cast<QWidget *>(box.get()));
        if (action == QLatin1String("confirm"))
            QTest::mouseClick(confirm, Qt::LeftButton);
        else if (action == QLatin1String("cancel"))
            QTest::mouseClick(cancel, Qt::LeftButton);
        else if (action == QLatin1String("close"))
            QTest::mouseClick(box->btnCloseWin, Qt::LeftButton);
        else
            QTest::keyClick(dialog, Qt::Key_Escape);
    });
    QCOMPARE(box->exec(), expected);
    QCOMPARE(answer.answered(), 1);
    QVERIFY(answer.seenTexts().contains(error ? QStringLiteral("坏了") : QStringLiteral("好吗")));
}

void TestWindowBase::pushButtonMouse_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("releaseInside");
    QTest::addColumn<int>("clicks");
    QTest::addColumn<int>("statusAfterPress");
    QTest::addColumn<int>("statusAfterRelease");
    QTest::newRow("left-inside") << int(Qt::LeftButton) << true << 1 << int(PushButton::PRESS) << int(PushButton::ENTER);
    QTest::newRow("left-outside") << int(Qt::LeftButton) << false << 0 << int(PushButton::PRESS) << int(PushButton::PRESS);
    QTest::newRow("right-inside") << int(Qt::RightButton) << true << 0 << int(PushButton::ENTER) << int(PushButton::ENTER);
    QTest::newRow("middle-inside") << int(Qt::MiddleButton) << true << 0 << int(PushButton::ENTER) << int(PushButton::ENTER);
}

void TestWindowBase::pushButtonMouse()
{
    QFETCH(int, button);
    QFETCH(bool, releaseInside);
    QFETCH(int, clicks);
    QFETCH(int, statusAfterPress);
    QFETCH(int, statusAfterRelease);

    QWidget host;
    auto *btn = new PushButton(&host);
    btn->setPicName(QStringLiteral(":/resource/close"));
    btn->move(10, 10);
    host.show();
    QCOMPARE(btn->buttonStatus(), PushButton::NORMAL);

    QSignalSpy clicked(btn, &QAbstractButton::clicked);
    QSignalSpy pressed(btn, &QAbstractButton::pressed);
    QSignalSpy released(btn, &QAbstractButton::released);

    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(btn, &enter);
    QCOMPARE(btn->buttonStatus(), PushButton::ENTER);

    const QPoint inside(5, 5);
    const QPoint outside(btn->width() + 20, 5);
    sendMouse(btn, QEvent::MouseButtonPress, inside, btn->mapToGlobal(inside), Qt::MouseButton(button));
    QCOMPARE(int(btn->buttonStatus()), statusAfterPress);
    const QPoint at = releaseInside ? inside : outside;
    sendMouse(btn, QEvent::MouseButtonRelease, at, btn->mapToGlobal(at), Qt::MouseButton(button));
    QCOMPARE(int(btn->buttonStatus()), statusAfterRelease);

    QCOMPARE(clicked.count(), clicks);
    if (clicks)
        QCOMPARE(clicked.first().first().toBool(), false);
    // Only clicked is emitted; the base class's press handling never runs.
    QCOMPARE(pressed.count(), 0);
    QCOMPARE(released.count(), 0);

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(btn, &leave);
    QCOMPARE(btn->buttonStatus(), PushButton::NORMAL);

    // A later release that follows a press with another button never clicks.
    sendMouse(btn, QEvent::MouseButtonPress, inside, btn->mapToGlobal(inside), Qt::RightButton);
    sendMouse(btn, QEvent::MouseButtonRelease, inside, btn->mapToGlobal(inside), Qt::RightButton);
    QCOMPARE(clicked.count(), clicks);
}

void TestWindowBase::pushButtonImages()
{
    QWidget host;
    auto *btn = new PushButton(&host);
    QVERIFY(btn->picName().isEmpty());
    btn->setPicName(QStringLiteral(":/resource/min"));
    // The size comes from the image found under the extension-less name.
    const QPixmap normal(QStringLiteral(":/resource/min.png"));
    QVERIFY(!normal.isNull());
    QCOMPARE(btn->size(), normal.size());
    QCOMPARE(btn->minimumSize(), normal.size());
    QCOMPARE(btn->maximumSize(), normal.size());
    QCOMPARE(btn->focusPolicy(), Qt::NoFocus);
    host.show();

    const QPoint p(3, 3);
    struct Step { QString expected; std::function<void()> act; };
    const QList<Step> steps = {
        {QStringLiteral(":/resource/min"), [] {}},
        {QStringLiteral(":/resource/min_hover"), [&] { QEvent e(QEvent::Enter); QApplication::sendEvent(btn, &e); }},
        {QStringLiteral(":/resource/min_pressed"),
         [&] { sendMouse(btn, QEvent::MouseButtonPress, p, btn->mapToGlobal(p), Qt::LeftButton); }},
        {QStringLiteral(":/resource/min_hover"),
         [&] { sendMouse(btn, QEvent::MouseButtonRelease, p, btn->mapToGlobal(p), Qt::LeftButton); }},
        {QStringLiteral(":/resource/min"), [&] { QEvent e(QEvent::Leave); QApplication::sendEvent(btn, &e); }},
    };
    for (const Step &step : steps) {
        step.act();
        QCOMPARE(btn->currentPicName(), step.expected);
        QVERIFY2(!QPixmap(step.expected).isNull(), qPrintable(step.expected));
        QVERIFY(!btn->grab().isNull()); // paints in every state
    }

    // Never activated from the keyboard: it cannot take the focus and is no dialog default button.
    btn->setFocus();
    QVERIFY(!btn->hasFocus());
    QVERIFY(!btn->autoDefault());
}

void TestWindowBase::drag_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<QPoint>("delta");
    QTest::addColumn<bool>("moves");
    QTest::newRow("left-right-down") << int(Qt::LeftButton) << QPoint(37, 21) << true;
    QTest::newRow("left-up-left") << int(Qt::LeftButton) << QPoint(-15, -9) << true;
    QTest::newRow("left-none") << int(Qt::LeftButton) << QPoint(0, 0) << true;
    QTest::newRow("right") << int(Qt::RightButton) << QPoint(37, 21) << false;
    QTest::newRow("middle") << int(Qt::MiddleButton) << QPoint(-40, 12) << false;
}

void TestWindowBase::drag()
{
    QFETCH(int, button);
    QFETCH(QPoint, delta);
    QFETCH(bool, moves);

    DragWindow w;
    QCOMPARE(w.windowFlags() & (Qt::Dialog | Qt::FramelessWindowHint), Qt::Dialog | Qt::FramelessWindowHint);
    w.move(100, 120);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QPoint start = w.pos();
    QCOMPARE(start, QPoint(100, 120));

    const QPoint local(40, 30);
    const QPoint global = start + local;
    sendMouse(&w, QEvent::MouseButtonPress, local, global, Qt::MouseButton(button));
    // Two moves: the window follows the mouse, it does not add up the steps.
    sendMouse(&w, QEvent::MouseMove, local + delta / 2, global + delta / 2, Qt::MouseButton(button));
    sendMouse(&w, QEvent::MouseMove, local + delta, global + delta, Qt::MouseButton(button));
    // A top-level window's new position arrives through the window system's event queue.
    QCoreApplication::processEvents();
    QTRY_COMPARE(w.pos(), moves ? start + delta : start);

    // After the release, moving the mouse no longer moves the window.
    const QPoint end = w.pos();
    sendMouse(&w, QEvent::MouseButtonRelease, local + delta, global + delta, Qt::MouseButton(button));
    sendMouse(&w, QEvent::MouseMove, local + QPoint(80, 80), global + QPoint(80, 80), Qt::LeftButton);
    QCoreApplication::processEvents();
    QCOMPARE(w.pos(), end);
}

void TestWindowBase::closeGuard_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("path");   // how the close is asked for
    QTest::addColumn<bool>("confirm");   // the user's answer to the question box
    QTest::addColumn<QString>("boxClass");
    QTest::addColumn<bool>("closes");

    const QStringList paths = {QStringLiteral("button"), QStringLiteral("escape"), QStringLiteral("wm")};
    for (const QString &path : paths) {
        const QByteArray p = path.toLatin1();
        // CHANGING: the camera opening (or failing) between a preview start and its first picture.
        for (int state : {int(BaseWindow::IDLE), int(BaseWindow::CHANGING), int(BaseWindow::PREVIEW)}) {
            QTest::addRow("%s-state%d-confirm", p.constData(), state) << state << path << true << "ConfirmMesg" << true;
            QTest::addRow("%s-state%d-cancel", p.constData(), state) << state << path << false << "ConfirmMesg" << false;
        }
        for (int state : {int(BaseWindow::RECORD), int(BaseWindow::RTMP)})
            QTest::addRow("%s-state%d-refused", p.constData(), state) << state << path << true << "ErrorMesg" << false;
    }
}

void TestWindowBase::closeGuard()
{
    QFETCH(int, state);
    QFETCH(QString, path);
    QFETCH(bool, confirm);
    QFETCH(QString, boxClass);
    QFETCH(bool, closes);

    BaseWindow::setEngineStatusProvider([state] { return state; });
    GuardedWindow w;
    w.show();
    QVERIFY(w.isVisible());

    AutoAnswer answer;
    int boxHeight = -1;
    answer.next([&](QWidget *dialog) {
        boxHeight = dialog->height();
        if (auto *question = qobject_cast<ConfirmMesg *>(dialog))
            QTest::mouseClick(confirm ? question->btnConfirm : question->btnCancel, Qt::LeftButton);
        else if (auto *error = qobject_cast<ErrorMesg *>(dialog))
            QTest::mouseClick(error->btnConfirm, Qt::LeftButton);
    });
    answer.reject(); // trip-wire: a second box would take this one

    bool accepted = false;
    if (path == QLatin1String("button")) {
        QTest::mouseClick(w.btnCloseWin, Qt::LeftButton);
    } else if (path == QLatin1String("escape")) {
        QTest::keyClick(&w, Qt::Key_Escape);
    } else {
        // What the window system delivers when the user closes the window from outside.
        QCloseEvent event;
        QCoreApplication::sendEvent(w.windowHandle(), &event);
        accepted = event.isAccepted();
    }

    QCOMPARE(answer.answered(), 1);
    QCOMPARE(answer.pending(), 1);
    QCOMPARE(answer.seenClasses().value(0), boxClass);
    if (boxClass == QLatin1String("ErrorMesg")) {
        QCOMPARE(boxHeight, 200);
        QVERIFY(answer.seenTexts().contains(QStringLiteral("视频正在录制中，请先停止录制，再退出系统！")));
    } else {
        QCOMPARE(boxHeight, 155);
        QVERIFY(answer.seenTexts().contains(QStringLiteral("请确认退出程序？")));
    }
    QCOMPARE(w.isVisible(), !closes);
    if (path == QLatin1String("wm"))
        QCOMPARE(accepted, closes);
}

void TestWindowBase::approvedCloseSkipsGuard()
{
    BaseWindow::setEngineStatusProvider([] { return int(BaseWindow::RECORD); });
    GuardedWindow w;
    w.show();

    AutoAnswer answer;
    answer.accept(); // trip-wire for the approved close; answers the later refusal

    // A close the program has decided on passes without a question.
    w.setCloseApproved(true);
    QVERIFY(w.close());
    QVERIFY(!w.isVisible());
    QCOMPARE(answer.answered(), 0);

    // Shown again, the window is guarded again.
    w.show();
    QVERIFY(!w.closeApproved());
    QTest::keyClick(&w, Qt::Key_Escape);
    QVERIFY(w.isVisible());
    QCOMPARE(answer.seenClasses(), QStringList{QStringLiteral("ErrorMesg")});
}

void TestWindowBase::closeHeldDuringNestedWait_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("button") << QStringLiteral("button");
    QTest::newRow("escape") << QStringLiteral("escape");
    QTest::newRow("wm") << QStringLiteral("wm");
}

void TestWindowBase::closeHeldDuringNestedWait()
{
    // Some code of the window waits in a local event loop (a blocking request of any page) inside
    // the application's loop while the user closes the window and confirms: the window must
    // outlive the wait, and closes once it has ended.
    QFETCH(QString, path);
    BaseWindow::setEngineStatusProvider([] { return int(BaseWindow::PREVIEW); });
    QPointer<GuardedWindow> w = new GuardedWindow;
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->show();

    AutoAnswer answer;
    answer.accept(); // "请确认退出程序？"
    bool aliveAfterConfirm = false;
    bool pendingAfterConfirm = false;
    bool waitEnded = false;
    QEventLoop application; // stands in for QApplication::exec
    QTimer::singleShot(0, &application, [&] {
        QEventLoop request; // the blocking request, nested in the application's loop
        QTimer::singleShot(0, &request, [&] {
            if (path == QLatin1String("button")) {
                w->closeBtnClicked();
            } else if (path == QLatin1String("escape")) {
                QTest::keyClick(w, Qt::Key_Escape);
            } else {
                QCloseEvent event;
                QCoreApplication::sendEvent(w->windowHandle(), &event);
            }
            // Whatever was deleted later would go in this loop's next round.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            aliveAfterConfirm = !w.isNull() && w->isVisible();
            pendingAfterConfirm = !w.isNull() && w->closePending();
            // The answer is in a while later; the request's caller then still uses its window.
            QTimer::singleShot(300, &request, &QEventLoop::quit);
        });
        request.exec();
        waitEnded = !w.isNull();
        QTimer::singleShot(0, &application, [&] {
            if (w.isNull()) {
                application.quit();
                return;
            }
            QTimer *poll = new QTimer(&application);
            connect(poll, &QTimer::timeout, &application, [&] {
                if (w.isNull())
                    application.quit();
            });
            poll->start(20);
        });
    });
    QTimer::singleShot(20000, &application, &QEventLoop::quit); // bound
    application.exec();

    QCOMPARE(answer.answered(), 1);
    QVERIFY(answer.seenTexts().contains(QStringLiteral("请确认退出程序？")));
    QVERIFY(aliveAfterConfirm);
    QVERIFY(pendingAfterConfirm);
    QVERIFY(waitEnded);
    QVERIFY(w.isNull()); // closed (and deleted) once the wait was over
}

void TestWindowBase::windowsWaitForTheExitQuestion_data()
{
    QTest::addColumn<QString>("reply"); // how the exit question is answered
    QTest::addColumn<bool>("duringWait"); // the close is asked inside a wait (a request) of the window
    QTest::addColumn<bool>("opens");      // what waited opens afterwards
    QTest::newRow("no") << "no" << false << true;
    QTest::newRow("yes") << "yes" << false << false;
    QTest::newRow("a quit signal (answers no)") << "quit" << false << false;
    QTest::newRow("yes during a wait, then a recording starts") << "yes" << true << true;
}

// Code that goes on while the exit question is on screen (a read's end, a network answer) would
// open two message boxes: they wait for the answer. After "no" they open, in their order, one after
// the other; after "yes" (or a quit signal, which answers "no" so that the asking code goes on)
// never, unless the end is given up after all (a close waiting for a wait to end, and a recording
// started meanwhile).
void TestWindowBase::windowsWaitForTheExitQuestion()
{
    QFETCH(QString, reply);
    QFETCH(bool, duringWait);
    QFETCH(bool, opens);
    int state = BaseWindow::PREVIEW;
    BaseWindow::setEngineStatusProvider([&state] { return state; });
    QPointer<GuardedWindow> w = new GuardedWindow;
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->show();

    QStringList events;
    int shown = 0; // boxes of the code going on, on screen at once
    auto tell = [&events, &shown](const QString &text) {
        return [&events, &shown, text] {
            events << text;
            ++shown;
            ErrorMesg box(200);
            box.setContentText(text);
            box.exec();
            --shown;
        };
    };
    QObject context;
    AutoAnswer answer;
    answer.next([&](QWidget *dialog) {
        auto *question = qobject_cast<ConfirmMesg *>(dialog);
        QVERIFY(question);
        bool handed = false;
        QTimer::singleShot(0, &context, [&] {
            QuestionGate::whenFree(&context, tell(QStringLiteral("first")));
            QuestionGate::whenFree(&context, tell(QStringLiteral("second")));
            handed = true;
        });
        QTRY_VERIFY(handed);
        QCOMPARE(QApplication::activeModalWidget(), dialog);
        QVERIFY(QuestionGate::questionOpen());
        events << QStringLiteral("answered");
        if (reply == QLatin1String("quit")) {
            BaseWindow::setQuitting(true);
            question->reject();
        } else {
            (reply == QLatin1String("yes") ? question->btnConfirm : question->btnCancel)->click();
        }
    });
    QList<int> shownWhenAnswered;
    for (int i = 0; i < 2; ++i) {
        answer.next([&shownWhenAnswered, &shown](QWidget *box) {
            shownWhenAnswered << shown;
            qobject_cast<QDialog *>(box)->accept();
        });
    }

    if (!duringWait) {
        w->closeBtnClicked();
        // Whatever was handed on for later runs now.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    } else {
        QEventLoop request; // a blocking request of the window, nested in the application's loop
        QTimer::singleShot(0, &request, [&] {
            w->closeBtnClicked();
            QVERIFY(w->closePending());
            state = BaseWindow::RECORD; // a recording starts before the wait is over
        });
        QTimer poll;
        connect(&poll, &QTimer::timeout, &request, [&] {
            if (events.size() == 3 || !w)
                request.quit();
        });
        poll.start(20);
        QTimer::singleShot(20000, &request, &QEventLoop::quit); // bound
        BaseWindow::setMainLoopLevel(0);
        request.exec();
        BaseWindow::setMainLoopLevel(1);
        QVERIFY(!w.isNull());
        QTRY_VERIFY(!w->closePending());
    }
    if (opens) {
        QTRY_COMPARE(answer.pending(), 0);
        QCOMPARE(events, QStringList({"answered", "first", "second"}));
        QCOMPARE(shownWhenAnswered, QList<int>({1, 1}));
        QVERIFY(!w.isNull() && w->isVisible());
    } else {
        QCOMPARE(events, QStringList{"answered"});
        QCOMPARE(answer.pending(), 2);
        if (reply == QLatin1String("yes"))
            QTRY_VERIFY(w.isNull());
    }
    QVERIFY(!QuestionGate::questionOpen());
    delete w;
}

void TestWindowBase::titleRow()
{
    BaseWindow::setEngineStatusProvider({});
    QCOMPARE(BaseWindow::engineStatus(), int(BaseWindow::IDLE));

    {
        // A window that never installs its title row still cleans up after itself.
        BaseWindow bare;
        QVERIFY(bare.btnMinWin->parent() == nullptr);
    }

    GuardedWindow w;
    QHBoxLayout *row = w.title_layout;
    QCOMPARE(row->count(), 3);
    QVERIFY(row->itemAt(0)->spacerItem() != nullptr);
    QCOMPARE(row->itemAt(1)->widget(), static_cast<QWidget *>(w.btnMinWin));
    QCOMPARE(row->itemAt(2)->widget(), static_cast<QWidget *>(w.btnCloseWin));
    QCOMPARE(row->itemAt(1)->alignment(), Qt::AlignTop);
    QCOMPARE(row->itemAt(2)->alignment(), Qt::AlignTop);
    QCOMPARE(row->spacing(), 0);
    QCOMPARE(row->contentsMargins(), QMargins(0, 0, 5, 0));
    QCOMPARE(w.btnMinWin->picName(), QStringLiteral(":/resource/min"));
    QCOMPARE(w.btnCloseWin->picName(), QStringLiteral(":/resource/close"));

    w.show();
    QTest::mouseClick(w.btnMinWin, Qt::LeftButton);
    QVERIFY(w.windowState() & Qt::WindowMinimized);
}

QUORVEX_TEST_MAIN(TestWindowBase)
#include "tst_windowbase.moc"
