#include "stallwatch.h"

#include <QStringList>

#include <algorithm>

namespace {
constexpr auto kTick = std::chrono::milliseconds(10);
constexpr auto kLate = std::chrono::milliseconds(100);
} // namespace

StallWatch::StallWatch()
    : watcher([this] { run(); })
{
    // The thread may get its first turn late on a loaded machine; a stall before then would be
    // missed.
    std::unique_lock<std::mutex> lock(m);
    started.wait(lock, [this] { return watching; });
}

StallWatch::~StallWatch()
{
    stopping = true;
    watcher.join();
}

void StallWatch::run()
{
    // Each look at the clock is measured from the one before, so a stop anywhere in the loop
    // (not only in its sleep) is seen.
    Clock::time_point last = Clock::now();
    {
        std::lock_guard<std::mutex> lock(m);
        watching = true;
        lastLook = last;
        started.notify_all();
    }
    while (!stopping) {
        std::this_thread::sleep_for(kTick);
        const Clock::time_point woke = Clock::now();
        std::lock_guard<std::mutex> lock(m);
        if (woke - last > kTick + kLate)
            stalls.push_back(Stall { last + kTick, woke });
        last = woke;
        lastLook = woke;
        looked.notify_all();
    }
}

std::vector<StallWatch::Stall> StallWatch::within(Clock::time_point from, Clock::time_point to) const
{
    std::vector<Stall> out;
    const Clock::time_point until = std::min(to, Clock::now());
    std::unique_lock<std::mutex> lock(m);
    looked.wait_for(lock, std::chrono::seconds(5), [this, until] { return lastLook >= until; });
    for (const Stall &s : stalls) {
        const Stall part { std::max(s.from, from), std::min(s.to, to) };
        if (part.from < part.to)
            out.push_back(part);
    }
    return out;
}

double StallWatch::stalledSeconds(Clock::time_point from, Clock::time_point to) const
{
    double sum = 0;
    for (const Stall &s : within(from, to))
        sum += std::chrono::duration<double>(s.to - s.from).count();
    return sum;
}

QString StallWatch::describe(Clock::time_point from, Clock::time_point to) const
{
    QStringList parts;
    for (const Stall &s : within(from, to))
        parts << QString("%1 s at %2 s")
                     .arg(std::chrono::duration<double>(s.to - s.from).count(), 0, 'f', 2)
                     .arg(std::chrono::duration<double>(s.from - from).count(), 0, 'f', 2);
    return parts.isEmpty() ? QString("none") : parts.join(", ");
}
