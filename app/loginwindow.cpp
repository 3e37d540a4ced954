/*
 * The sign-in window runs a chain of pre-checks before it enables sign-in: an echo probe to the
 * ingest host, a port probe, a server-time sync with one retry, and an update check through the
 * maintenance tool. A successful sign-in saves the credentials and uploads any crash report with
 * the run logs. It then hands the account to a new main window; offline mode hands it over with an
 * empty tenant name. Sign-in and server-status requests run in a nested event loop, so
 * blockingCall defers their answers and any close until they return. A second page picks and
 * checks a server group.
 */
#include "loginwindow.h"
#include "language.h"
#include "ui_loginwindow.h"

#include "account.h"
#include "archiver.h"
#include "clocksetter.h"
#include "confirmmesg.h"
#include "errormesg.h"
#include "questiongate.h"
#include "globals.h"
#include "hostmac.h"
#include "httprequestworker.h"
#include "inifile.h"
#include "ivrarestclient.h"
#include "logupload.h"
#include "mainapp.h"
#include "netconnectiontest.h"
#include "nettelnettest.h"
#include "ossupload.h"
#include "restdefaults.h"
#include "serverconfig.h"
#include "updater.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDebug>
#include <QLineEdit>
#include <QPalette>
#include <QFile>
#include <QHBoxLayout>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QTranslator>

namespace {

// Holds the latest known version and the language mode, written through writeMonitorKey.
const char *const MonitorFile = "IvraMonitor.ini";
// The maintenance tool and its data file (relative to the working directory), with the copies a
// self-update of the tool leaves behind when it was interrupted.
const char *const ToolName = "maintenancetool";
const char *const ToolDataName = "maintenancetool.dat";
const char *const NewSuffix = ".new";
// Bounds of the log upload's steps.
constexpr int DefaultLogStepMs = 60000;
// Changed through setLogUploadBounds; the packing and the upload each get their own bound on one
// shared timer.
int zipBoundMs = DefaultLogStepMs;
int uploadBoundMs = DefaultLogStepMs;

// An empty factory makes the window build the real probe class; function-local statics give each
// factory a single instance built on first use.
LoginWindow::EchoProbeFactory &echoFactory()
{
    static LoginWindow::EchoProbeFactory factory;
    return factory;
}

LoginWindow::PortProbeFactory &portFactory()
{
    static LoginWindow::PortProbeFactory factory;
    return factory;
}

// Empty means the tool is run by ToolName, relative to the working directory.
QString &toolPathOverride()
{
    static QString path;
    return path;
}

// An existing file is never replaced, and a failed rename is ignored. For example, with only
// "maintenancetool.new" present, it is renamed to "maintenancetool".
void moveIntoPlaceWhenMissing(const QString &name)
{
    const QString fresh = name + QLatin1String(NewSuffix);
    if (!QFile::exists(name) && QFile::exists(fresh))
        QFile::rename(fresh, name);
}

// Each call opens, writes and syncs the file at once, so the value is on disk even when the
// program quits right after. A failed write is only logged.
void writeMonitorKey(const char *key, const QVariant &value)
{
    IniSettings s(QString::fromLatin1(MonitorFile));
    s.setValue(QString::fromLatin1(key), value);
    s.sync();
    if (s.status() != QSettings::NoError)
        qWarning() << MonitorFile << "could not be written (" << key << ")";
}

} // namespace

// Replaces both factories together; passing empty ones brings back the real probes. The change
// applies from the next probe that is built.
void LoginWindow::setProbeFactories(EchoProbeFactory echo, PortProbeFactory port)
{
    echoFactory() = std::move(echo);
    portFactory() = std::move(port);
}

void LoginWindow::setMaintenanceToolPath(const QString &path)
{
    toolPathOverride() = path;
}

QString LoginWindow::maintenanceToolPath()
{
    return toolPathOverride().isEmpty() ? QString::fromLatin1(ToolName) : toolPathOverride();
}

