// Network diagnostics page (echo and port probes) and the push-and-pull stream test.
#include "settingframe.h"
#include "ui_settingframe.h"

#include "XController.h"
#include "XFilter.h"
#include "account.h"
#include "errormesg.h"
#include "ivrarestclient.h"
#include "mqttthread.h"
#include "netconnectiontest.h"
#include "nettelnettest.h"
#include "pullstreamtest.h"
#include "rtrestclient.h"
#include "secretmask.h"
#include "serverconfig.h"
#include "streamshow.h"
#include "valuecheck.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>

#include <climits>

namespace {

// Push application of the stream test and the ports the port test probes.
const char *const TestAppName = "ivra";
// Test 2 probes PushPort on the push domain first and MqttPort on the MQTT host second.
constexpr int PushPort = 1935;
constexpr int MqttPort = 1883;
// How long stopStream waits for the engine to step down, per step.
constexpr int StopWaitMs = 10000;
// Between status checks the thread sleeps, so one wait makes at most about 34 checks (10000 /
// 300).
constexpr int StopPollMs = 300;

// Play domain of a test domain: its first character replaced by "v", unless it already is "v".
QString playDomain(const QString &domain)
{
    // "p.host" becomes "v.host", and an empty domain gives "v".
    if (domain.startsWith(QLatin1Char('v')))
        return domain;
    return QStringLiteral("v") + domain.mid(1);
}

void showError(const QString &text)
{
    // Modal: the call returns only when the user closes the box.
    ErrorMesg box(200);
    box.setContentText(text);
    box.exec();
}

// Waits (polling) until the engine has left `from`, at most StopWaitMs.
void waitWhileStatus(XController *xc, XController::Status from)
{
    // Returns as soon as the status leaves `from`, or when StopWaitMs has passed. The calling
    // thread sleeps in between, so it handles no events during the wait.
    QElapsedTimer waited;
    waited.start();
    while (xc->getStatus() == from) {
        if (waited.elapsed() >= StopWaitMs) {
            qWarning() << "engine still in state" << int(from) << "after" << StopWaitMs << "ms; going on";
            return;
        }
        qDebug() << "wait in setting stop stream";
        QThread::msleep(StopPollMs);
    }
}

} // namespace

QString getUrlAddr(QString address)
{
    // The host of an address of any scheme: without "scheme://", then without ":port" and without
    // the path. A text without "://" has no scheme to drop.
    QString addr = address;
    const int scheme = addr.indexOf(QLatin1String("://"));
    if (scheme >= 0)
        addr = addr.mid(scheme + 3);
    if (addr.contains(QLatin1Char(':')))
        addr = addr.section(QLatin1Char(':'), 0, 0);
    if (addr.contains(QLatin1Char('/')))
        addr = addr.section(QLatin1Char('/'), 0, 0);
    return addr;
}

// Sets one of three icons as the widget's background. Any other state clears the style sheet, and
// the icon goes with it.
void SettingFrame::setTestIcon(QWidget *item, TESTSTATE status)
{
    switch (status) {
    case TOBE:
        item->setStyleSheet(QStringLiteral("background:transparent url(:/resource/tobe.png)  no-repeat  scroll 0 0 center;"));
        break;
    case PASS:
        item->setStyleSheet(QStringLiteral("background:transparent url(:/resource/pass.png)  no-repeat  scroll 0 0 center;"));
        break;
    case FAIL:
        item->setStyleSheet(QStringLiteral("background:transparent url(:/resource/fail.png)  no-repeat  scroll 0 0 center;"));
        break;
    default:
        item->setStyleSheet(QString());
        break;
    }
}

// ---- test 1: echo to every server ----------------------------------------------------------------

