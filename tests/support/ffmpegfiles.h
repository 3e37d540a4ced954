#pragma once
// Files made by the ffmpeg program for tests and benches that read recordings of every layout, and
// whole files read and written in one go.

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <string>

// An MP4 (or QuickTime) file of `seconds` from the ffmpeg program's test sources: 160x120 pictures
// at 25 fps in H.264 and a sine tone; `options` (codecs, metadata, the muxer's options) stand
// before the path, `inputs` (more "-i" files) behind the two sources. False when ffmpeg or libx264
// is missing or the program fails.
inline bool makeFfmpegFile(const QString &path, int seconds, const QStringList &options,
                           const QStringList &inputs = {})
{
    const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
    if (ffmpeg.isEmpty())
        return false;
    QStringList args { "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                       QString("testsrc=size=160x120:rate=25:duration=%1").arg(seconds), "-f", "lavfi", "-i",
                       QString("sine=duration=%1").arg(seconds) };
    args << inputs << "-c:v" << "libx264" << "-preset" << "ultrafast";
    args << options << path;
    QProcess p;
    p.start(ffmpeg, args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Muxer options "key=value:key=value" (as the recorder gives its own) as ffmpeg's command-line
// options.
inline QStringList muxerArgs(const std::string &options)
{
    QStringList args;
    for (const QString &kv : QString::fromStdString(options).split(':'))
        args << "-" + kv.section('=', 0, 0) << kv.section('=', 1);
    return args;
}

inline QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool writeAll(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// An MP4 as makeFfmpegFile makes it, with a third track: subtitles (mov_text) of the SubRip text
// `srt`.
inline bool makeFfmpegFileWithSubtitles(const QString &path, int seconds, const QByteArray &srt,
                                        const QStringList &options)
{
    const QString subtitles = path + ".srt";
    if (!writeAll(subtitles, srt))
        return false;
    const bool made = makeFfmpegFile(path, seconds,
                                     QStringList { "-map", "0", "-map", "1", "-map", "2", "-c:s", "mov_text" } + options,
                                     { "-i", subtitles });
    QFile::remove(subtitles);
    return made;
}
