#pragma once
// Captures every log line the process prints while it lives: Qt's messages and FFmpeg's (those at
// or above FFmpeg's current log level, i.e. what FFmpeg would print). Used to show that no secret
// reaches a log.

#include "logcapture.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <cstdio>

class AvLogCapture : public LogCapture
{
public:
    AvLogCapture() { av_log_set_callback(&AvLogCapture::onAv); }
    ~AvLogCapture() override { av_log_set_callback(av_log_default_callback); }

private:
    static void onAv(void *avcl, int level, const char *fmt, va_list vl)
    {
        if (level <= av_log_get_level()) {
            char line[2048];
            va_list copy;
            va_copy(copy, vl);
            vsnprintf(line, sizeof line, fmt, copy);
            va_end(copy);
            record(QString::fromUtf8(line));
        }
        av_log_default_callback(avcl, level, fmt, vl);
    }
};
