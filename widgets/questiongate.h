#pragma once

#include <QString>
#include <Qt>

#include <functional>

class QObject;

// A question on screen that the operator has not answered yet (the close guard's "请确认退出程序？")
// holds back every window that code running meanwhile would open: code that goes on from a read
// off the window's thread, a network answer, a timer or a status of the engine. Such code hands
// the opening of its window to whenFree(), which runs it at once when no question is open, and
// otherwise once the question has closed, in the order handed over and one after the other,
// unless the answer ends the program: then it never runs (unless that end is given up after all).
//
// Handlers of clicks need none of this: no click reaches a window under a modal question. GUI
// thread only.
namespace QuestionGate {

// Runs `open` now, or as said above; never once `context` is gone.
void whenFree(QObject *context, std::function<void()> open);
// An error box (ErrorMesg of `height`, with its own title when one is given) showing `text` in
// `format` (Qt::PlainText for a text from outside), opened through whenFree.
void tellWhenFree(QObject *context, int height, const QString &text, const QString &title = QString(),
                  Qt::TextFormat format = Qt::AutoText);

// Whether a question the operator has not answered is on screen.
bool questionOpen();

// A question on screen for the lifetime of this object. When it goes, what waited opens, unless
// the answer ends the program (endsProgram()).
class Asking
{
public:
    Asking();
    ~Asking();
    Asking(const Asking &) = delete;
    Asking &operator=(const Asking &) = delete;

    void endsProgram() { m_endsProgram = true; }

private:
    bool m_endsProgram = false;
};

// An end of the program that a question's answer had decided on does not come after all (a close
// waiting for a wait to end found a recording started meanwhile): what the question held back
// opens now.
void programEndGivenUp();

} // namespace QuestionGate