void SettingFrame::on_btnTestItem1_clicked()
{
    auto *probe = new NetConnectionTest;
    ui->lblFailedUrl->hide();
    IvraRESTClient *api = account ? account->getIvraClient() : nullptr;
    // The hosts to test are the ingest host and the hosts of four server addresses. A client that
    // is missing adds an empty host, because getUrlAddr of an empty string is empty.
    probe->addrs = QStringList{
        ServerConfig::ingestHost(),
        getUrlAddr(ivrarestclient ? ivrarestclient->getDomain() : QString()),
        getUrlAddr(account ? account->getOssAddr() : QString()),
        getUrlAddr(account ? account->getRestAddr() : QString()),
        getUrlAddr(api ? api->getUrl() : QString()),
    };
    probe->times = 3;
    ui->btnTestItem1->setText(tr("正在检测中"));
    setTestIcon(ui->gvTestItem1, TOBE);
    ui->btnTestItem1->setEnabled(false);
    // The result signal is emitted by the probe thread and reaches this object on its own thread.
    // The probe deletes itself once the thread finishes.
    connect(probe, &NetConnectionTest::result, this, &SettingFrame::onGetPingResult);
    probe->start(QThread::InheritPriority);
    connect(probe, &QThread::finished, probe, &QObject::deleteLater);
}

// One result arrives per run. A failure puts the failing address in lblFailedUrl. In either case
// the button is enabled again with its after-test text.
void SettingFrame::onGetPingResult(bool res, QString addr)
{
    qDebug() << "ping test result is " << (res ? "true" : "false");
    if (!res) {
        ui->lblFailedUrl->setText(addr);
        ui->lblFailedUrl->show();
        setTestIcon(ui->gvTestItem1, FAIL);
    } else {
        setTestIcon(ui->gvTestItem1, PASS);
    }
    ui->btnTestItem1->setEnabled(true);
    ui->btnTestItem1->setText(tr("再次检测"));
}

// ---- test 2: push port, then MQTT port -----------------------------------------------------------

void SettingFrame::on_btnTestItem2_clicked()
{
    // Test 2 has two steps. This probe checks the push port of the push domain, and
    // onGetFirstTelnet starts the MQTT probe only if this one passed.
    auto *probe = new NetTelnetTest;
    probe->addr = QStringLiteral("telnet://%1:%2")
                      .arg(getUrlAddr(ivrarestclient ? ivrarestclient->getDomain() : QString()))
                      .arg(PushPort);
    ui->lblFailedUrl_2->hide();
    probe->timeout = 5;
    setTestIcon(ui->gvTestItem2, TOBE);
    connect(probe, &NetTelnetTest::result, this, &SettingFrame::onGetFirstTelnet);
    probe->start(QThread::InheritPriority);
    connect(probe, &QThread::finished, probe, &QObject::deleteLater);
}

void SettingFrame::onGetFirstTelnet(bool res, QString url)
{
    if (!res) {
        onGetTelnetResult(false, url); // the MQTT port is not probed
        return;
    }
    auto *probe = new NetTelnetTest;
    probe->addr = QStringLiteral("telnet://") + getUrlAddr(MqttThread::getMqttAddr()) + QLatin1Char(':')
        + QString::number(MqttPort);
    qDebug() << "mqtt address to test:" << probe->addr;
    ui->lblFailedUrl_2->hide();
    probe->timeout = 5;
    setTestIcon(ui->gvTestItem2, TOBE);
    connect(probe, &NetTelnetTest::result, this, &SettingFrame::onGetTelnetResult);
    probe->start(QThread::InheritPriority);
    connect(probe, &QThread::finished, probe, &QObject::deleteLater);
}

void SettingFrame::onGetTelnetResult(bool res, QString url)
{
    qDebug() << "telnet test result is " << (res ? "true" : "false");
    if (res) {
        setTestIcon(ui->gvTestItem2, PASS);
    } else {
        setTestIcon(ui->gvTestItem2, FAIL);
        ui->lblFailedUrl_2->setText(url);
        ui->lblFailedUrl_2->show();
    }
    ui->btnTestItem2->setEnabled(true);
    ui->btnTestItem2->setText(tr("再次检测"));
}

// ---- test 3: push and pull -----------------------------------------------------------------------

