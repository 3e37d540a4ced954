#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP (a kill, Ctrl+C, the end of the session or a shutdown of the
// machine) as a Qt signal on the thread that installed them. The signal handler only writes the
// signal number into a socket pair; a socket notifier reads it in the event loop, where the
// program can end its work in order. The crash signals stay with CrashHandler.
class QuitSignals : public QObject
{
    Q_OBJECT
public:
    // Installs the handlers; one instance at a time (a second returns null). The destructor puts
    // back the handlers that were there before.
    static QuitSignals *install(QObject *parent = nullptr);
    ~QuitSignals() override;

signals:
    // One emission per signal received.
    void quitRequested(int signalNumber);

private:
    explicit QuitSignals(QObject *parent);
    void readSignals();

    QSocketNotifier *notifier = nullptr;
};
