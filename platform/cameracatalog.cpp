#include "cameracatalog.h"

#include <QCameraInfo>

QList<CameraCatalog::Entry> CameraCatalog::cameras()
{
    QList<Entry> list;
    const QString env = QString::fromLocal8Bit(qgetenv(EnvVariable)).trimmed();
    if (!env.isEmpty()) {
        Entry e;
        e.description = QString::fromLatin1(EnvDescription);
        e.source = env;
        e.backend = backendFor(env);
        list.append(e);
    }
    const QList<QCameraInfo> infos = QCameraInfo::availableCameras();
    for (const QCameraInfo& info : infos) {
        Entry e;
        e.description = info.description();
        e.source = info.deviceName();
        e.backend = V4L2;
        list.append(e);
    }
    return list;
}

QStringList CameraCatalog::descriptions()
{
    QStringList names;
    for (const Entry& e : cameras())
        names.append(e.description);
    return names;
}

bool CameraCatalog::entryAt(int index, Entry* out)
{
    const QList<Entry> list = cameras();
    if (index < 0 || index >= list.size())
        return false;
    if (out)
        *out = list.at(index);
    return true;
}

CameraCatalog::Backend CameraCatalog::backendFor(const QString& source)
{
    if (source.contains(QLatin1Char('!')))
        return GSTREAMER;
    if (source.startsWith(QLatin1String("/dev/video")))
        return V4L2;
    return FFMPEG;
}
