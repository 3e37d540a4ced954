#pragma once

#include "xdata.h"

#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>
#include <list>
#include <string>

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
    // Removes and returns the oldest item (the caller drops it); an empty item when none.
    virtual XData Pop();
    // The oldest item, still owned by the queue (do not drop); an empty item when none.
    virtual XData Peak();
    // A deep copy of the newest item pushed (the caller drops it); size 0 before the first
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

    // How long Stop waits for the thread before giving up (the thread is never terminated;
    // it ends by itself once its blocking call returns).
    static constexpr unsigned long StopWaitMs = 10000;

protected:
    int maxList = 30;
    std::list<XData> datas; // oldest first
    XData lastData;
    int dataCount = 0;
    QMutex mutex; // guards datas and lastData
    std::atomic<bool> isExit { false };
    std::string dataBufname;
    QString bufName;

    // Waits for the thread up to StopWaitMs; logs and returns false when it is still running.
    bool WaitStopped();
};
