#pragma once

#include "basewindow.h"

#include <QList>
#include <QPair>
#include <QString>

#include <functional>

class Account;
class NetConnectionTest;
class NetTelnetTest;
class OssUpload;
class QCloseEvent;
class QProcess;
class QTimer;
class Updater;

namespace Ui {
class LoginWindow;
}

// The first window of every run. It checks the network, the clock and the program version, then lets
// the operator sign in (or go offline), switch server group and toggle the language, and hands the
// session account over to the main window.
class LoginWindow : public BaseWindow
{
    Q_OBJECT
public:
    explicit LoginWindow(QWidget *parent = nullptr);
    ~LoginWindow() override;

    void toGetUpdate();
    void toMainAPP();
    void loadConfig();
    void saveConfig();

    // Where the probes before sign-in come from. Empty functions restore the real probes.
    using EchoProbeFactory = std::function<NetConnectionTest *()>;
    using PortProbeFactory = std::function<NetTelnetTest *()>;
    static void setProbeFactories(EchoProbeFactory echo, PortProbeFactory port);

    // The maintenance tool the update check runs; a relative path is looked up in the program's
    // folder. Empty restores the default.
    static void setMaintenanceToolPath(const QString &path);
    static QString maintenanceToolPath();

    // How long the log upload after sign-in waits for the archiver and for the transfer before it
    // gives up on that step and hands over to the main window (60 s each). 0 or less restores them.
    static void setLogUploadBounds(int zipMs, int uploadMs);

signals:
    void toGetServerTime(bool useHttps);

private slots:
    void on_btnLogin_clicked();
    void on_btnOffline_clicked();
    void on_btnServerCancel_clicked();
    void on_btnChangeServer_clicked();
    void onUsrAccountFinish();
    void onGetTimeResult(int res);
    void onGetPingResult(bool res);
    void onGetTelnetResult(bool res);
    void onGetCheckUpdateResult(bool hasUpdate, bool hasError);
    void OnGetServerResult(int code);
    void on_btnServerConfirm_clicked();
    void on_btnChangeLanguage_clicked();
    void onFinishZIPFile();
    void onGetUploadFinish(int res);

public slots:
    // Escape: turned away while a blocking request runs, otherwise the window base's close guard.
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    friend class tst_LogUpload;

    void toUploadLog();
    void removeLogFile(QString LogDir);
    // Ends the log upload (once) and hands over to the main window.
    void finishLogUpload(const char *why);
    void startEchoProbe();
    void applyServerGroup(int index);
    void applyVersionColour(int index);
    void showHeaderPicture(bool english);
    void openMainWindow();
    void handleSignInAnswer();
    void handleServerStatus(int code);
    void finishBlockingCall();
    void showTimeFailure();

    const int DEFAULTSERVER_INDEX = 2;
    Ui::LoginWindow *ui = nullptr;
    QString saveAcount;
    Account *usrAccount = nullptr;
    Updater *updater = nullptr;
    bool pingRes = false;
    int getTimeTryTime = 0;
    QProcess *zipFileProc = nullptr;
    QString logZIpFile;
    QString logObjectKey; // the archive's object key, checked before anything is packed
    OssUpload *logUpload = nullptr;
    QTimer *logStepTimer = nullptr;
    bool logUploadRunning = false;
    bool zipGivenUp = false;
    int serverIndex = 0;
    bool changeServerOntoday = false;
    QList<QPair<int, QString>> VersionColor;

    // A blocking request (sign-in, server status) is running inside a nested event loop: the window
    // must not close under it. A close confirmed meanwhile is carried out once the request returns.
    bool blockingCall = false;
    bool closePending = false;
    bool signInAnswered = false;
    int serverStatusCode = -1;
    bool handedOver = false;
};
