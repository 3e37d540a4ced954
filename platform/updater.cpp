/*
 * Runs the maintenance tool as a child process to check for updates and turns its answer into a
 * list or an error report. checkForUpdates() starts the process and a single-shot timer; the
 * output, finish, error and timeout slots then race, and the first to report calls
 * releaseProcess(), which nulls m_process so the others return quietly. A reported check emits
 * checkUpdatesDone() once; abortUpdateCheck() ends one silently. runUpdaterOnExit() is separate,
 * working through a file-wide connection to aboutToQuit.
 */
#include "updater.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QXmlStreamReader>

namespace {

// One scheduled start per process: a later schedule replaces an earlier one.
QMetaObject::Connection scheduledRun;

QString resolveToolPath(const QString& path)
{
    // An empty path stays empty; a relative one is taken against the program's folder, or the
    // current directory when no application object exists yet.
    if (path.isEmpty() || QDir::isAbsolutePath(path))
        return path;
    const QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    return QDir(dir).absoluteFilePath(path);
}

} // namespace

Updater::Updater(const QString& maintenanceToolPath, QObject* parent)
    : QObject(parent)
    , m_toolPath(resolveToolPath(maintenanceToolPath))
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &Updater::onTimeout);
}

Updater::~Updater()
{
    // Kills at once and waits up to one second; nothing is emitted.
    if (isRunning())
        abortUpdateCheck(0, false);
}

bool Updater::isRunning() const
{
    return m_process != nullptr;
}

bool Updater::checkForUpdates()
{
    if (isRunning())
        return false;
    // The previous check's results stay readable until a new check starts here.
    m_updates.clear();
    m_errorLog.clear();
    m_errorCode = 0;
    m_stdout.clear();
    m_stderr.clear();
    m_outputOverflow = false;

    m_process = new QProcess(this);
    m_process->setProgram(m_toolPath);
    m_process->setArguments({ QStringLiteral("--checkupdates") });
    m_process->setWorkingDirectory(QFileInfo(m_toolPath).absolutePath());
    connect(m_process, &QProcess::readyReadStandardOutput, this, &Updater::onReadyRead);
    connect(m_process, &QProcess::readyReadStandardError, this, &Updater::onReadyRead);
    connect(m_process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this, &Updater::onFinished);
    connect(m_process, &QProcess::errorOccurred, this, &Updater::onProcessError);
    m_timer.start(m_timeoutMs);
    // ReadOnly gives the tool no standard input from here; a failed start arrives through
    // onProcessError().
    m_process->start(QIODevice::ReadOnly);
    return true;
}

void Updater::onReadyRead()
{
    if (!m_process)
        return;
    m_stdout += m_process->readAllStandardOutput();
    m_stderr += m_process->readAllStandardError();
    // Example: 3 MiB of standard output and 2 MiB of standard error exceed 4 MiB; standard output
    // keeps 3 MiB, standard error is cut to 1 MiB, and the check fails.
    if (m_stdout.size() + m_stderr.size() > MaxOutputBytes) {
        m_outputOverflow = true;
        m_stdout.truncate(MaxOutputBytes);
        m_stderr.truncate(MaxOutputBytes - m_stdout.size());
        finishWithError(QByteArrayLiteral("the maintenance tool's answer is too large"), -1);
    }
}

void Updater::onFinished(int exitCode, QProcess::ExitStatus status)
{
    // Drains output not yet delivered; this may itself end the check on overflow, hence the test
    // below.
    onReadyRead();
    if (!m_process)
        return; // already reported
    const QByteArray output = m_stdout + m_stderr;
    if (status != QProcess::NormalExit) {
        finishWithError("the maintenance tool crashed\n" + output, -1);
        return;
    }
    if (exitCode != 0) {
        finishWithError(output, exitCode);
        return;
    }
    QList<UpdateInfo> updates;
    QString error;
    // Only standard output is parsed; a parse failure is reported with code 0, since the tool
    // itself exited normally.
    if (!parseUpdates(m_stdout, &updates, &error)) {
        finishWithError("could not read the maintenance tool's answer: " + error.toUtf8() + "\n" + output, 0);
        return;
    }
    // The process is released before the results are set and emitted, so a slot that starts a new
    // check finds none running.
    releaseProcess();
    m_updates = updates;
    m_errorCode = 0;
    emit checkUpdatesDone(!m_updates.isEmpty(), false);
}

void Updater::onProcessError(QProcess::ProcessError error)
{
    // A crash or a kill also ends in finished(); only a failed start does not.
    if (error != QProcess::FailedToStart || !m_process)
        return;
    finishWithError("failed to start the maintenance tool " + m_toolPath.toUtf8() + ": "
                        + m_process->errorString().toUtf8(),
        -1);
}

