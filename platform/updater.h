#pragma once

#include <QByteArray>
#include <QDebug>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVersionNumber>

// Asks the installer framework's maintenance tool for updates, in place of the update
// library the Windows program uses.
//
// The check runs the tool as a child process with "--checkupdates". The tool answers on
// standard output with
//     <updates><update name="..." version="..." size="..."/>...</updates>
// and exit code 0 (an empty <updates/> when there are none); any other exit code is an
// error, whose output may say "no updates available". A tool that cannot be started,
// crashes, answers with something that is not that list, or does not end within
// checkTimeout() is reported as an error as well; the check never hangs.
class Updater : public QObject
{
    Q_OBJECT
public:
    struct UpdateInfo {
        QString name;
        QVersionNumber version;
        quint64 size = 0;
    };

    static constexpr int DefaultCheckTimeoutMs = 60000;
    // Most output kept from the tool; more than this is an error.
    static constexpr int MaxOutputBytes = 4 * 1024 * 1024;

    // A relative `maintenanceToolPath` is resolved against the program's folder.
    explicit Updater(const QString& maintenanceToolPath, QObject* parent = nullptr);
    ~Updater() override;

    QString maintenanceToolPath() const { return m_toolPath; }

    // Starts a check; false when one is already running. The result arrives through
    // checkUpdatesDone().
    bool checkForUpdates();
    bool isRunning() const;

    // Ends a running check: asks the tool to terminate and kills it when it has not ended
    // after `maxDelay` ms (at once when maxDelay <= 0). Synchronous unless `async`. An
    // aborted check reports nothing.
    void abortUpdateCheck(int maxDelay = 0, bool async = false);

    // The updates the last check found.
    QList<UpdateInfo> updateInfo() const { return m_updates; }
    // The tool's output (or our own description of the failure) when the last check failed.
    QByteArray getErrorLog() const { return m_errorLog; }
    // The tool's exit code of the last check; -1 when it did not end normally.
    int getErrorCode() const { return m_errorCode; }

    // Starts the tool detached with `arguments` when the application is about to quit.
    // Calling it again replaces the arguments. The start happens even when this object
    // has been deleted by then.
    void runUpdaterOnExit(const QStringList& arguments);

    int checkTimeout() const { return m_timeoutMs; }
    void setCheckTimeout(int msecs) { m_timeoutMs = msecs; }

    // Reads the tool's answer; false (with `error`) when it holds no valid update list.
    static bool parseUpdates(const QByteArray& output, QList<UpdateInfo>* updates, QString* error);

signals:
    void checkUpdatesDone(bool hasUpdates, bool hasError);

private:
    void onReadyRead();
    void onFinished(int exitCode, QProcess::ExitStatus status);
    void onProcessError(QProcess::ProcessError error);
    void onTimeout();
    void finishWithError(const QByteArray& log, int code);
    void releaseProcess();

    QString m_toolPath;
    QProcess* m_process = nullptr;
    QTimer m_timer;
    QByteArray m_stdout;
    QByteArray m_stderr;
    bool m_outputOverflow = false;
    int m_timeoutMs = DefaultCheckTimeoutMs;
    QList<UpdateInfo> m_updates;
    QByteArray m_errorLog;
    int m_errorCode = 0;
    QMetaObject::Connection m_onExit;
};

QDebug operator<<(QDebug debug, const Updater::UpdateInfo& info);