LoginWindow::LoginWindow(QWidget *parent)
    : BaseWindow(parent)
    , ui(new Ui::LoginWindow)
{
    // VersionColor pairs each group index with its style; applyVersionColour searches it, so it is
    // filled before the constructor calls that.
    for (int i = 0; i < ServerConfig::ColourCount; ++i)
        VersionColor.append(qMakePair(i, ServerConfig::colourStyle(i)));

    // The account is a child of this window until openMainWindow re-parents it.
    usrAccount = new Account(this);
    IvraRESTClient *client = usrAccount->getIvraClient();
    connect(usrAccount, &Account::finish, this, &LoginWindow::onUsrAccountFinish);
    // The time and server-status answers come back through these connections; openMainWindow cuts
    // all of them at the hand-over.
    connect(client, &IvraRESTClient::getTimeResult, this, &LoginWindow::onGetTimeResult);
    connect(this, &LoginWindow::toGetServerTime, client, &IvraRESTClient::syncServerTime);
    connect(client, &IvraRESTClient::getServerResult, this, &LoginWindow::OnGetServerResult);

    ui->setupUi(this);
    // Typed text dark, placeholders pale, so that an empty field does not look filled (the form's
    // style sheet names no text colour for the fields, so this palette holds).
    for (QLineEdit *field : {ui->leditTenantName, ui->leditCenterCode, ui->leditPassword}) {
        QPalette colours = field->palette();
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            colours.setColor(group, QPalette::Text, QColor(0x33, 0x33, 0x33));
            colours.setColor(group, QPalette::PlaceholderText, QColor(0xB0, 0xB0, 0xB5));
        }
        field->setPalette(colours);
    }
    setWindowTitle(tr("Quorvex"));
    ui->lblErrorAcount->hide();
    ui->lblInfo->hide();

    // loadConfig fills the account from the saved file and picks the server group, so the fields
    // below can be prefilled and the colour applied.
    loadConfig();

    if (!usrAccount->getTenantName().isEmpty())
        ui->leditTenantName->setText(usrAccount->getTenantName());
    if (!usrAccount->getCenterCode().isEmpty())
        ui->leditCenterCode->setText(usrAccount->getCenterCode());
    if (!usrAccount->getPassword().isEmpty())
        ui->leditPassword->setText(usrAccount->getPassword());
    ui->frmTitle->setLayout(title_layout);
    // saveAcount holds the text "true" or "false", not a bool.
    ui->cbSaveAccount->setChecked(saveAcount == QLatin1String("true"));
    setTabOrder(ui->leditTenantName, ui->leditCenterCode);
    setTabOrder(ui->leditCenterCode, ui->leditPassword);
    setTabOrder(ui->leditPassword, ui->cbSaveAccount);
    setTabOrder(ui->cbSaveAccount, ui->btnLogin);
    setTabOrder(ui->btnLogin, ui->btnOffline);
    // The tenant name and centre code take letters and digits, and the password takes digits only;
    // the length caps below bound each field.
    const QRegularExpression letters(QStringLiteral("[a-zA-Z0-9]+$"));
    const QRegularExpression digits(QStringLiteral("[0-9]+$"));
    ui->leditTenantName->setValidator(new QRegularExpressionValidator(letters, ui->leditTenantName));
    ui->leditCenterCode->setValidator(new QRegularExpressionValidator(letters, ui->leditCenterCode));
    ui->leditPassword->setValidator(new QRegularExpressionValidator(digits, ui->leditPassword));
    ui->leditTenantName->setMaxLength(6);
    ui->leditCenterCode->setMaxLength(15);
    ui->leditPassword->setMaxLength(6);
    ui->leditPassword->setEchoMode(QLineEdit::Password);

    ui->lblInfo->setText(tr("正在检测外网连通"));
    ui->lblInfo->show();
    // Sign-in stays off until every pre-check has passed; a failed check enables at most offline
    // mode and the server page.
    ui->btnLogin->setEnabled(false);
    ui->btnOffline->setEnabled(false);

    // This is the first link of the chain; each probe's result slot starts the next step.
    startEchoProbe();

    ui->lblRev->setText(tr("版本号:") + revision);
    applyVersionColour(serverIndex);

    ui->btnChangeServer->setEnabled(false);
    ui->stackedWidget->setCurrentIndex(0);

    // The button's checked state mirrors the global languageMode set before this window was built.
    ui->btnChangeLanguage->setChecked(languageMode != 0);
    showHeaderPicture(languageMode != 0);
}

LoginWindow::~LoginWindow()
{
    qDebug() << "~LoginWindow()";
    // A running update check is aborted within 5 s before its checker is deleted.
    if (updater) {
        if (updater->isRunning())
            updater->abortUpdateCheck(5000, false);
        delete updater;
        updater = nullptr;
    }
    // The packing process is disconnected first, so its finished signal cannot reach a window
    // being destroyed; it is then killed and given up to 5 s.
    if (zipFileProc && zipFileProc->state() != QProcess::NotRunning) {
        zipFileProc->disconnect(this);
        zipFileProc->kill();
        zipFileProc->waitForFinished(5000);
    }
    if (logUpload) {
        // The transfer's thread ends before its object goes with this window.
        logUpload->disconnect(this);
        logUpload->stop();
        logUpload->wait();
    }
    // Drops the connections from this window to itself before the form goes.
    disconnect(this, nullptr, this, nullptr);
    delete ui;
}

