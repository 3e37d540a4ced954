/*
 * Answers modal dialogs in tests from a queue of per-dialog actions. The constructor starts a 10
 * ms timer. On each tick poll() takes the front action, but only when the queue is non-empty, no
 * action is in flight and a visible modal widget exists. It then records that widget's class,
 * title and label texts and posts the action through the event loop. m_running covers the gap
 * between dequeue and the posted call, so pending() still counts the action and poll() cannot hand
 * a second action to the same dialog meanwhile. The button helpers share queueClick(), which logs
 * a miss in m_errors and still closes the dialog.
 */
#include "autoanswer.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTest>
#include <QTimer>

namespace {

// Tries roles in the given order, and within each role checks the default button first. For
// example, with {Accept, Yes}, a box whose default is Yes but which also has an Ok (Accept) button
// returns Ok, because Accept is tried first. Returns nullptr when no button has any of the roles.
QAbstractButton *messageBoxButton(QMessageBox *box, std::initializer_list<QMessageBox::ButtonRole> roles)
{
    for (QMessageBox::ButtonRole role : roles) {
        QAbstractButton *def = box->defaultButton();
        if (def && box->buttonRole(def) == role)
            return def;
        for (QAbstractButton *b : box->buttons())
            if (box->buttonRole(b) == role)
                return b;
    }
    return nullptr;
}

QString plainText(QString text)
{
    // text is taken by value, so remove() edits a copy and "&Save" compares equal to "Save".
    return text.remove(QLatin1Char('&'));
}

} // namespace

AutoAnswer::AutoAnswer(QObject *parent) : QObject(parent), m_timer(new QTimer(this))
{
    m_timer->setInterval(10);
    connect(m_timer, &QTimer::timeout, this, &AutoAnswer::poll);
    // Polling starts at construction, so an action queued later is used on the first tick at which
    // a modal dialog is visible.
    m_timer->start();
}

AutoAnswer::~AutoAnswer() = default;

void AutoAnswer::next(std::function<void(QWidget *)> action)
{
    m_queue.enqueue(std::move(action));
}

void AutoAnswer::accept()
{
    next([](QWidget *w) {
        if (auto *box = qobject_cast<QMessageBox *>(w)) {
            // Clicking a real button makes exec() and the static QMessageBox helpers report that
            // button; accept() is only the fallback, and a widget that is not a dialog is closed.
            if (QAbstractButton *b = messageBoxButton(box, {QMessageBox::AcceptRole, QMessageBox::YesRole})) {
                b->click();
                return;
            }
        }
        if (auto *d = qobject_cast<QDialog *>(w))
            d->accept();
        else
            w->close();
    });
}

void AutoAnswer::reject()
{
    next([](QWidget *w) {
        if (auto *box = qobject_cast<QMessageBox *>(w)) {
            // The escape button comes first, then a Reject or No role button. A box with exactly
            // one button, such as an information box with only Ok, gets that button so it still
            // closes.
            QAbstractButton *b = box->escapeButton();
            if (!b)
                b = messageBoxButton(box, {QMessageBox::RejectRole, QMessageBox::NoRole});
            if (!b && box->buttons().size() == 1)
                b = box->buttons().first();
            if (b) {
                b->click();
                return;
            }
        }
        if (auto *d = qobject_cast<QDialog *>(w))
            d->reject();
        else
            w->close();
    });
}

void AutoAnswer::queueClick(const QString &what, std::function<bool(QWidget *)> clicker)
{
    // what and clicker are captured by value because the action runs later from poll(). A miss is
    // logged with the class and title, and the dialog is still closed so exec() returns and the
    // test does not hang.
    next([this, what, clicker](QWidget *w) {
        if (clicker(w))
            return;
        m_errors << QStringLiteral("no button %1 in %2 \"%3\"")
                        .arg(what, QString::fromLatin1(w->metaObject()->className()), w->windowTitle());
        if (auto *d = qobject_cast<QDialog *>(w))
            d->reject();
        else
            w->close();
    });
}

