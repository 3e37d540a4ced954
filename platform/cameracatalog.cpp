/*
 * Builds the ordered camera list and answers whether a camera can deliver a given frame size.
 * cameras() puts the QUORVEX_CAMERA source first and then whatever the current provider lists.
 * descriptions() and entryAt() rebuild that list on every call, so an index keeps its meaning only
 * while the environment and the devices stay the same. The provider is either one set through
 * setProvider() or a built-in one over Qt's camera list that asks the V4L2 node about sizes.
 * supports() routes by backend, and sizedPipeline() rewrites a pipeline text to a chosen size.
 */
#include "cameracatalog.h"

#include <QCameraInfo>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Repeats the ioctl while a signal interrupts it (EINTR); any other result, success or failure, is
// returned as it is.
int xioctl(int fd, unsigned long request, void* arg)
{
    int r;
    do {
        r = ::ioctl(fd, request, arg);
    } while (r == -1 && errno == EINTR);
    return r;
}

// Whether a V4L2 capture node offers a frame size in any of its pixel formats. The frame-size
// enumeration answers while another process streams from the device, unlike opening a camera.
bool v4l2Supports(const QString& node, const QSize& size)
{
    const QByteArray path = node.toLocal8Bit();
    // O_NONBLOCK keeps the open from waiting on a busy device; when the node cannot be opened, the
    // size counts as unsupported.
    const int fd = ::open(path.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool found = false;
    v4l2_fmtdesc fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // Walks the pixel formats until the driver rejects the next index. Setting found ends both
    // this loop and the inner one.
    for (fmt.index = 0; !found && xioctl(fd, VIDIOC_ENUM_FMT, &fmt) == 0; ++fmt.index) {
        v4l2_frmsizeenum fs{};
        fs.pixel_format = fmt.pixelformat;
        for (fs.index = 0; !found && xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &fs) == 0; ++fs.index) {
            // A discrete entry is one exact size; it matches only when both width and height are
            // equal.
            if (fs.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                found = int(fs.discrete.width) == size.width() && int(fs.discrete.height) == size.height();
            } else {
                const v4l2_frmsize_stepwise& sw = fs.stepwise;
                // A value fits when it lies within [lo, hi] and is a whole number of steps above
                // lo; a step of 0 or 1 accepts any value in range. Example: min 16, max 1920, step
                // 8 and width 1280 gives (1280-16)%8 = 0, so it fits.
                const auto fits = [](int v, __u32 lo, __u32 hi, __u32 step) {
                    if (v < int(lo) || v > int(hi))
                        return false;
                    return step <= 1 || (__u32(v) - lo) % step == 0;
                };
                found = fits(size.width(), sw.min_width, sw.max_width, sw.step_width)
                    && fits(size.height(), sw.min_height, sw.max_height, sw.step_height);
                break; // stepwise and continuous have a single entry
            }
        }
    }
    ::close(fd);
    return found;
}

// Lists Qt's cameras, all marked V4L2 with the device name as source, and answers size questions
// by opening that device node.
class SystemProvider : public CameraCatalogProvider
{
public:
    QList<CameraCatalog::Entry> devices() override
    {
        QList<CameraCatalog::Entry> list;
        const QList<QCameraInfo> infos = QCameraInfo::availableCameras();
        for (const QCameraInfo& info : infos) {
            CameraCatalog::Entry e;
            e.description = info.description();
            e.source = info.deviceName();
            e.backend = CameraCatalog::V4L2;
            list.append(e);
        }
        return list;
    }

    bool supports(const CameraCatalog::Entry& camera, const QSize& size) override
    {
        return v4l2Supports(camera.source, size);
    }
};

CameraCatalogProvider*& installedProvider()
{
    // Not owned; null means the built-in provider is used.
    static CameraCatalogProvider* provider = nullptr;
    return provider;
}

CameraCatalogProvider& provider()
{
    // The built-in provider lives for the whole process and is used whenever nothing is installed.
    static SystemProvider system;
    CameraCatalogProvider* p = installedProvider();
    return p ? *p : system;
}

} // namespace

void CameraCatalog::setProvider(CameraCatalogProvider* p)
{
    installedProvider() = p;
}

QList<CameraCatalog::Entry> CameraCatalog::cameras()
{
    QList<Entry> list;
    // Whitespace-only counts as unset. When the variable is set, every device index is shifted up
    // by one.
    const QString env = QString::fromLocal8Bit(qgetenv(EnvVariable)).trimmed();
    if (!env.isEmpty()) {
        Entry e;
        e.description = QString::fromLatin1(EnvDescription);
        e.source = env;
        e.backend = backendFor(env);
        list.append(e);
    }
    list.append(provider().devices());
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
    // Out-of-range indexes give false. A null out only tests whether the index exists.
    if (index < 0 || index >= list.size())
        return false;
    if (out)
        *out = list.at(index);
    return true;
}