// ---- configuration -------------------------------------------------------------------------------

void LoginWindow::loadConfig()
{
    const ServerConfig::Credentials saved = ServerConfig::loadCredentials();
    usrAccount->setTenantName(saved.tenantName);
    usrAccount->setCenterCode(saved.centerCode);
    usrAccount->setPassword(saved.password);
    saveAcount = saved.saveAcount;

    // Only a group chosen today counts; otherwise serverIndex keeps its start value.
    const ServerConfig::GroupChoice choice = ServerConfig::groupInForce(QDate::currentDate());
    if (choice.chosenToday) {
        serverIndex = choice.index;
        changeServerOntoday = true;
    }

    IvraRESTClient *client = usrAccount->getIvraClient();
    QString text;
    // Each optional key overrides the client only when it is present, and an empty text still
    // overrides the domain and app name. An empty CA file name is skipped.
    if (ServerConfig::optionalText("defaultAutoStreamDomain", &text))
        client->setDomain(text);
    if (ServerConfig::optionalText("defaultAppName", &text))
        client->setAppName(text);
    if (ServerConfig::optionalText(RestDefaults::ExtraCaFileKey, &text) && !text.isEmpty()) {
        if (!HttpRequestWorker::setExtraCaFile(text))
            qWarning() << "the extra CA file" << text << "holds no certificate; it is not used";
    }

    // Runs last, so the account gets the addresses of the group just settled.
    applyServerGroup(serverIndex);
}

void LoginWindow::saveConfig()
{
    ServerConfig::Credentials c;
    c.tenantName = usrAccount->getTenantName();
    c.centerCode = usrAccount->getCenterCode();
    c.password = usrAccount->getPassword();
    c.saveAcount = saveAcount;
    ServerConfig::saveCredentials(c);
}

void LoginWindow::applyServerGroup(int index)
{
    // writeSessionKeys reads restAddr back from the account, so it must run after setRestAddr.
    const ServerConfig::Addresses a = ServerConfig::resolveGroup(index);
    usrAccount->setUrl(a.api);
    usrAccount->setRestAddr(a.rest);
    usrAccount->setOssAddr(a.oss);
    ServerConfig::writeSessionKeys(usrAccount->getRestAddr(), a.mqtt);
}

void LoginWindow::applyVersionColour(int index)
{
    // Only the groups that have a colour get one; any other index leaves the label as it is.
    for (const auto &entry : qAsConst(VersionColor)) {
        if (entry.first == index && !entry.second.isEmpty()) {
            ui->lblRev->setStyleSheet(entry.second);
            usrAccount->setServerColor(entry.second);
            return;
        }
    }
}

void LoginWindow::showHeaderPicture(bool english)
{
    ui->frame->setStyleSheet(english
        ? QStringLiteral("background-image: url(:/resource/login_top_en.png);border:none;")
        : QStringLiteral("background-image: url(:/resource/login_top.png);border:none;"));
}

// ---- pre-check chain -----------------------------------------------------------------------------

void LoginWindow::startEchoProbe()
{
    // Three tries against the ingest host; the probe runs on its own thread and reports through
    // result.
    NetConnectionTest *probe = echoFactory() ? echoFactory()() : new NetConnectionTest;
    probe->addrs = QStringList{ServerConfig::ingestHost()};
    probe->times = 3;
    connect(probe, &NetConnectionTest::result, this, &LoginWindow::onGetPingResult);
    // The probe goes when its thread has ended, never from its result (the thread may still run).
    connect(probe, &QThread::finished, probe, &QObject::deleteLater);
    probe->start();
}

void LoginWindow::onGetPingResult(bool res)
{
    qDebug() << "ping test result is " << (res ? "true" : "false");
    // The echo result does not stop the chain; it only chooses which error text a failed port
    // probe shows.
    pingRes = res;
    ui->lblInfo->setText(tr("正在检测端口开放"));

    NetTelnetTest *probe = portFactory() ? portFactory()() : new NetTelnetTest;
    probe->addr = QStringLiteral("telnet://%1:%2").arg(ServerConfig::ingestHost()).arg(ServerConfig::ingestPort());
    probe->timeout = 10;
    connect(probe, &NetTelnetTest::result, this, &LoginWindow::onGetTelnetResult);
    probe->start();
    connect(probe, &QThread::finished, probe, &QObject::deleteLater);
}