void AutoAnswer::clickButton(const QString &objectName)
{
    queueClick(QStringLiteral("named \"%1\"").arg(objectName), [objectName](QWidget *w) {
        auto *b = w->findChild<QAbstractButton *>(objectName);
        if (!b)
            return false;
        b->click();
        return true;
    });
}

void AutoAnswer::clickButtonText(const QString &text)
{
    queueClick(QStringLiteral("with text \"%1\"").arg(text), [text](QWidget *w) {
        const QString wanted = plainText(text);
        for (QAbstractButton *b : w->findChildren<QAbstractButton *>()) {
            // Only visible buttons count, and the first match in findChildren() order is clicked.
            if (b->isVisible() && plainText(b->text()) == wanted) {
                b->click();
                return true;
            }
        }
        return false;
    });
}

void AutoAnswer::clickStandardButton(QDialogButtonBox::StandardButton which)
{
    // The description shows the value in hex; for example, 1024 prints as "standard 0x400".
    queueClick(QStringLiteral("standard 0x%1").arg(int(which), 0, 16), [which](QWidget *w) {
        QAbstractButton *b = nullptr;
        if (auto *box = qobject_cast<QMessageBox *>(w))
            b = box->button(QMessageBox::StandardButton(int(which)));
        for (QDialogButtonBox *bb : w->findChildren<QDialogButtonBox *>()) {
            if (b)
                break;
            b = bb->button(which);
        }
        if (!b)
            return false;
        b->click();
        return true;
    });
}

QStringList AutoAnswer::seenTexts() const
{
    return m_texts;
}

QStringList AutoAnswer::seenTitles() const
{
    return m_titles;
}

QStringList AutoAnswer::seenClasses() const
{
    return m_classes;
}

QStringList AutoAnswer::errors() const
{
    return m_errors;
}

int AutoAnswer::pending() const
{
    // An action that has been dequeued but has not run yet still counts; one queued action plus
    // one posted action gives 2.
    return m_queue.size() + (m_running ? 1 : 0);
}

int AutoAnswer::answered() const
{
    return m_answered;
}

bool AutoAnswer::waitUntilDone(int timeoutMs)
{
    // qWaitFor spins the event loop, so the timer and the posted actions keep running while it
    // waits. It returns false if actions remain after timeoutMs.
    return QTest::qWaitFor([this] { return pending() == 0; }, timeoutMs);
}

void AutoAnswer::record(QWidget *dialog)
{
    m_classes << QString::fromLatin1(dialog->metaObject()->className());
    m_titles << dialog->windowTitle();
    for (QLabel *label : dialog->findChildren<QLabel *>()) {
        if (!label->text().isEmpty())
            m_texts << label->text();
    }
}

void AutoAnswer::poll()
{
    if (m_queue.isEmpty() || m_running)
        return;
    QWidget *w = QApplication::activeModalWidget();
    if (!w || !w->isVisible())
        return;
    auto action = m_queue.dequeue();
    // Recorded at dequeue, before the action can change the dialog.
    record(w);
    m_running = true;
    // QPointer goes null if the dialog is destroyed before the posted call runs, which turns into
    // an error entry instead of a call on a dead widget.
    QPointer<QWidget> target(w);
    // Run from the event loop rather than inside the timer's slot: an action that opens a nested
    // modal dialog blocks there, and the timer must keep polling meanwhile.
    QMetaObject::invokeMethod(
        this,
        [this, target, action] {
            // Cleared before the action runs, so if the action blocks in a nested exec(), poll()
            // can already answer the nested dialog.
            m_running = false;
            ++m_answered;
            if (target)
                action(target);
            else
                m_errors << QStringLiteral("dialog closed before its answer ran");
        },
        Qt::QueuedConnection);
}