CameraCatalog::Backend CameraCatalog::backendFor(const QString& source)
{
    // The "!" test comes first. "v4l2src device=/dev/video0 ! appsink" is a GStreamer pipeline,
    // "/dev/video0" goes to V4L2, and "clip.mp4" goes to FFMPEG.
    if (source.contains(QLatin1Char('!')))
        return GSTREAMER;
    if (source.startsWith(QLatin1String("/dev/video")))
        return V4L2;
    return FFMPEG;
}

namespace {

// "width=1280" / "height=(int)720" as a caps field, not as part of a longer property name.
const QRegularExpression& widthField()
{
    // The character before "width" must not be a letter, underscore or hyphen, so "max-width=" and
    // "pixel_width=" do not match. An optional "(int)" cast is allowed, and group 1 holds the
    // digits.
    static const QRegularExpression re(QStringLiteral("(?:^|[^A-Za-z_-])width\\s*=\\s*(?:\\(int\\)\\s*)?(\\d+)"));
    return re;
}

const QRegularExpression& heightField()
{
    static const QRegularExpression re(QStringLiteral("(?:^|[^A-Za-z_-])height\\s*=\\s*(?:\\(int\\)\\s*)?(\\d+)"));
    return re;
}

// Replaces the number of the first match of `field` in `text`.
QString withNumber(QString text, const QRegularExpression& field, int value)
{
    // Only the first match is changed; the rest of the text is kept character for character.
    const QRegularExpressionMatch m = field.match(text);
    if (m.hasMatch())
        text.replace(m.capturedStart(1), m.capturedLength(1), QString::number(value));
    return text;
}

} // namespace

QString CameraCatalog::sizedPipeline(const QString& pipeline, const QSize& size)
{
    // A zero or negative dimension leaves the pipeline untouched.
    if (size.width() <= 0 || size.height() <= 0)
        return pipeline;
    // Each "!"-separated piece is one element. An element qualifies only when it starts with
    // video/x-raw and names both width and height.
    QStringList elements = pipeline.split(QLatin1Char('!'));
    for (int i = 0; i < elements.size(); ++i) {
        const QString element = elements.at(i).trimmed();
        if (!element.startsWith(QLatin1String("video/x-raw")) || !widthField().match(element).hasMatch()
            || !heightField().match(element).hasMatch())
            continue;
        // The spaces keep the " ! " spacing when the pieces are joined again.
        elements[i] = QLatin1Char(' ')
            + withNumber(withNumber(element, widthField(), size.width()), heightField(), size.height())
            + QLatin1Char(' ');
        // The videoscale goes in at i, which pushes the filter to i+1. Example: "v4l2src !
        // video/x-raw,width=640,height=480 ! appsink" at 1280x720 becomes "v4l2src ! videoscale !
        // video/x-raw,width=1280,height=720 ! appsink".
        elements.insert(i, QStringLiteral(" videoscale "));
        return elements.join(QLatin1Char('!')).trimmed();
    }
    const QString scaler =
        QStringLiteral(" videoscale ! video/x-raw,width=%1,height=%2 ").arg(size.width()).arg(size.height());
    // A text without "!" has no element to put the scaler before, so it stays as it is.
    if (elements.size() < 2)
        return pipeline;
    // Inserted before the last element. Example: "videotestsrc ! appsink" at 640x480 becomes
    // "videotestsrc ! videoscale ! video/x-raw,width=640,height=480 ! appsink".
    elements.insert(elements.size() - 1, scaler);
    return elements.join(QLatin1Char('!')).trimmed();
}

QList<QSize> CameraCatalog::namedSize(const QString& source)
{
    const QRegularExpressionMatch w = widthField().match(source);
    const QRegularExpressionMatch h = heightField().match(source);
    // Both fields must be present. The result has at most one size, read from the first match of
    // each field.
    if (!w.hasMatch() || !h.hasMatch())
        return {};
    return {QSize(w.captured(1).toInt(), h.captured(1).toInt())};
}

bool CameraCatalog::supports(const Entry& camera, const QSize& size)
{
    if (size.width() <= 0 || size.height() <= 0)
        return false;
    // Only device entries are sent to the provider, so a test fake answers for them. The
    // environment's entry, even when it is a /dev/video node, is asked directly.
    if (camera.backend == V4L2 && camera.description != QLatin1String(EnvDescription))
        return provider().supports(camera, size);
    if (camera.backend == V4L2)
        return v4l2Supports(camera.source, size);
    if (camera.backend == GSTREAMER)
        return true; // opened with the size asked for
    // A file or URL that spells out no size accepts any size; one that does accepts only that
    // size.
    const QList<QSize> named = namedSize(camera.source);
    return named.isEmpty() || named.contains(size);
}