void LoginWindow::onGetTelnetResult(bool res)
{
    // One answer per probe decides; anything later from it is ignored.
    if (QObject *probe = sender())
        disconnect(probe, nullptr, this, nullptr);
    qDebug() << "telnet test result is " << res;
    if (res) {
        ui->lblInfo->setText(tr("请等待NTP同步"));
        ui->lblInfo->show();
        // Counts the first time request. Starting from 0, it becomes 1 here; one failed answer
        // raises it to 2 with a retry, and a second failure shows the time error, so two requests
        // are made in all.
        getTimeTryTime = getTimeTryTime + 1;
        // Passes true for this first request and false on the retries in onGetTimeResult.
        emit toGetServerTime(true);
        return;
    }
    ui->lblInfo->hide();
    qDebug() << "pingRes is " << pingRes;
    // A reachable host with a closed port points at the blocked live port; otherwise the network
    // itself is reported as unreachable.
    ui->lblErrorAcount->setText(pingRes ? tr("无法打开直播端口，请检查1935是否被屏蔽")
                                        : tr("网络访问异常，请确定可访问外网"));
    ui->lblErrorAcount->show();
    ui->btnOffline->setEnabled(true);
}

void LoginWindow::onGetTimeResult(int res)
{
    const qint64 serverTime = usrAccount->getIvraClient()->getServerTime();
    // An answer code of 1 counts as failure here; any other code, with a positive server time in
    // seconds since the epoch, is accepted.
    if (res != 1 && serverTime > 0) {
        qDebug() << "get servertime " << serverTime;
        QDateTime local = QDateTime::fromSecsSinceEpoch(serverTime);
        local.setTime(QTime(local.time().hour(), local.time().minute(), local.time().second(), 0));
        ClockSetter &setter = clockSetter();
        bool set = false;
        const bool done = applyServerTime(setter, local, QDateTime::currentDateTimeUtc(), &set);
        qDebug() << "SetLocalTime result is" << set << setter.errorString();
        // A refusal is only logged (with whether the clock already agrees within 2 s, which counts
        // as done); the operator is not stopped by it.
        if (!done)
            qWarning() << "the clock was not set and differs from the server's time; the checks go on";
        // The chain goes on to the update check whether or not the clock was set.
        toGetUpdate();
        return;
    }
    if (getTimeTryTime < 2) {
        getTimeTryTime = getTimeTryTime + 1;
        emit toGetServerTime(false);
        return;
    }
    showTimeFailure();
}

void LoginWindow::showTimeFailure()
{
    ui->lblErrorAcount->setText(tr("连接NTP服务器失败，请确认网络连接状态及系统时间是否正确"));
    ui->lblErrorAcount->show();
    ui->btnOffline->setEnabled(true);
    ui->btnChangeServer->setEnabled(true);
}

void LoginWindow::toGetUpdate()
{
    ui->lblInfo->setText(tr("检测程序版本更新"));
    // Tool files left only under the ".new" name are restored before the checker starts the tool.
    moveIntoPlaceWhenMissing(QString::fromLatin1(ToolName));
    moveIntoPlaceWhenMissing(QString::fromLatin1(ToolDataName));

    delete updater; // a checker of an earlier failed check
    updater = new Updater(maintenanceToolPath());
    connect(updater, &Updater::checkUpdatesDone, this, &LoginWindow::onGetCheckUpdateResult);
    updater->checkForUpdates();
}

void LoginWindow::onGetCheckUpdateResult(bool hasUpdate, bool hasError)
{
    // A signal that arrives after the checker was released is ignored.
    if (!updater)
        return;
    qDebug() << "Has updates:" << hasUpdate << "\nHas errors:" << hasError << "errorcode"
             << updater->getErrorCode() << "\nError string:" << updater->getErrorLog();
    qDebug() << updater->updateInfo();

    const QList<Updater::UpdateInfo> updates = updater->updateInfo();
    if (hasUpdate && !updates.isEmpty()) {
        // Records the first offered version before the prompt, since the program quits right after
        // it.
        writeMonitorKey("latestVersion", updates.first().version.toString());
        // The tool's answer comes whenever it comes: not over an unanswered question.
        QuestionGate::whenFree(this, [this] {
            if (!updater)
                return;
            ErrorMesg box(200);
            box.setContentText(tr("软件版本有更新，请更新后使用。"));
            box.lblTitle->setText(tr("更新提示"));
            box.btnConfirm->setText(tr("更新"));
            box.exec();
            // Whichever way the box is closed, the update is scheduled and the program quits;
            // there is no path that goes on with the running version.
            updater->runUpdaterOnExit(QStringList{QStringLiteral("--updater"), QStringLiteral("skipPrompt=true")});
            QCoreApplication::quit();
            updater->deleteLater();
            updater = nullptr;
        });
        return;
    }
    // An error text saying "no updates available" counts as a clean result, so it falls through to
    // the success path.
    if (hasError && !updater->getErrorLog().contains("no updates available")) {
        ui->lblErrorAcount->setText(tr("获取更新失败！"));
        ui->lblErrorAcount->show();
        ui->btnOffline->setEnabled(true);
        ui->btnChangeServer->setEnabled(true);
        return; // the checker stays until the window goes
    }
    // An empty value marks that no newer version is known.
    writeMonitorKey("latestVersion", QString());
    ui->lblInfo->setText(tr("所有检测通过，请登录"));
    ui->btnLogin->setEnabled(true);
    ui->btnChangeServer->setEnabled(true);
    ui->btnOffline->setEnabled(true);
    updater->deleteLater();
    updater = nullptr;
}

