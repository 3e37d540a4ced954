#include "runlog.h"

#include "crashhandler.h"
#include "globals.h"
#include "inifile.h"
#include "inivalue.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QTime>

#include <cstdio>
#include <cstdlib>

namespace {

// Path of the current run log as the handler uses it. Never destroyed, so that messages emitted while
// the process shuts down (static destructors, late threads) still find it.
QString &handlerLogPath()
{
    static QString *path = new QString;
    return *path;
}

void writeStdout(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void echo(const QString &msg)
{
    writeStdout(msg.toUtf8() + '\n');
}

QString lineWithContext(const char *label, const QMessageLogContext &context, const QString &msg)
{
    return QStringLiteral("%1: %2  %3  %4  %5")
        .arg(QLatin1String(label), msg, QString::fromUtf8(context.file), QString::number(context.line),
             QString::fromUtf8(context.function));
}

void appendLine(const QString &path, const QString &line)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Append)) {
        writeStdout("Can't open log file " + file.errorString().toUtf8() + '\n');
        return;
    }
    file.write('\n' + line.toUtf8());
    file.close();
}

// Set while this thread is inside the handler: a message raised by the handler's own work (a Qt warning
// from the file code, say) must not try to take the non-recursive lock a second time.
thread_local bool insideHandler = false;

} // namespace

QString runLogFileName(const QString &timePoint)
{
    return QStringLiteral("log/log%1.lgt").arg(timePoint);
}

QString composeLogLine(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    switch (type) {
    case QtDebugMsg:
        return QStringLiteral("[%1] %2").arg(QTime::currentTime().toString(QStringLiteral("hh:mm:ss:zzz")), msg);
    case QtWarningMsg:
        return lineWithContext("Warning", context, msg);
    case QtCriticalMsg:
        return lineWithContext("Critical", context, msg);
    case QtInfoMsg:
        return lineWithContext("Info", context, msg);
    case QtFatalMsg:
        return lineWithContext("Fatal", context, msg);
    }
    return msg;
}

void LogMsgOutput(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    if (insideHandler) {
        echo(msg);
        if (type == QtFatalMsg)
            std::abort();
        return;
    }
    insideHandler = true;
    {
        QMutexLocker locker(&mutex);
        echo(msg);
        appendLine(handlerLogPath(), composeLogLine(type, context, msg));
        if (type == QtFatalMsg)
            std::abort();
    }
    insideHandler = false;
}

bool createLogFolder()
{
    if (QFileInfo(QStringLiteral("log")).isDir())
        return true;
    const bool created = QDir().mkdir(QStringLiteral("log"));
    qDebug() << (created ? "目录创建成功" : "目录创建失败");
    return created;
}

bool readEnableLog()
{
    IniSettings settings(QStringLiteral("IvraMonitor.ini"));
    const bool enabled = readIniBool(settings, QStringLiteral("EnableLOG"), false);
    qDebug() << "EnableLOG" << enabled;
    return enabled;
}

void startRunLog()
{
    timePoint = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-hh-mm-ss"));
    const QString path = runLogFileName(timePoint);

    QFile file(path);
    if (file.open(QIODevice::ReadWrite | QIODevice::Append)) {
        // A file of this name can only come from another start in the same second: keep its lines and
        // add this run's header after them.
        QByteArray header = file.size() > 0 ? QByteArrayLiteral("\n") : QByteArray();
        header += timePoint.toUtf8() + "\nexe rev is " + revision.toUtf8();
        file.write(header);
        file.close();
    } else {
        writeStdout("Can't open log file " + file.errorString().toUtf8() + '\n');
    }

    handlerLogPath() = path;
    CrashHandler::setRunLogFile(QFile::encodeName(QFileInfo(path).absoluteFilePath()).constData());
    qSetMessagePattern(QStringLiteral("%{time}%{file}(%{line}): %{message}"));
    qInstallMessageHandler(LogMsgOutput);
}
