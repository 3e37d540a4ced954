#pragma once
// Answers modal dialogs (QDialog::exec, QMessageBox::information/question/...) in offscreen tests.
//
// Queue one action per dialog expected, then run the code that opens them:
//   AutoAnswer answer;
//   answer.clickButton("btnOk");         // the first dialog: click its button "btnOk"
//   answer.accept();                     // the message box that this opens
//   dialog.exec();
//   QCOMPARE(answer.pending(), 0);
//   QVERIFY(answer.seenTexts().contains(QStringLiteral("保存成功")));
//
// A timer polls QApplication::activeModalWidget() every 10 ms. When a modal widget is showing and an
// action is queued, the first action is taken off the queue and run on that widget (from the event
// loop, so an action that opens a nested dialog does not block the answering of that one).
// One action runs per poll: an action that leaves the dialog open (fill in a field) is followed by
// the next queued action on the same dialog, and a dialog shown again (exec() in a loop) is answered
// again. A dialog that shows up while nothing is queued is left alone (the test will hang on it, so
// queue enough actions; pending() tells what was not used).

#include <QDialogButtonBox>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QStringList>

#include <functional>

class QTimer;
class QWidget;

class AutoAnswer : public QObject
{
    Q_OBJECT
public:
    explicit AutoAnswer(QObject *parent = nullptr);
    ~AutoAnswer() override;

    // Queue any action on the next modal dialog.
    void next(std::function<void(QWidget *dialog)> action);
    // QDialog::accept(). On a QMessageBox: clicks its button with the Accept or Yes role
    // (so QMessageBox::question() returns Yes/Ok), falling back to QDialog::accept().
    void accept();
    // QDialog::reject(). On a QMessageBox: clicks its escape button, else a Reject/No role button.
    void reject();
    // Clicks the child QAbstractButton with this object name. When there is none, the dialog is
    // rejected (so the test does not hang) and the miss is listed in errors().
    void clickButton(const QString &objectName);
    // Clicks the child button whose text (without '&' shortcuts) is this text.
    void clickButtonText(const QString &text);
    // Clicks a QMessageBox / QDialogButtonBox standard button (Yes, No, Ok, Cancel, ...).
    void clickStandardButton(QDialogButtonBox::StandardButton which);

    QStringList seenTexts() const;   // non-empty QLabel texts of every dialog answered, in order
    QStringList seenTitles() const;  // window title of every dialog answered, in order
    QStringList seenClasses() const; // class name of every dialog answered (e.g. "QMessageBox")
    QStringList errors() const;      // actions that could not do what they were asked
    int pending() const;             // actions not yet used
    int answered() const;            // actions run so far

    // Spins the event loop until every queued action has run (or the timeout passes).
    bool waitUntilDone(int timeoutMs);

private:
    void poll();
    void record(QWidget *dialog);
    void queueClick(const QString &what, std::function<bool(QWidget *)> clicker);

    QTimer *m_timer;
    QQueue<std::function<void(QWidget *)>> m_queue;
    bool m_running = false; // an action was taken off the queue and has not yet started
    QStringList m_texts, m_titles, m_classes, m_errors;
    int m_answered = 0;
};