// ---- sign-in and hand-over -----------------------------------------------------------------------

void LoginWindow::on_btnLogin_clicked()
{
    // Empty fields stop here with a hint, since the validators set no minimum length.
    if (ui->leditTenantName->text().isEmpty() || ui->leditCenterCode->text().isEmpty()
        || ui->leditPassword->text().isEmpty()) {
        ui->lblErrorAcount->setText(tr("请输入完整账号信息"));
        ui->lblErrorAcount->show();
        return;
    }
    // A second click during the nested loop of a running sign-in is dropped.
    if (blockingCall)
        return;
    usrAccount->setTenantName(ui->leditTenantName->text());
    usrAccount->setPassword(ui->leditPassword->text());
    usrAccount->setCenterCode(ui->leditCenterCode->text());
    ui->lblInfo->setText(tr("请等待联网验证账号"));
    ui->lblInfo->show();
    ui->btnLogin->setEnabled(false);
    ui->lblErrorAcount->hide();
    ui->btnLogin->setText(tr("登录中"));
    ui->btnOffline->setEnabled(false);
    ui->btnChangeServer->setEnabled(false);
    // Draws the disabled buttons and the status text now, before the blocking request holds up
    // normal painting.
    repaint();

    // The request blocks in a nested event loop; its answer is taken up once it has returned, so
    // nothing below this window's stack frame goes away while the request still runs.
    signInAnswered = false;
    blockingCall = true;
    // If finish() does not fire during verify(), signInAnswered stays false and handleSignInAnswer
    // treats the request as not sent.
    usrAccount->verify();
    blockingCall = false;
    handleSignInAnswer();
    // A close asked for during the request is carried out only now.
    finishBlockingCall();
}

void LoginWindow::onUsrAccountFinish()
{
    signInAnswered = true;
    // Inside a blocking call, on_btnLogin_clicked handles the answer after verify() returns; an
    // answer arriving at any other time is handled at once.
    if (!blockingCall)
        handleSignInAnswer();
}

void LoginWindow::handleSignInAnswer()
{
    // Reading and clearing the flag together makes each answer handled once.
    const bool answered = signInAnswered;
    signInAnswered = false;
    IvraRESTClient *client = usrAccount->getIvraClient();
    // A login result of 1 is success; any other value, or no answer at all, shows the client's
    // error text and re-enables the buttons.
    if (answered && client->getLoginResult() == 1) {
        saveAcount = ui->cbSaveAccount->isChecked() ? QStringLiteral("true") : QStringLiteral("false");
        saveConfig();
        toUploadLog();
        return;
    }
    if (!answered)
        qWarning() << "sign-in request was not sent: another request is in flight";
    ui->lblErrorAcount->setText(client->getErrorCode());
    ui->lblErrorAcount->show();
    ui->btnLogin->setEnabled(true);
    ui->btnLogin->setText(tr("在线录制"));
    ui->btnChangeServer->setEnabled(true);
    ui->btnOffline->setEnabled(true);
}

void LoginWindow::setLogUploadBounds(int zipMs, int uploadMs)
{
    // Zero or negative values bring back the 60 s default. For example, (0, 5000) gives 60000 ms
    // for packing and 5000 ms for the upload.
    zipBoundMs = zipMs > 0 ? zipMs : DefaultLogStepMs;
    uploadBoundMs = uploadMs > 0 ? uploadMs : DefaultLogStepMs;
}

