#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The cameras this machine offers, in the order the settings page lists them (the list
// index is the camera index the engine opens).
//
// Devices come from Qt Multimedia's camera list and open through their V4L2 device node.
// A machine without a camera can take one from the environment: when QUORVEX_CAMERA holds
// a source text (a GStreamer pipeline ending in appsink, a file name or a URL), it is listed
// first, so camera 0 opens that source.
class CameraCatalog
{
public:
    enum Backend {
        V4L2 = 0, // a device node such as /dev/video0
        GSTREAMER = 1, // a GStreamer pipeline text
        FFMPEG = 2, // a file name or a URL
    };

    struct Entry {
        QString description; // shown in the camera list and stored as the chosen camera
        QString source; // device node, pipeline, file name or URL
        Backend backend = V4L2;
    };

    static constexpr const char* EnvVariable = "QUORVEX_CAMERA";
    // Description of the camera taken from QUORVEX_CAMERA.
    static constexpr const char* EnvDescription = "QUORVEX_CAMERA";

    // Every camera, the environment's first.
    static QList<Entry> cameras();
    // Descriptions in list order.
    static QStringList descriptions();
    // The camera at `index`; false when there is none.
    static bool entryAt(int index, Entry* out);
    // How a source text opens: a text with "!" is a GStreamer pipeline, anything else
    // a file name or URL for FFmpeg; a /dev/video node opens through V4L2.
    static Backend backendFor(const QString& source);
};
