/*
 * Keeps a monitoring session online or offline on the real-time service by steering nowState
 * toward goalState. handleSetState and both timers call process. When no request is pending,
 * process sends monitor/online or monitor/offline to close the gap, and sends a heartbeat once
 * enough time has passed since the last one. handleResult applies each answer to nowState,
 * goalState and the timers, clears event and calls process again, so requests chain without the
 * caller. Heartbeat timing uses a monotonic clock unless setClock supplies another.
 */
#include "rtrestclient.h"

#include "httprequestworker.h"
#include "restdefaults.h"
#include "secretmask.h"
#include "valuecheck.h"

#include <QDebug>
#include <QTimerEvent>

namespace {

// Bytes decoded as Latin-1 up to the first zero byte.
QString latin1UpToZero(const QByteArray& body)
{
    // A body with no zero byte is decoded whole.
    const int zero = body.indexOf('\0');
    return QString::fromLatin1(zero < 0 ? body : body.left(zero));
}

} // namespace

RtRESTClient::RtRESTClient(QObject* parent) : QObject(parent)
{
    // Registered so that State can travel through queued signal and slot connections.
    qRegisterMetaType<RtRESTClient::State>("RtRESTClient::State");
    monotonic.start();
    worker = new HttpRequestWorker(this);
    connect(worker, &HttpRequestWorker::on_execution_finished, this, &RtRESTClient::handleResult);
}

RtRESTClient::~RtRESTClient()
{
    // process sends the offline request only when no other request is pending at that moment.
    if (nowState == ONLINE) {
        goalState = OFFLINE;
        process();
    }
    // The offline request runs on the worker's thread; give it the time limit to reach the service
    // before the worker (a child) stops its thread. Its answer is not handled.
    if (worker->isRunning())
        worker->wait(RestDefaults::RequestLimitMs + 500);
}

void RtRESTClient::setTimerPeriod(int ms)
{
    // At least 6 ms, so the retry period of timerPeriod / 6 is never zero. With 6000 ms, accTime
    // is 1000 and a heartbeat is due 5000 ms after the last one. While a retry timer runs, accTime
    // is 5000 and it is due after 1000 ms.
    timerPeriod = qMax(6, ms);
    accTime = timerRetryID >= 0 ? timerPeriod * 5 / 6 : timerPeriod / 6;
}

void RtRESTClient::setClock(Clock c)
{
    clock = std::move(c);
}

qint64 RtRESTClient::now() const
{
    // An injected clock takes precedence over the monotonic timer.
    return clock ? clock() : monotonic.elapsed();
}

qint64 RtRESTClient::sinceLastHeartBeat() const
{
    // Reads 0 before the first heartbeat, so none is due yet.
    return lastHeartBeat < 0 ? 0 : now() - lastHeartBeat;
}

void RtRESTClient::restartLastHeartBeat()
{
    lastHeartBeat = now();
}

void RtRESTClient::killRetryTimer()
{
    if (timerRetryID >= 0) {
        killTimer(timerRetryID);
        timerRetryID = -1;
        // Restores normal pacing once the retry timer is gone.
        accTime = timerPeriod / 6;
    }
}

// Every request here is an unsigned GET to url plus path.
void RtRESTClient::send(const QString& path, const QList<QPair<QString, QString>>& vars, bool block)
{
    auto* input = new HttpRequestInput(url + path, "GET", false, QString(), QString());
    input->vars = vars;
    worker->execute(input, block);
}

bool RtRESTClient::getMonitorStart()
{
    if (event != NONE)
        return false;
    event = SENDSTART;
    send("monitor/online/",
         {{"ProjectBatchId", projectBatchId}, {"TestCenterId", testCenterId}, {"TestRoomId", testRoomId},
          {"CamAngId", camAngleId}, {"TestScheduleId", testScheduledID}, {"DeviceId", deviceID},
          {"Resolution", resolution}},
         true);
    return true;
}

bool RtRESTClient::getMonitorHeartBeat()
{
    if (event != NONE)
        return false;
    qDebug() << "to send heartBeat";
    event = SENDHEART;
    send("monitor/heartbeat/",
         {{"CamAngId", camAngleId}, {"TestScheduleId", testScheduledID}, {"TestRoomId", testRoomId}}, true);
    return true;
}

