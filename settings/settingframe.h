#pragma once

#include "encsetting.h"

#include <QDir>
#include <QFrame>
#include <QSize>
#include <QString>
#include <QUrl>

#include <functional>

class Account;
class IvraRESTClient;
class PullStreamTest;
class RtRESTClient;

namespace Ui {
class SettingFrame;
}

// Text between the last "(" and the ")" after it: "普清(640X480)" gives "640X480", "低(8)" gives "8".
// A null text gives a null text.
QString getQuataContent(QString content);

// Host part of a server address ("https://h:8443/x/" gives "h"), for the network probes.
QString getUrlAddr(QString address);

// The settings page of the main window ("frmSetting"): save folder and upload limit, camera with its
// rotation and the encoder choices used while nobody is signed in, network diagnostics, the link to
// the organiser's password page and the version page. The choices live in "IvraMonitor.ini" (general
// section); the other pages ask this page for them.
class SettingFrame : public QFrame
{
    Q_OBJECT
public:
    enum ModeType { SETFILEPATH = 0, SETCAMERA = 1, DIAGNET = 2, CHANGEPASSWORD = 3, ABOUTME = 4 };
    enum CAMModeType { GENERAL = 0, OFFLINE = 1 };
    enum TESTSTATE { TOBE = 0, PASS = 1, FAIL = 2 };

    // Asks for a folder; an empty answer means cancelled. The default opens the standard
    // existing-directory dialog.
    using DirectoryPicker = std::function<QString()>;
    // Hands an address to the desktop; the default is QDesktopServices::openUrl.
    using UrlOpener = std::function<bool(const QUrl &url)>;
    // Null restores the default.
    static void setDirectoryPicker(DirectoryPicker picker);
    static void setUrlOpener(UrlOpener opener);

    explicit SettingFrame(QWidget *parent = nullptr);
    ~SettingFrame() override;

    void setIvrarestclient(IvraRESTClient *client) { ivrarestclient = client; }
    void setRtrestclient(RtRESTClient *client) { rtrestclient = client; }
    void setAccount(Account *acc) { account = acc; }

    // Reads the page's keys of "IvraMonitor.ini" and refreshes every page.
    void loadConfig();

    // Absolute path of the save folder with "/" separators.
    QString getSavePathQstring();
    QDir getSavePath() const { return savePath; }
    // How many uploads may run at once (1 to 5).
    int getMaximUpload() const { return maximUpload; }

    int getCamDirection();
    int getCamIndex() const;
    // Cameras present now.
    int getCamCount();
    // Encoder settings for the engine: the local choices while not signed in, the server's once
    // signed in; picture sizes fitted to what the chosen camera supports.
    EncSetting getRecordSetting();
    EncSetting getCamSetting();
    EncSetting getStreamSetting();

    // Index of the configured camera in the camera list (-1 without cameras).
    int searchCamIndex();
    // width x height when the chosen camera supports it, else the nearest size of the fallback rule.
    QSize searchResolution(int width, int height);
    // Takes the recording size from the resolution list; false while it has no usable item.
    bool updateHeightWidth();

    void setTestIcon(QWidget *item, TESTSTATE status);

    Ui::SettingFrame *getUi() const { return ui; }
    // RTMP prefix of the stream test ("RTMPAddr").
    QString getConfRTMPAddr() const { return confRTMPAddr; }

signals:
    // The storage page was saved.
    void sigUpdateStorage();
    void streamTestResult(bool ok);

public slots:
    void onChangePage();
    void on_btnChangeDir_clicked();
    void on_btnSaveFileConfig_clicked();
    void on_btnSaveCameraConfig_clicked();
    void on_btnToChangePwPage_clicked();
    void on_btnUpgrade_clicked();
    void on_comboMaximUpload_currentIndexChanged(int index);

    void onCameraListUpdate();
    void onCameraResUpdate();
    void on_btnCamGeneral_clicked();
    void on_btnCamOffline_clicked();

    void on_btnTestItem1_clicked();
    void on_btnTestItem2_clicked();
    void onGetPingResult(bool res, QString addr);
    void onGetTelnetResult(bool res, QString url);
    void onGetFirstTelnet(bool res, QString url);

    void on_btnTestItem3_clicked();
    void onGetDomain(QString domain);
    void onRTMPStart(int status);
    void onGetStreamTestResult(bool res);
    void on_getPushDomain(int code);

private:
    friend class tst_SettingFrame;

    void showPage(ModeType page, QWidget *button);
    void moveMask(QWidget *button);
    void preparePasswordButton();
    // Write the keys of a page; false when the file could not be written.
    bool saveFileConfig();
    bool saveCamConfig();
    void showSaved(bool ok);
    bool loginReachedServer() const;
    bool signedIn() const;
    // End of the stream test: the engine back to the preview, the row ready again.
    void stopTestItem3();
    void stopStream();

    int camHeight = 480;
    int camWidth = 640;
    double quality = 0.0;
    int fps = 0;
    int camIndex = -1;
    int camDirection = 0;
    int maximUpload = 2;
    QString camSetRes;
    Ui::SettingFrame *ui = nullptr;
    QDir savePath;
    QString camDesc;
    IvraRESTClient *ivrarestclient = nullptr;
    RtRESTClient *rtrestclient = nullptr;
    Account *account = nullptr;
    QString latestVersion;
    QString testDomain;
    QString confRTMPAddr;
    bool isStreaming = false;
    PullStreamTest *streamtest = nullptr;
};