void LoginWindow::toUploadLog()
{
    // The crash report of an earlier run goes up with the run logs; every outcome ends in the
    // hand-over to the main window.
    if (!QFile::exists(QStringLiteral("crash.log"))) {
        toMainAPP();
        return;
    }
    // Set before any step can fail, since finishLogUpload does nothing unless this flag is set.
    logUploadRunning = true;
    ui->btnLogin->setEnabled(false);
    ui->btnOffline->setEnabled(false);
    ui->btnChangeServer->setEnabled(false);
    ui->lblInfo->setText(tr("请等待上传日志"));
    ui->lblInfo->show();
    repaint();

    // Into the log folder: an older copy there (an upload that failed) keeps its report, the new
    // one is added to it. A report that cannot be moved stays for the next sign-in.
    if (!LogUpload::moveCrashReport(QStringLiteral("crash.log"), QStringLiteral("log/"))) {
        finishLogUpload("crash report could not be moved into log/; it stays for the next sign-in");
        return;
    }
    // Old run logs are removed before packing, so they are not put into the archive.
    removeLogFile(QStringLiteral("log/"));

    // The names are checked before anything is packed: a refused one leaves no archive behind.
    logZIpFile = LogUpload::archiveName(gethostMac(), QDateTime::currentDateTime());
    if (logZIpFile.isEmpty()) {
        finishLogUpload("no usable archive name");
        return;
    }
    logObjectKey = LogUpload::objectKey(revision, QDate::currentDate(), usrAccount->getTenantName(),
                                        usrAccount->getCenterCode(), logZIpFile);
    if (logObjectKey.isEmpty()) {
        finishLogUpload("tenant name or centre code not fit for the archive's object key");
        return;
    }
    const QString program = Archiver::program();
    if (program.isEmpty()) {
        finishLogUpload("no 7-Zip program (7z or 7zz) found");
        return;
    }
    zipFileProc = new QProcess(this);
    const QStringList args = Archiver::zipArguments(logZIpFile, QStringLiteral("log/*"));
    qDebug() << "zip command is " << (program + QLatin1Char(' ') + args.join(QLatin1Char(' ')));
    connect(zipFileProc, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &LoginWindow::onFinishZIPFile);
    // Only a start failure ends the upload here; a process that crashes after starting still emits
    // finished and goes through onFinishZIPFile.
    connect(zipFileProc, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            finishLogUpload("the 7-Zip program could not be started");
    });
    // One single-shot timer bounds both steps. It starts here with zipBoundMs and restarts with
    // uploadBoundMs once packing ends, and its handler tells the steps apart by which one is still
    // running.
    logStepTimer = new QTimer(this);
    logStepTimer->setSingleShot(true);
    connect(logStepTimer, &QTimer::timeout, this, [this] {
        if (zipFileProc && zipFileProc->state() != QProcess::NotRunning) {
            // Set before the kill, so the finished signal the kill produces does not start the
            // upload.
            zipGivenUp = true;
            zipFileProc->kill();
            zipFileProc->waitForFinished(5000);
            QFile::remove(logZIpFile); // a partial archive
            finishLogUpload("the 7-Zip program did not finish in time");
        } else if (logUpload && logUpload->isRunning()) {
            logUpload->stop();
            finishLogUpload("the log upload did not finish in time");
        }
    });
    logStepTimer->start(zipBoundMs);
    zipFileProc->start(program, args);
}

void LoginWindow::removeLogFile(QString LogDir)
{
    // Only logs the names of the removed files.
    for (const QString &name : LogUpload::removeOldRunLogs(LogDir))
        qDebug() << "===fileName==" << name;
}

void LoginWindow::onFinishZIPFile()
{
    // Ignored after a timeout kill, or once another path (a failed start, say) has already ended
    // the upload.
    if (zipGivenUp || !logUploadRunning)
        return;
    if (zipFileProc)
        qDebug() << "zip finished with exit code" << zipFileProc->exitCode();
    OssUpload::global_init();
    qDebug() << "===strVersion====" << revision;
    const QString key = logObjectKey;
    // The archive name and object key are passed as UTF-8 std::strings; the upload object is a
    // child of this window and runs on its own thread.
    logUpload = new OssUpload(logZIpFile.toUtf8().toStdString(), key.toUtf8().toStdString(), this);
    qDebug() << "===destPath====" << key.left(key.lastIndexOf(QLatin1Char('/')) + 1);
    logUpload->setLogFlag(true);
    logUpload->init();
    connect(logUpload, &OssUpload::result, this, &LoginWindow::onGetUploadFinish);
    // The same timer is restarted, now for the upload step.
    logStepTimer->start(uploadBoundMs);
    logUpload->start();
}