// Unlike the other requests, the offline request is sent without blocking.
bool RtRESTClient::getMonitorStop()
{
    if (event != NONE) {
        qDebug() << "can't to stop.current state is " << int(event);
        return false;
    }
    event = SENDSTOP;
    send("monitor/offline/",
         {{"ProjectBatchId", projectBatchId}, {"TestCenterId", testCenterId}, {"TestRoomId", testRoomId},
          {"TestScheduleId", testScheduledID}, {"CamAngId", camAngleId}},
         false);
    return true;
}

bool RtRESTClient::getStreamtestDomain()
{
    // Only allowed while idle and offline.
    if (event != NONE || nowState != OFFLINE)
        return false;
    qDebug() << "to send REQUESTDOMAIN";
    event = REQUESTDOMAIN;
    send("monitor/streamtest/", {{"streamId", deviceID}}, true);
    return true;
}

void RtRESTClient::handleSetState(RtRESTClient::State state)
{
    qDebug() << "got handleSetState, current goal is " << int(goalState) << "  current state is " << int(nowState)
             << "  next goal is " << int(state) << " current event is " << int(event);
    goalState = state;
    process();
}

void RtRESTClient::timerEvent(QTimerEvent* e)
{
    qDebug() << "timer" << e->timerId();
    process();
}

void RtRESTClient::process()
{
    if (event != NONE)
        return;
    if (nowState == ONLINE && goalState == OFFLINE) {
        if (timerId >= 0) {
            killTimer(timerId);
            timerId = -1;
        }
        killRetryTimer();
        restartLastHeartBeat();
        getMonitorStop();
    } else if (nowState == OFFLINE && goalState == ONLINE) {
        getMonitorStart();
    }
    // Right after a start or stop has been sent, event is set and this heartbeat call returns
    // false at once.
    if (nowState == ONLINE && sinceLastHeartBeat() >= timerPeriod - accTime)
        getMonitorHeartBeat();
}

void RtRESTClient::handleResult(HttpRequestWorker* w)
{
    qDebug().noquote() << "get http worker evnet" << SecretMask::answerText(w->response);
    const bool failed = w->error_type != QNetworkReply::NoError;
    switch (event) {
    case SENDSTART:
        if (failed) {
            qDebug().noquote() << "RT Interface Error: " + w->error_str;
            goalState = OFFLINE;
            emit result(2);
        } else if (w->response == "true") {
            qDebug() << "Success start - Response: true";
            emit result(0);
            // The main timer is started once and kept across later restarts.
            if (timerId < 0)
                timerId = startTimer(timerPeriod, Qt::CoarseTimer);
            restartLastHeartBeat();
            nowState = ONLINE;
        } else {
            qDebug() << "Duplicate - Response: false";
            goalState = OFFLINE;
            emit result(1);
        }
        break;
    case SENDHEART:
        // Reset even on failure, so the next attempt is timed from this answer.
        restartLastHeartBeat();
        // A looser test than the start's: any body containing "true" passes.
        if (!failed && w->response.contains("true")) {
            qDebug() << "SENDHeart Sucess";
            killRetryTimer();
            emit result(0);
        } else {
            qDebug() << "SENDHeart Failed";
            // Makes the next heartbeat due after timerPeriod / 6, and the retry timer wakes
            // process at that pace.
            accTime = timerPeriod * 5 / 6;
            qDebug() << "lastheartBeat " << sinceLastHeartBeat();
            if (timerRetryID < 0)
                timerRetryID = startTimer(timerPeriod / 6, Qt::CoarseTimer);
            emit result(3);
        }
        break;
    case SENDSTOP:
        if (!failed) {
            qDebug() << "Stop Sucess";
            nowState = OFFLINE;
            emit result(0);
        } else {
            qDebug() << "Stop Failed";
            emit result(2);
            // The session counts as offline even when the stop request failed.
            nowState = OFFLINE;
        }
        break;
    case REQUESTDOMAIN:
        if (!failed) {
            const QString domain = latin1UpToZero(w->response);
            qDebug() << "got streamtest domain";
            // The domain becomes the host of the stream test's push and pull URLs.
            if (ValueCheck::isHost(domain)) {
                emit resDomain(domain);
            } else {
                qWarning().noquote() << "stream-test domain refused:" << domain.left(80);
                emit resDomain(QString());
            }
        } else {
            qDebug() << "fail to streamtest domain " << int(w->error_type) << w->error_str;
            emit resDomain(QString());
        }
        break;
    case NONE:
        qDebug() << "unknow RT REST feedback";
        break;
    }
    // Cleared before process runs, so a goal changed during the request is acted on now.
    event = NONE;
    process();
}
