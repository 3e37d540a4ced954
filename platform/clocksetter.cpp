/*
 * Implements the clock setters and the process-wide choice between them, then decides from the
 * server's time whether the clock counts as set. SystemClockSetter converts the time to a timespec
 * for clock_settime. FakeClockSetter only records each request and replays a chosen result, and
 * both setters leave their reason in errorString(). clockSetter() returns the installed setter or
 * a static system one. applyServerTime() checks the lower bound before asking the setter, and when
 * setting fails it compares the two clocks instead.
 */
#include "clocksetter.h"

#include <QDebug>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <time.h>

ClockSetter::~ClockSetter() = default;

bool SystemClockSetter::setLocalTime(const QDateTime& time)
{
    if (!time.isValid()) {
        setErrorString(QStringLiteral("invalid time"));
        return false;
    }
    // Checked before the clock is touched; only the variable being set matters, not its value.
    if (qEnvironmentVariableIsSet(DisableVariable)) {
        setErrorString(QStringLiteral("setting the clock is disabled (%1 is set)")
                           .arg(QLatin1String(DisableVariable)));
        return false;
    }

    const qint64 ms = time.toMSecsSinceEpoch();
    timespec ts {};
    // Division truncates toward zero, so a negative millisecond count leaves a negative remainder
    // here, which the next step corrects.
    ts.tv_sec = static_cast<time_t>(ms / 1000);
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    // Example: -1500 ms gives tv_sec -1 and tv_nsec -500000000, which becomes tv_sec -2 and
    // tv_nsec 500000000, that is -1.5 s.
    if (ts.tv_nsec < 0) { // times before 1970
        ts.tv_sec -= 1;
        ts.tv_nsec += 1000000000L;
    }
    if (clock_settime(CLOCK_REALTIME, &ts) != 0) {
        // errno is saved before any string is built, because building the message could change it.
        const int err = errno;
        if (err == EPERM)
            setErrorString(QStringLiteral("not permitted to set the clock (needs CAP_SYS_TIME or root)"));
        else
            setErrorString(QStringLiteral("clock_settime failed: %1").arg(QString::fromLocal8Bit(strerror(err))));
        return false;
    }
    setErrorString(QString());
    return true;
}

FakeClockSetter::FakeClockSetter(bool result, const QString& error)
    : m_result(result)
    , m_failure(error)
{
}

bool FakeClockSetter::setLocalTime(const QDateTime& time)
{
    // Every request is recorded, including those answered with failure.
    m_requests.append(time);
    setErrorString(m_result ? QString() : m_failure);
    return m_result;
}

void FakeClockSetter::setResult(bool result, const QString& error)
{
    m_result = result;
    m_failure = error;
}

namespace {
// An atomic pointer, so installing and reading from different threads always sees a whole pointer.
std::atomic<ClockSetter*> installedSetter { nullptr };
}

ClockSetter& clockSetter()
{
    static SystemClockSetter systemSetter;
    ClockSetter* setter = installedSetter.load();
    return setter ? *setter : systemSetter;
}

void setClockSetter(ClockSetter* setter)
{
    installedSetter = setter;
}

QDateTime earliestClockTime()
{
    return QDateTime::fromSecsSinceEpoch(qint64(QUORVEX_BUILD_EPOCH), Qt::UTC);
}

bool applyServerTime(ClockSetter& setter, const QDateTime& server, const QDateTime& localNow, bool* wasSet,
                     const QDateTime& earliest)
{
    // An invalid earliest disables the lower bound. Refused times never reach the setter.
    if (!server.isValid() || (earliest.isValid() && server < earliest)) {
        if (wasSet)
            *wasSet = false;
        qWarning().noquote() << "server time" << server.toUTC().toString(Qt::ISODate)
                             << "is before this program was built (" << earliest.toUTC().toString(Qt::ISODate)
                             << "); the clock is not set";
        return false;
    }
    const bool set = setter.setLocalTime(server);
    if (wasSet)
        *wasSet = set;
    if (set)
        return true;
    // msecsTo on an invalid localNow gives 0, so the validity test below is what rejects it.
    // Example: local 10:00:00.000 and server 10:00:01.500 differ by 1500 ms, which is within 2000,
    // so the result is true.
    const qint64 diff = qAbs(localNow.msecsTo(server));
    const bool agrees = localNow.isValid() && server.isValid() && diff <= ClockToleranceMs;
    qWarning() << "failed to set the clock:" << setter.errorString() << "local clock differs by" << diff
               << "ms" << (agrees ? "(within tolerance)" : "");
    return agrees;
}
