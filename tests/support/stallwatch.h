#pragma once

// Times when this test process got no processor: a thread asks to wake every 10 ms and notes
// each wake that came more than 100 ms late (a machine loaded past its cores, a virtual
// machine held by its host). While the process does not run, no camera thread of it can
// deliver, so a pause in a recording that such a stall covers is the machine's, not the
// recorder's. Checks of a recording's timing allow for the stalled time and say how much it
// was.

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

class StallWatch
{
public:
    using Clock = std::chrono::steady_clock;

    // Returns once the watch is watching: a stall from then on is seen.
    StallWatch();
    ~StallWatch();
    StallWatch(const StallWatch &) = delete;
    StallWatch &operator=(const StallWatch &) = delete;

    // The stalled time within [from, to], in seconds. A stall is known once the process runs
    // again: this waits (briefly) until the watch has looked at the clock after `to`, or now.
    double stalledSeconds(Clock::time_point from, Clock::time_point to) const;
    // The stalls within [from, to], as "0.51 s at 3.20 s, ..." (seconds after `from`), or
    // "none".
    QString describe(Clock::time_point from, Clock::time_point to) const;

private:
    struct Stall {
        Clock::time_point from, to;
    };
    // The parts of the stalls within [from, to].
    std::vector<Stall> within(Clock::time_point from, Clock::time_point to) const;
    void run();

    mutable std::mutex m;
    std::condition_variable started;
    mutable std::condition_variable looked;
    bool watching = false;
    Clock::time_point lastLook;
    std::vector<Stall> stalls;
    std::atomic<bool> stopping { false };
    std::thread watcher;
};
