#include "xdatathread.h"

#include <QDebug>

#include <cstring>

XDataThread::XDataThread() = default;

XDataThread::~XDataThread()
{
    if (isRunning()) {
        requestInterruption();
        quit();
        WaitStopped();
    }
    QMutexLocker lock(&mutex);
    for (XData& d : datas)
        d.Drop();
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
    if (static_cast<int>(datas.size()) > maxList) {
        datas.front().Drop();
        datas.pop_front();
    }
    // Only byte items can be copied; a packet or a borrowed pointer is never duplicated.
    // The copy reuses the previous one's buffer when the size is the same (every frame of a
    // camera), so no frame costs a fresh allocation here.
    if (d.owner == XData::OWN_BYTES && d.data && d.size > 0 && lastData.owner == XData::OWN_BYTES
        && lastData.data && lastData.size == d.size) {
        std::memcpy(lastData.data, d.data, static_cast<size_t>(d.size));
        lastData.opt = d.opt;
    } else {
        lastData.Drop();
        if (d.owner == XData::OWN_BYTES)
            lastData = XData(d.data, d.size, d.opt);
    }
    datas.push_back(d);
}

XData XDataThread::Pop()
{
    QMutexLocker lock(&mutex);
    if (datas.empty())
        return XData();
    XData d = datas.front();
    datas.pop_front();
    return d;
}

XData XDataThread::Peak()
{
    QMutexLocker lock(&mutex);
    if (datas.empty())
        return XData();
    return datas.front();
}

XData XDataThread::GetLast()
{
    QMutexLocker lock(&mutex);
    return XData(lastData.data, lastData.size, lastData.opt);
}

int XDataThread::Count()
{
    QMutexLocker lock(&mutex);
    return static_cast<int>(datas.size());
}

bool XDataThread::Start()
{
    isExit = false;
    start(QThread::InheritPriority);
    return true;
}

bool XDataThread::WaitStopped()
{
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
    qInfo().noquote() << bufName + "wait in Datathread";
    WaitStopped();
}

void XDataThread::Clear()
{
    QMutexLocker lock(&mutex);
    for (XData& d : datas)
        d.Drop();
    datas.clear();
    lastData.Drop();
}