void Updater::onTimeout()
{
    if (!m_process)
        return;
    // Draining first lets the log include what the tool printed before the timeout.
    onReadyRead();
    if (!m_process)
        return;
    finishWithError(QStringLiteral("the maintenance tool did not answer within %1 ms\n").arg(m_timeoutMs).toUtf8()
            + m_stdout + m_stderr,
        -1);
}

void Updater::finishWithError(const QByteArray& log, int code)
{
    // Released first, so later signals from the process no longer reach this object.
    releaseProcess();
    m_updates.clear();
    m_errorLog = log;
    m_errorCode = code;
    emit checkUpdatesDone(false, true);
}

// Stops listening to the check's process and makes sure it ends; the object goes later.
void Updater::releaseProcess()
{
    m_timer.stop();
    QProcess* process = m_process;
    m_process = nullptr;
    if (!process)
        return;
    // Disconnecting keeps the finished() caused by kill() from reaching onFinished().
    process->disconnect(this);
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(1000);
    }
    // deleteLater(), because this can run inside a slot called by this very process.
    process->deleteLater();
}

void Updater::abortUpdateCheck(int maxDelay, bool async)
{
    m_timer.stop();
    QProcess* process = m_process;
    m_process = nullptr;
    if (!process)
        return;
    process->disconnect(this);
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
        return;
    }
    if (maxDelay <= 0) {
        process->kill();
        process->waitForFinished(1000);
        process->deleteLater();
        return;
    }
    process->terminate();
    if (async) {
        // The process object stays until the tool has ended; kill it if it takes too long.
        connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), process, &QObject::deleteLater);
        QTimer::singleShot(maxDelay, process, [process] {
            if (process->state() != QProcess::NotRunning)
                process->kill();
        });
        return;
    }
    // Blocks up to maxDelay for a clean end, then kills.
    if (!process->waitForFinished(maxDelay)) {
        process->kill();
        process->waitForFinished(1000);
    }
    process->deleteLater();
}

void Updater::runUpdaterOnExit(const QStringList& arguments)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        qWarning() << "runUpdaterOnExit: no application object";
        return;
    }
    // Drops an earlier schedule, so only the latest arguments are used.
    QObject::disconnect(scheduledRun);
    const QString tool = m_toolPath;
    // The lambda copies tool and arguments, so it does not depend on this object; it disconnects
    // itself so a second aboutToQuit cannot start the tool twice.
    scheduledRun = QObject::connect(app, &QCoreApplication::aboutToQuit, app, [tool, arguments] {
        QObject::disconnect(scheduledRun);
        const bool started = QProcess::startDetached(tool, arguments, QFileInfo(tool).absolutePath());
        if (started)
            qDebug() << "started the maintenance tool with" << arguments;
        else
            qWarning() << "failed to start the maintenance tool" << tool << "with" << arguments;
    });
}

// Both pointers are dereferenced without a null check.
bool Updater::parseUpdates(const QByteArray& output, QList<UpdateInfo>* updates, QString* error)
{
    updates->clear();
    // The tool may write log lines before the list.
    const int start = output.indexOf("<updates");
    if (start < 0) {
        *error = QStringLiteral("no update list");
        return false;
    }
    QXmlStreamReader xml(output.mid(start));
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("updates")) {
        *error = QStringLiteral("no update list");
        return false;
    }
    while (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String("update")) {
            xml.skipCurrentElement();
            continue;
        }
        const QXmlStreamAttributes attributes = xml.attributes();
        UpdateInfo info;
        info.name = attributes.value(QLatin1String("name")).toString();
        info.version = QVersionNumber::fromString(attributes.value(QLatin1String("version")).toString());
        bool sizeOk = true;
        const QStringRef size = attributes.value(QLatin1String("size"));
        // size is optional: absent or empty leaves 0, while a value such as "12kB" fails the parse
        // and the whole list.
        if (!size.isEmpty())
            info.size = size.toULongLong(&sizeOk);
        // Example: version="abc" gives a null QVersionNumber, so the entry is invalid; the list is
        // cleared so a caller never gets part of it.
        if (info.name.isEmpty() || info.version.isNull() || !sizeOk) {
            *error = QStringLiteral("invalid update entry at line %1").arg(xml.lineNumber());
            updates->clear();
            return false;
        }
        updates->append(info);
        xml.skipCurrentElement();
    }
    // readNextStartElement() stops at </updates> or at an error.
    if (xml.hasError() || !xml.isEndElement() || xml.name() != QLatin1String("updates")) {
        *error = xml.hasError() ? xml.errorString() : QStringLiteral("unterminated update list");
        updates->clear();
        return false;
    }
    return true;
}

QDebug operator<<(QDebug debug, const Updater::UpdateInfo& info)
{
    // The saver restores spacing after nospace() when debug goes out of scope.
    QDebugStateSaver saver(debug);
    debug.nospace() << "UpdateInfo(" << info.name << ", " << info.version.toString() << ", " << info.size << ")";
    return debug;
}