void SettingFrame::on_btnTestItem3_clicked()
{
    // Every step of the stream test works on engine 0.
    XController *xc = XController::Get(0);
    // The connections are made once per frame and recorded in a dynamic property, so later clicks
    // do not deliver each signal more than once.
    if (!property("streamTestConnected").toBool()) {
        setProperty("streamTestConnected", true);
        if (rtrestclient)
            connect(rtrestclient, &RtRESTClient::resDomain, this, &SettingFrame::onGetDomain);
        connect(xc, &XController::sigStatus, this, &SettingFrame::onRTMPStart);
        connect(this, &SettingFrame::streamTestResult, this, &SettingFrame::onGetStreamTestResult);
    }
    // Only one test runs at a time. isStreaming stays true until failAtOnce or stopTestItem3
    // clears it.
    if (isStreaming)
        return;
    auto failAtOnce = [this] {
        isStreaming = false;
        setTestIcon(ui->gvTestItem3, FAIL);
        ui->btnTestItem3->setText(tr("再次检测"));
        ui->btnTestItem3->setChecked(false);
        ui->btnTestItem3->setEnabled(true);
    };
    // The engine must be in preview. In any other state the test fails at once without touching
    // the engine.
    if (xc->getStatus() != XController::PREVIEW) {
        failAtOnce();
        return;
    }
    isStreaming = true;
    ui->btnTestItem3->setText(tr("正在检测中"));
    ui->btnTestItem3->setEnabled(false);
    // Draws the busy button state at once rather than waiting for the next pass of the event loop.
    repaint();

    if (XFilter *info = XFilter::Get(XFilter::INFO))
        info->Set(XFilter::STARYTIMES, QString());
    // The test recording goes to cache/test.mp4 under the working directory, and the folder is
    // created when it is missing.
    QDir().mkpath(QStringLiteral("cache"));
    const QString recordFile = QDir(QStringLiteral("./cache/test.mp4")).absolutePath();
    qDebug() << "-----------------------" << recordFile;
    xc->setSFilename(recordFile.toUtf8().toStdString());
    xc->set_gopinsecond = 20;
    if (!xc->StartRecord(std::string())) {
        // Nothing to push: the engine stays in the preview.
        qWarning() << "stream test: the test recording could not start:" << xc->err;
        failAtOnce();
        return;
    }
    xc->StartProcess();

    // The dialog exists before the domain request, so onGetDomain and onRTMPStart can close it or
    // start its viewer. Its exec loop delivers those signals while the dialog is open.
    streamtest = new PullStreamTest(500, 500);
    if (!rtrestclient || !rtrestclient->getStreamtestDomain())
        qWarning() << "stream test: no test domain requested (live-monitor client busy or online)";
    // exec returns when the dialog closes, whether the user or a failure path closed it. After a
    // failure path has already emitted false and stopped the test, isStreaming is false, so this
    // second result is ignored.
    if (isStreaming && streamtest) {
        streamtest->exec();
        emit streamTestResult(streamtest->view->gotValidImage);
    }
    // Clearing the pointer tells the slots that the dialog is gone.
    if (streamtest) {
        streamtest->deleteLater();
        streamtest = nullptr;
    }
}

void SettingFrame::onGetDomain(QString domain)
{
    // A domain answer that arrives outside a test is ignored.
    if (!isStreaming)
        return;
    // The domain becomes the host of the push and of the pull: a host name (with a port) only.
    if (domain.isEmpty() || !ValueCheck::isHost(domain)) {
        if (!domain.isEmpty())
            qWarning() << "stream test: test domain refused:" << domain.left(80);
        showError(tr("无法获取推流域名"));
        emit streamTestResult(false);
        if (streamtest)
            streamtest->close();
        return;
    }
    // testDomain is kept for onRTMPStart, which derives the play domain from it.
    testDomain = domain;
    const QString id = rtrestclient->getDeviceID();
    QString url;
    if (domain.startsWith(QLatin1Char('v')))
        url = confRTMPAddr + id + QStringLiteral("?vhost=") + domain;
    else
        url = QStringLiteral("rtmp://") + domain + QLatin1Char('/') + TestAppName + QLatin1Char('/') + id;
    // The push authorisation must succeed and report 0. Otherwise the test ends as failed and the
    // dialog is closed, which ends its exec.
    if (!ivrarestclient || !ivrarestclient->getPushAuth(domain, QString::fromLatin1(TestAppName), id)
        || ivrarestclient->getAuthRes() != 0) {
        showError(tr("无法获取推流授权"));
        emit streamTestResult(false);
        if (streamtest)
            streamtest->close();
        return;
    }
    url += QStringLiteral("?auth_key=") + ivrarestclient->getAuthKeyString();
    // maskedText hides the auth_key value, because it comes after "?".
    qDebug() << "RTMP url is " << SecretMask::maskedText(url);
    XController *xc = XController::Get(0);
    xc->outUrl = url.toUtf8().toStdString();
    qDebug() << "strart RTMP";
    // Cleared before the push, so a fatal error left from an earlier push is not seen as part of
    // this one.
    xc->hasFatalError = false;
    // A failed start is only logged here.
    if (!xc->StartRTMP())
        qWarning() << "stream test: the push could not start:" << xc->err;
}

