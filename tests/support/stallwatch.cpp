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
}

StallWatch::~StallWatch()
{
    stopping = true;
    watcher.join();
}

void StallWatch::run()
{
    while (!stopping) {
        const Clock::time_point asleep = Clock::now();
        std::this_thread::sleep_for(kTick);
        const Clock::time_point woke = Clock::now();
        if (woke - asleep > kTick + kLate) {
            std::lock_guard<std::mutex> lock(m);
            stalls.push_back(Stall { asleep + kTick, woke });
        }
    }
}

std::vector<StallWatch::Stall> StallWatch::within(Clock::time_point from, Clock::time_point to) const
{
    std::vector<Stall> out;
    std::lock_guard<std::mutex> lock(m);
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
