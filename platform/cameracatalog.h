#pragma once

#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

class CameraCatalogProvider;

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

    // Frame sizes the camera can deliver (empty when it cannot be asked). A V4L2 device answers
    // with its frame sizes (any pixel format). A GStreamer pipeline from QUORVEX_CAMERA stands in
    // for a camera that offers every size: it opens with the size asked for (sizedPipeline). A
    // file or URL that names its size ("width=W" and "height=H") delivers that size only, one
    // that names none is taken to deliver whatever size is asked for (the size it really delivers
    // is read back when it opens).
    static bool supports(const Entry& camera, const QSize& size);
    static QList<QSize> namedSize(const QString& source);
    // The pipeline set to deliver `size`: the size goes into its raw-video caps filter (the first
    // "video/x-raw" element that names width and height), with a videoscale in front of it, so
    // that a source that can make the size makes it and any other is scaled; a pipeline without
    // such a filter gets the scaler and the size just before its last element (the appsink).
    // An empty size leaves the pipeline as it is.
    static QString sizedPipeline(const QString& pipeline, const QSize& size);

    // Replaces the machine's cameras (tests); null restores them. Not owned.
    static void setProvider(CameraCatalogProvider* provider);
};

// Where the catalogue takes its cameras from: the machine, or a fake in tests.
class CameraCatalogProvider
{
public:
    virtual ~CameraCatalogProvider() = default;
    // Cameras of the platform's list, in order (QUORVEX_CAMERA is added in front by the catalogue).
    virtual QList<CameraCatalog::Entry> devices() = 0;
    virtual bool supports(const CameraCatalog::Entry& camera, const QSize& size) = 0;
};
