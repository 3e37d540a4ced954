#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

// Ends the program in order when it is asked to from outside (SIGTERM, SIGINT, SIGHUP): a running
// recording is stopped as the low-disk stop does, without a question, so that its file is complete
// and its catalogue row gets its facts; then every window closes and the event loop ends.
// A recording being started (its check before the start) is cancelled instead: no recording, no
// catalogue row. A camera still opening is given up with the windows.
//
// Steps run from a timer on the GUI thread, never inside a nested wait: a message box that is open
// is rejected first, and the windows close only once no stop is under way and no local event loop
// (a request, a stop's wait) is running, or after stopWaitMs.
class OrderlyQuit : public QObject
{
    Q_OBJECT
public:
    explicit OrderlyQuit(QObject *parent = nullptr);

    // Ends the event loop; QCoreApplication::quit by default (tests replace it).
    std::function<void()> quitApp;
    // Longest wait for recordings to be handed over before the windows close anyway.
    int stopWaitMs = 60000;

    bool isQuitting() const { return quitting; }

public slots:
    // Starts the ordered end; later requests while it runs are only logged.
    void begin(int signalNumber);

signals:
    // The windows are closed and quitApp has been called.
    void finished();

private:
    void step();

    QTimer timer;
    QElapsedTimer since;
    bool quitting = false;
};
