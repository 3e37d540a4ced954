#pragma once

#include "xdata.h"

#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <list>
#include <string>

// Wakes a thread that waits for items of several queues (the controller waits for the camera
// and the microphone): each queue it listens to notifies it on every push.
class XWakeup
{
public:
    // The number of notifications so far.
    quint64 Generation();
    void Notify();
    // Waits until a notification newer than `seen` arrives, up to `ms`; then sets `seen` to
    // the newest. True when there was one.
    bool Wait(quint64& seen, unsigned long ms);

private:
    QMutex mutex;
    QWaitCondition cond;
    quint64 generation = 0;
};

// Base of every engine thread: a QThread with one bounded, mutex-guarded queue of XData and
// a private deep copy of the newest item pushed (read by the preview through GetLast).
class XDataThread : public QThread
{
    Q_OBJECT
public:
    XDataThread();
    ~XDataThread() override;

    // Appends `d` (the queue takes ownership of its buffer). When 31 or more items are queued,
    // the oldest is dropped first (one per push), so the queue holds at most maxList + 1 = 31
    // items after a push. Keeps a deep copy of `d` as the newest item for GetLast.
    virtual void Push(XData d);
    // Removes and returns the oldest item (the caller owns it); an empty item when none.
    virtual XData Pop();
    // The same, waiting up to `waitMs` for an item when the queue is empty. A push wakes the
    // wait at once, and so do Stop and Wake (then it returns an empty item).
    XData Pop(unsigned long waitMs);
    // A view of the oldest item, still owned by the queue (valid until it is popped or
    // dropped); an empty item when none.
    virtual XData Peak();
    // A deep copy of the newest item pushed (the caller owns it); size 0 before the first
    // push and after Clear.
    virtual XData GetLast();
    // Clears the stop flag and starts the thread.
    virtual bool Start();
    // Requests interruption, quits and waits for the thread (bounded; see StopWaitMs).
    // Does not set isExit.
    virtual void Stop();
    // Drops every queued item and the newest-item copy.
    virtual void Clear();

    void setDataBufname(const std::string& value);
    // Number of queued items.
    int Count();
    // Items pushed, and items the queue bound dropped, since the thread was made or the
    // counts were last reset.
    long long PushedCount() const { return pushedCount; }
    long long DroppedCount() const { return droppedCount; }
    void ResetCounts();
    // Notifies `w` on every push from now on (null: nobody). The listener must outlive the
    // registration.
    void SetListener(XWakeup* w);
    // Wakes the thread when it waits for items (so that it sees a stop request at once).
    virtual void Wake();

    // How long Stop waits for the thread before giving up (the thread is never terminated;
    // it ends by itself once its blocking call returns).
    static constexpr unsigned long StopWaitMs = 10000;

protected:
    int maxList = 30;
    std::list<XData> datas; // oldest first
    XData lastData;
    QMutex mutex; // guards datas, lastData and listener
    QWaitCondition dataCond; // a push or a stop, for Pop(waitMs)
    XWakeup* listener = nullptr;
    std::atomic<bool> isExit { false };
    std::atomic<long long> pushedCount { 0 };
    std::atomic<long long> droppedCount { 0 };
    std::string dataBufname;
    QString bufName;

    // Whether the thread was asked to end (isExit or an interruption request).
    bool StopRequested() const { return isExit || isInterruptionRequested(); }
    // Waits for the thread up to StopWaitMs; logs and returns false when it is still running.
    bool WaitStopped();
};