void LoginWindow::onGetUploadFinish(int res)
{
    // A result that comes after a timeout has already ended the step is ignored.
    if (!logUploadRunning)
        return;
    if (logUpload)
        logUpload->wait(); // the thread has reported; let it end before the window can go
    qDebug() << "log upload result" << res;
    // Only a result of 1 removes the uploaded logs and the archive; on any other result they stay
    // where they are.
    if (res == 1) {
        for (const QString &name : LogUpload::clearUploadedLogs(QStringLiteral("log"), timePoint))
            qDebug() << "remove File " << name;
        QFile::remove(logZIpFile);
    }
    // nullptr means no warning is logged.
    finishLogUpload(nullptr);
}

void LoginWindow::finishLogUpload(const char *why)
{
    // Every path (timeout, failed start, result) calls this, and only the first call gets through.
    if (!logUploadRunning)
        return;
    logUploadRunning = false;
    if (why)
        qWarning() << "log upload:" << why;
    if (logStepTimer)
        logStepTimer->stop();
    // The end of the packing or of the upload: the main window does not open over an unanswered
    // question.
    QuestionGate::whenFree(this, [this] { toMainAPP(); });
}

void LoginWindow::on_btnOffline_clicked()
{
    qDebug() << "btnOfflineClicked";
    ConfirmMesg box(0);
    box.setContentText(tr("请确认要离线录制"));
    // Only a box result of 1 goes on; any other way of closing the box keeps this window.
    if (box.exec() != 1)
        return;
    ui->lblErrorAcount->hide();
    // The empty tenant name is what marks offline mode for the main window.
    usrAccount->setTenantName(QString());
    openMainWindow();
}

void LoginWindow::toMainAPP()
{
    ui->lblInfo->setText(tr("请等待加载数据"));
    ui->lblInfo->show();
    // Shows the wait text before building the main window blocks the event loop.
    repaint();
    openMainWindow();
}

void LoginWindow::openMainWindow()
{
    // From here on the account belongs to the main window; this window lets go of it.
    IvraRESTClient *client = usrAccount->getIvraClient();
    disconnect(usrAccount, nullptr, this, nullptr);
    disconnect(client, nullptr, this, nullptr);
    disconnect(this, nullptr, client, nullptr);

    // The main window has no parent and deletes itself on close, so it outlives this window.
    auto *mainApp = new MainApp(nullptr);
    mainApp->setAttribute(Qt::WA_DeleteOnClose);
    // Re-parented before this window closes, so the account is not deleted along with it.
    usrAccount->setParent(mainApp);
    mainApp->setUserAcount(usrAccount);
    mainApp->init();
    mainApp->setWindowTitle(tr("Quorvex"));
    mainApp->show();
    // Cleared so that nothing in this window touches the account after the hand-over.
    usrAccount = nullptr;

    // handedOver lets the close go through even when it is reached from inside a blocking call.
    handedOver = true;
    setCloseApproved(true);
    close();
}

// ---- closing -------------------------------------------------------------------------------------

void LoginWindow::closeEvent(QCloseEvent *event)
{
    if (blockingCall && !handedOver) {
        // Closing now would pull the account and its client out from under the running request.
        if (closeApproved())
            closePending = true;
        qDebug() << "close deferred until the running request has returned";
        event->ignore();
        return;
    }
    BaseWindow::closeEvent(event);
}

void LoginWindow::reject()
{
    // During a request, rejecting is refused outright, not deferred.
    if (blockingCall && !handedOver)
        return;
    BaseWindow::reject();
}

void LoginWindow::finishBlockingCall()
{
    // Approval is set again just before closing, so the deferred close passes BaseWindow's check.
    if (closePending && !handedOver) {
        closePending = false;
        setCloseApproved(true);
        close();
    }
}

// ---- server group page ---------------------------------------------------------------------------

void LoginWindow::on_btnChangeServer_clicked()
{
    // Groups 3 and 4 are not in the form's list; a group chosen today among them is listed, so that
    // the page shows the group in force.
    if (changeServerOntoday && serverIndex >= ui->comboBox->count() && serverIndex < ServerConfig::ColourCount) {
        // For example, with 3 list entries and group 4 chosen today (below ColourCount), entries 3
        // and 4 are appended so that index 4 exists.
        for (int i = ui->comboBox->count(); i <= serverIndex; ++i)
            ui->comboBox->addItem(tr("服务器组%1").arg(i));
    }
    const bool selectable = serverIndex >= 0 && serverIndex < ui->comboBox->count();
    // A group not chosen today, or out of range, preselects DEFAULTSERVER_INDEX.
    ui->comboBox->setCurrentIndex(changeServerOntoday && selectable ? serverIndex : DEFAULTSERVER_INDEX);
    ui->stackedWidget->setCurrentIndex(1);
}