void SettingFrame::onRTMPStart(int status)
{
    if (!isStreaming)
        return;
    switch (status) {
    case 2: { // connected: the stream header is out
        // One viewer per test: a second "connected" starts nothing.
        if (!streamtest || streamtest->view->initWorker)
            return;
        const QString id = rtrestclient ? rtrestclient->getDeviceID() : QString();
        const QString play = playDomain(testDomain);
        QString pullUrl = QStringLiteral("http://") + play + QLatin1Char('/') + TestAppName + QLatin1Char('/') + id
            + QStringLiteral(".flv");
        // A refused pull authorisation is only logged. The key appended is whatever
        // getAuthKeyString returns at that moment.
        if (!ivrarestclient
            || !ivrarestclient->getPushAuth(play, QString::fromLatin1(TestAppName), id + QStringLiteral(".flv"))
            || ivrarestclient->getAuthRes() != 0)
            qWarning() << "stream test: pull authorisation refused";
        if (ivrarestclient)
            pullUrl += QStringLiteral("?auth_key=") + ivrarestclient->getAuthKeyString();
        QThread::msleep(1000);
        qDebug() << "test pullUrl is " << SecretMask::maskedText(pullUrl);
        if (!streamtest) // closed while the authorisation ran
            return;
        // The probe size is twice the stream bit rate, limited to INT_MAX because init takes an
        // int. A bit rate of 1500000 gives 3000000.
        const qint64 probe = 2LL * XController::calBitRate(getStreamSetting());
        streamtest->init(pullUrl, int(qMin<qint64>(probe, INT_MAX)));
        break;
    }
    case 4:
        qDebug() << "get XFmtEnc::ENCFATALERROR";
        break;
    default:
        qDebug() << "get XFmtEnc::" << status;
        break;
    }
}

void SettingFrame::onGetStreamTestResult(bool res)
{
    // Ignored once the test has stopped, so a second result after a failure path changes nothing.
    if (!isStreaming)
        return;
    setTestIcon(ui->gvTestItem3, res ? PASS : FAIL);
    stopTestItem3();
}

// Stops the engine first, then marks the test as over and resets the button for another run.
void SettingFrame::stopTestItem3()
{
    qDebug() << "to stop stream;";
    stopStream();
    isStreaming = false;
    ui->btnTestItem3->setText(tr("再次检测"));
    ui->btnTestItem3->setChecked(false);
    ui->btnTestItem3->setEnabled(true);
}

void SettingFrame::stopStream()
{
    XController *xc = XController::Get(0);
    qDebug() << "Setting to stop rtmp";
    // Stops the push first and the recording second, the reverse of the order in which the test
    // started them. Each step waits up to StopWaitMs for the engine to move on.
    if (xc->getStatus() == XController::RTMP) {
        xc->StopRTMP();
        waitWhileStatus(xc, XController::RTMP);
    }
    qDebug() << "Setting to stop record";
    if (xc->getStatus() == XController::RECORD) {
        xc->StopRecord();
        waitWhileStatus(xc, XController::RECORD);
    }
    qDebug() << "finish stop";
}

void SettingFrame::on_getPushDomain(int)
{
}
