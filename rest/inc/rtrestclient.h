#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <functional>

class HttpRequestWorker;
class QTimerEvent;

// Client of the live-monitor service for one exam room: goes online when a recording with server
// reporting starts, keeps the presence alive with heartbeats and goes offline at the end. The owner
// asks for a state through handleSetState; the client moves there one request at a time and reports
// every outcome through result(int).
class RtRESTClient : public QObject
{
    Q_OBJECT
public:
    enum State
    {
        OFFLINE = 0,
        ONLINE = 1
    };
    Q_ENUM(State)

    enum Event
    {
        NONE = 0,
        SENDSTART = 1,
        SENDHEART = 2,
        SENDSTOP = 3,
        REQUESTDOMAIN = 6
    };
    Q_ENUM(Event)

    // Milliseconds of a monotonic clock; tests put in their own.
    using Clock = std::function<qint64()>;

    explicit RtRESTClient(QObject* parent = nullptr);
    // Online: starts the offline request and gives it up to the request time limit to finish.
    ~RtRESTClient() override;

    void setUrl(const QString& value) { url = value; }
    void setProjectBatchId(const QString& value) { projectBatchId = value; }
    void setTestCenterId(const QString& value) { testCenterId = value; }
    void setTestRoomId(const QString& value) { testRoomId = value; }
    void setCamAngleId(const QString& value) { camAngleId = value; }
    void setTestScheduled(const QString& value) { testScheduledID = value; }
    void setDeviceID(const QString& value) { deviceID = value; }
    void setResolution(const QString& value) { resolution = value; }
    void setRtmpUrl(const QString& value) { rtmpUrl = value; }
    QString getDeviceID() const { return deviceID; }

    // Stream-test push domain (blocking; resDomain has been emitted when it returns true).
    bool getStreamtestDomain();

    // Heartbeat period (30000 ms); a heartbeat is due when five sixths of it have passed since the
    // last answer, one sixth after a failed heartbeat, when a retry timer of one sixth also runs.
    void setTimerPeriod(int ms);
    int getTimerPeriod() const { return timerPeriod; }
    void setClock(Clock clock);

    State getNowState() const { return nowState; }
    State getGoalState() const { return goalState; }
    Event getEvent() const { return event; }
    bool hasPeriodTimer() const { return timerId >= 0; }
    bool hasRetryTimer() const { return timerRetryID >= 0; }

signals:
    // 0 online accepted, heartbeat accepted or offline done; 1 online refused; 2 online or offline
    // failed on the network; 3 heartbeat failed.
    void result(int code);
    void resDomain(QString domain); // empty on failure

public slots:
    void handleSetState(RtRESTClient::State state);
    void handleResult(HttpRequestWorker* worker);
    void process();

protected:
    void timerEvent(QTimerEvent* e) override;

private:
    bool getMonitorStart();
    bool getMonitorHeartBeat();
    bool getMonitorStop();
    void send(const QString& path, const QList<QPair<QString, QString>>& vars, bool block);
    qint64 now() const;
    qint64 sinceLastHeartBeat() const;
    void restartLastHeartBeat();
    void killRetryTimer();

    int timerPeriod = 30000;
    int accTime = 5000;
    QString url;
    QString projectBatchId;
    QString testCenterId;
    QString testRoomId;
    QString camAngleId;
    QString testScheduledID;
    QString deviceID;
    HttpRequestWorker* worker = nullptr;
    Event event = NONE;
    State nowState = OFFLINE;
    State goalState = OFFLINE;
    int timerId = -1;
    int timerRetryID = -1;
    qint64 lastHeartBeat = -1; // clock time of the last restart; -1: never (elapsed reads 0)
    QString resolution;
    QString rtmpUrl;
    QElapsedTimer monotonic;
    Clock clock;
};
