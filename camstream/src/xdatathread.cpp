/*
 * Passes data items from producers to a consuming QThread through a mutex-guarded deque, and wakes
 * other waiters through a generation counter. Push bounds the queue by dropping its oldest item,
 * keeps a private byte copy of the newest byte item for GetLast, wakes waiting Pop calls and
 * notifies an optional XWakeup listener. Stop, and the destructor while the thread still runs,
 * request interruption, end the thread's event loop, wake Pop waiters and then wait a bounded time
 * for the thread.
 */
#include "xdatathread.h"

#include <QDebug>

#include <cstring>

quint64 XWakeup::Generation()
{
    QMutexLocker lock(&mutex);
    return generation;
}

void XWakeup::Notify()
{
    QMutexLocker lock(&mutex);
    ++generation;
    cond.wakeAll();
}

// Returns true when Notify ran since `seen` was last brought up to date, even if that happened
// before this call, so a notification between two waits is not lost; a timeout or spurious wake
// with no change returns false, and `seen` is updated either way.
bool XWakeup::Wait(quint64& seen, unsigned long ms)
{
    QMutexLocker lock(&mutex);
    if (generation == seen)
        cond.wait(&mutex, ms);
    const bool notified = generation != seen;
    seen = generation;
    return notified;
}

XDataThread::XDataThread() = default;

XDataThread::~XDataThread()
{
    if (isRunning()) {
        // Interruption, the event-loop quit and a wake of Pop waiters all go out before the
        // bounded wait, so a thread blocked in Pop(waitMs) can see the request.
        requestInterruption();
        quit();
        Wake();
        WaitStopped();
    }
    QMutexLocker lock(&mutex);
    datas.clear();
    lastData.Drop();
}

void XDataThread::setDataBufname(const std::string& value)
{
    dataBufname = value;
    bufName = QString::fromStdString(value);
}

void XDataThread::Push(XData d)
{
    QMutexLocker lock(&mutex);
    // With the test before the push the deque holds at most maxList + 1 items: at maxList + 1 the
    // oldest is dropped and the new one brings it back to maxList + 1.
    if (static_cast<int>(datas.size()) > maxList) {
        datas.front().Drop();
        datas.pop_front();
        ++droppedCount;
    }
    ++pushedCount;
    // Only byte items can be copied; a packet or a borrowed pointer is never duplicated.
    // The copy reuses the previous one's buffer when the size is the same (every frame of a
    // camera), so no frame costs a fresh allocation here.
    if (d.owner == XData::OWN_BYTES && d.data && d.size > 0 && lastData.owner == XData::OWN_BYTES
        && lastData.data && lastData.size == d.size) {
        // Same size, so the existing buffer is overwritten instead of reallocated.
        std::memcpy(lastData.data, d.data, static_cast<size_t>(d.size));
        lastData.opt = d.opt;
    } else {
        // A packet or borrowed item leaves no last copy, so GetLast then returns an empty item.
        lastData.Drop();
        if (d.owner == XData::OWN_BYTES)
            lastData = XData(d.data, d.size, d.opt);
    }
    datas.push_back(std::move(d));
    dataCond.wakeAll();
    if (listener)
        listener->Notify();
}

XData XDataThread::Pop()
{
    QMutexLocker lock(&mutex);
    if (datas.empty())
        return XData();
    XData d = std::move(datas.front());
    datas.pop_front();
    return d;
}

XData XDataThread::Pop(unsigned long waitMs)
{
    QMutexLocker lock(&mutex);
    // Waits at most once; a wake or timeout that still finds the deque empty returns an empty
    // item.
    if (datas.empty() && !StopRequested())
        dataCond.wait(&mutex, waitMs);
    if (datas.empty())
        return XData();
    XData d = std::move(datas.front());
    datas.pop_front();
    return d;
}

XData XDataThread::Peak()
{
    QMutexLocker lock(&mutex);
    if (datas.empty())
        return XData();
    return datas.front().View();
}

XData XDataThread::GetLast()
{
    QMutexLocker lock(&mutex);
    // A fresh copy the caller owns; with no last item the size is 0 and nothing is allocated.
    return XData(lastData.data, lastData.size, lastData.opt);
}

int XDataThread::Count()
{
    QMutexLocker lock(&mutex);
    return static_cast<int>(datas.size());
}

void XDataThread::SetListener(XWakeup* w)
{
    QMutexLocker lock(&mutex);
    listener = w;
}

void XDataThread::Wake()
{
    QMutexLocker lock(&mutex);
    dataCond.wakeAll();
}

void XDataThread::ResetCounts()
{
    pushedCount = 0;
    droppedCount = 0;
}

bool XDataThread::Start()
{
    isExit = false;
    // Reports true whatever start does; a failed thread start is not detected here.
    start(QThread::InheritPriority);
    return true;
}

bool XDataThread::WaitStopped()
{
    // Bounded by StopWaitMs; a thread still running after it is only logged.
    if (wait(StopWaitMs))
        return true;
    qWarning() << bufName << "thread did not stop within" << StopWaitMs << "ms in Datathread";
    return false;
}

void XDataThread::Stop()
{
    qInfo().noquote() << bufName + "to stop in Datathread";
    if (!isRunning())
        return;
    requestInterruption();
    quit();
    Wake();
    qInfo().noquote() << bufName + "wait in Datathread";
    WaitStopped();
}

void XDataThread::Clear()
{
    QMutexLocker lock(&mutex);
    datas.clear();
    lastData.Drop();
}
