#pragma once

#include "XController.h"

#include <QByteArray>
#include <QString>

#include <cstdio>

// A test camera: GStreamer's test pattern `pattern` at w x h, 25 pictures a second, live.
inline QByteArray testCamera(const char *pattern, int w, int h)
{
    return QString("videotestsrc pattern=%1 is-live=true ! video/x-raw,width=%2,height=%3,framerate=25/1 ! "
                   "videoconvert ! appsink")
        .arg(QString::fromLatin1(pattern))
        .arg(w)
        .arg(h)
        .toUtf8();
}

// Preview and recording into `file` as the record page starts them (sound on, no "GOPInSecond",
// that is a key frame every second), at w x h with `comment` as the file's comment. Prints why on
// failure.
inline bool startTestRecording(const QString &file, int w, int h, const char *comment)
{
    XController *ctl = XController::Get();
    ctl->setEnableAudio(true);
    ctl->camIndex = 0;
    ctl->camSetting = EncSetting { 25, 0.125, w, h };
    ctl->set_gopinsecond = 0;
    if (!ctl->StartPreview()) {
        std::printf("PREVIEW FAILED %s\n", qPrintable(ctl->err));
        return false;
    }
    ctl->setSFilename(file.toStdString());
    if (!ctl->StartRecord(comment) || !ctl->StartProcess()) {
        std::printf("RECORD FAILED %s\n", qPrintable(ctl->err));
        return false;
    }
    return true;
}
