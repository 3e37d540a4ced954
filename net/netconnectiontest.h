#pragma once

#include <QString>
#include <QStringList>
#include <QThread>

// ICMP echo test of a list of hosts on its own thread: result(false, host) for the first host that
// gave no valid echo reply, result(true, "") when all did (also for an empty list).
// Create without parent, connect result and finished() -> deleteLater(), start.
class NetConnectionTest : public QThread
{
    Q_OBJECT
public:
    QStringList addrs;
    int times = 3; // echo requests per host

    explicit NetConnectionTest(QObject* parent = nullptr);

    // True when at least one of `times` echo requests to the host got a valid reply from it.
    bool pingTest(QString address, int times);

signals:
    void result(bool res, QString addr);

protected:
    void run() override;
};
