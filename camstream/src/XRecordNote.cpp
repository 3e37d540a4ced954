#include "XRecordNote.h"

#include <QByteArray>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>

namespace XRecordNote {

const char kNoteFileName[] = "recording.unfinished";

namespace {

// A path is far shorter; a note larger than this is not one.
constexpr qint64 kMaxNoteBytes = 8192;

QMutex& noteMutex()
{
    static QMutex m;
    return m;
}

// The file being written by this process (empty when none); guarded by noteMutex.
QString& activePath()
{
    static QString path;
    return path;
}

// Serialises the finishing of files written before.
QMutex& finishMutex()
{
    static QMutex m;
    return m;
}

QString absolute(const std::string& path)
{
    return QFileInfo(QFile::decodeName(QByteArray::fromStdString(path))).absoluteFilePath();
}

QString notePath()
{
    return QDir::current().absoluteFilePath(QString::fromLatin1(kNoteFileName));
}

// The path the note names; empty when there is no usable note.
QString readNote()
{
    const QFileInfo info(notePath());
    if (!info.exists())
        return QString();
    if (!info.isFile() || info.isSymLink() || info.size() > kMaxNoteBytes) {
        qWarning() << "recording note" << info.filePath() << "is not a note: ignored";
        return QString();
    }
    QFile f(info.filePath());
    if (!f.open(QIODevice::ReadOnly)) {
        qWarning() << "recording note unreadable:" << f.errorString();
        return QString();
    }
    return QFile::decodeName(f.read(kMaxNoteBytes).trimmed());
}

void removeNote()
{
    if (QFile::exists(notePath()) && !QFile::remove(notePath()))
        qWarning() << "recording note" << notePath() << "cannot be removed";
}

} // namespace

void Begin(const std::string& path)
{
    const QString file = absolute(path);
    QMutexLocker lock(&noteMutex());
    activePath() = file;
    // Written whole or not at all: a note cut by a power cut would name another file.
    QSaveFile note(notePath());
    if (!note.open(QIODevice::WriteOnly) || note.write(QFile::encodeName(file) + '\n') < 0 || !note.commit())
        qWarning() << "recording note" << notePath() << "not written:" << note.errorString();
}

void End(const std::string& path)
{
    const QString file = absolute(path);
    QMutexLocker lock(&noteMutex());
    if (activePath() == file)
        activePath().clear();
    if (readNote() == file)
        removeNote();
}

bool BeingWritten(const std::string& path)
{
    const QString file = absolute(path);
    QMutexLocker lock(&noteMutex());
    return !activePath().isEmpty() && activePath() == file;
}

XRecordFile::Finish FinishFile(const std::string& path, const std::atomic<bool>* stop)
{
    XRecordFile::Finish r;
    const QString file = absolute(path);
    {
        QMutexLocker lock(&noteMutex());
        if (!activePath().isEmpty() && activePath() == file) {
            r.error = "being recorded";
            return r;
        }
    }
    const QFileInfo info(file);
    if (!info.exists()) {
        r.error = "no such file";
        return r;
    }
    if (!info.isFile() || info.isSymLink()) {
        r.error = "not a regular file";
        return r;
    }
    QMutexLocker lock(&finishMutex());
    return XRecordFile::FinishRecordingFile(QFile::encodeName(file).toStdString(), stop);
}

std::string FinishNoted(const std::atomic<bool>* stop)
{
    QString file;
    {
        QMutexLocker lock(&noteMutex());
        file = readNote();
        if (file.isEmpty())
            return std::string();
    }
    const QString suffix = QFileInfo(file).suffix().toLower();
    XRecordFile::Finish done;
    if (!QFileInfo(file).isAbsolute() || (suffix != QLatin1String("mp4") && suffix != QLatin1String("mov"))) {
        done.error = "not a recording's name";
    } else {
        done = FinishFile(QFile::encodeName(file).toStdString(), stop);
    }
    if (done.ok) {
        qInfo() << "interrupted recording" << file << "finished:" << done.durationUs / 1000 << "ms, cut"
                << done.cutBytes << "bytes";
    } else if (done.stopped) {
        // Left as a killed program leaves it: the note stays and the next start finishes it.
        qInfo() << "interrupted recording" << file << "not finished: stopped (the program ends); the next start"
                << "finishes it";
        return std::string();
    } else {
        qWarning() << "interrupted recording" << file << "not finished:" << QString::fromStdString(done.error);
    }
    {
        // A recording started meanwhile has noted its own file: that note stays.
        QMutexLocker lock(&noteMutex());
        if (readNote() == file)
            removeNote();
    }
    return done.ok ? QFile::encodeName(file).toStdString() : std::string();
}

} // namespace XRecordNote
