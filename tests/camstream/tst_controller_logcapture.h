#pragma once
// Captures every log line the process prints while it lives: Qt's messages and FFmpeg's (those at
// or above FFmpeg's current log level, i.e. what FFmpeg would print). Used to show that no secret
// reaches a log.

extern "C" {
#include <libavutil/log.h>
}

#include <QMutex>
#include <QStringList>
#include <QtGlobal>

#include <cstdarg>
#include <cstdio>

class LogCapture
{
public:
    LogCapture()
    {
        previous() = qInstallMessageHandler(&LogCapture::onQt);
        av_log_set_callback(&LogCapture::onAv);
    }
    ~LogCapture()
    {
        av_log_set_callback(av_log_default_callback);
        qInstallMessageHandler(previous());
    }
    static QString text()
    {
        QMutexLocker lock(&mutex());
        return lines().join('\n');
    }

private:
    static QMutex &mutex()
    {
        static QMutex m;
        return m;
    }
    static QStringList &lines()
    {
        static QStringList l;
        return l;
    }
    static QtMessageHandler &previous()
    {
        static QtMessageHandler h = nullptr;
        return h;
    }
    static void onQt(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
    {
        {
            QMutexLocker lock(&mutex());
            lines() << msg;
        }
        previous()(type, ctx, msg);
    }
    static void onAv(void *avcl, int level, const char *fmt, va_list vl)
    {
        if (level <= av_log_get_level()) {
            char line[2048];
            va_list copy;
            va_copy(copy, vl);
            vsnprintf(line, sizeof line, fmt, copy);
            va_end(copy);
            QMutexLocker lock(&mutex());
            lines() << QString::fromUtf8(line);
        }
        av_log_default_callback(avcl, level, fmt, vl);
    }
};
