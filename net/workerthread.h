#pragma once

#include <QThread>

// Runs one stored function with its argument on a thread of its own; completion is finished().
class WorkerThread : public QThread
{
    Q_OBJECT
public:
    void (*func)(void*) = nullptr;
    void* parg = nullptr;
    bool isExit = false;

    explicit WorkerThread(QObject* parent = nullptr);

protected:
    void run() override;
};
