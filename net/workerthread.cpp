/*
 * Calls func with parg on the new thread; a null func does nothing.
 */
#include "workerthread.h"

WorkerThread::WorkerThread(QObject* parent) : QThread(parent)
{
}

void WorkerThread::run()
{
    if (func)
        func(parg);
}