void LoginWindow::on_btnServerCancel_clicked()
{
    ui->stackedWidget->setCurrentIndex(0);
}

void LoginWindow::on_btnServerConfirm_clicked()
{
    const int index = ui->comboBox->currentIndex();
    // Ignored when nothing is selected or a request already runs in the nested loop.
    if (index < 0 || blockingCall) {
        qDebug() << "no server group chosen";
        return;
    }
    // Set before the check, so the choice counts as made today even when the group turns out
    // unavailable.
    changeServerOntoday = true;
    IniSettings s(QString::fromLatin1(ServerConfig::ServerFile));
    // The address comes from the server file's API key for the chosen group.
    const QString apiBase = ServerConfig::apiBase(ServerConfig::readText(s, ServerConfig::groupKey("APIServer%0", index)));
    qDebug() << "server status of" << apiBase;

    // -1 means no answer yet; OnGetServerResult fills it in during the blocking call.
    serverStatusCode = -1;
    blockingCall = true;
    const bool sent = usrAccount->getIvraClient()->getServerStatus(apiBase);
    blockingCall = false;
    // A sent request with no answer counts as code 2, which shows the general server-error box.
    const int code = serverStatusCode >= 0 ? serverStatusCode : 2;
    serverStatusCode = -1;
    if (sent) {
        handleServerStatus(code);
    } else {
        // The client was busy with another request: nothing was asked, so nothing is shown.
        qDebug() << "server status not asked: a request is in flight";
    }
    finishBlockingCall();
}

void LoginWindow::OnGetServerResult(int code)
{
    // During the blocking call the code is only stored; on_btnServerConfirm_clicked handles it
    // after the request returns.
    if (blockingCall) {
        serverStatusCode = code;
        return;
    }
    handleServerStatus(code);
}

void LoginWindow::handleServerStatus(int code)
{
    const int index = ui->comboBox->currentIndex();
    // Code 1 means the group is up: it is recorded with the switch time, its addresses and colour
    // are applied, and the page closes. Code 0 names the group as unavailable; any other code
    // shows a general server error.
    if (code == 1 && index >= 0) {
        serverIndex = index;
        ServerConfig::recordSwitch(index, QDateTime::currentSecsSinceEpoch());
        applyServerGroup(index);
        applyVersionColour(index);
        ui->stackedWidget->setCurrentIndex(0);
        return;
    }
    ErrorMesg box(200);
    if (code == 0) {
        QString name = ui->comboBox->currentText();
        // An entry containing "===" is shown under the default group's name.
        if (name.contains(QLatin1String("===")))
            name = tr("默认服务器组");
        box.setContentText(name + tr("当前不可用，请选择正确的服务器。\n如果您无法确认服务器，请选择默认服务器或联系客服人员。"));
    } else {
        box.setContentText(tr("服务器发生错误，请重试或关闭程序后再试。"));
    }
    box.lblTipInfo->setContentsMargins(60, 0, 0, 0);
    box.exec();
}

// ---- language ------------------------------------------------------------------------------------

void LoginWindow::on_btnChangeLanguage_clicked()
{
    // The typed fields are kept across retranslateUi and put back at the end.
    const QString tenant = ui->leditTenantName->text();
    const QString centre = ui->leditCenterCode->text();
    const QString password = ui->leditPassword->text();

    languageMode = ui->btnChangeLanguage->isChecked() ? 1 : 0;
    // The mode is stored before the translator changes, so it holds even when the English file
    // fails to load.
    writeMonitorKey("languageMode", languageMode);

    if (languageMode == 0) {
        if (translator) {
            QCoreApplication::removeTranslator(translator);
            qDebug() << "tranlate_zh.qm load sucess";
            // Deleted, not just removed, so that switching back to mode 1 builds a fresh
            // translator.
            delete translator;
            translator = nullptr;
        }
        ui->retranslateUi(this);
        showHeaderPicture(false);
    } else {
        if (!translator)
            translator = new QTranslator;
        // When loading fails, nothing is retranslated and the header picture stays as it is.
        if (loadTranslationFile(translator, QStringLiteral("translate_en.qm"))) {
            QCoreApplication::installTranslator(translator);
            ui->retranslateUi(this);
            showHeaderPicture(true);
            qDebug() << "tranlate_en.qm load sucess";
        }
    }
    // The form's own title is its class name; the window keeps the product name.
    setWindowTitle(tr("Quorvex"));

    // Rebuilt so the version label reads in the language now in force.
    ui->lblRev->setText(tr("版本号:") + revision);
    ui->leditTenantName->setText(tenant);
    ui->leditCenterCode->setText(centre);
    ui->leditPassword->setText(password);
}
