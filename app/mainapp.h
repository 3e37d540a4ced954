#pragma once

#include "basewindow.h"

#include <QStorageInfo>
#include <QString>

#include <atomic>
#include <functional>

class Account;
class SettingFrame;
class QLabel;
class QTimerEvent;

namespace Ui {
class MainApp;
}

// The main window after sign-in or in offline mode: header with the account button, the storage lines
// and the page navigation; the page stack (record, upload, settings); the status line with the network
// speed and the version. It wires the pages to the session and the engine, guards leaving the record
// page during a recording, shows the storage state and stops a recording when the disk runs full.
class MainApp : public BaseWindow
{
    Q_OBJECT
public:
    enum PageType { RECORD = 0, UPLOAD = 1, SETTING = 2 };

    // Free bytes below which a running recording is stopped (100 MiB).
    static constexpr qint64 LowDiskBytes = 104857600;

    explicit MainApp(QWidget *parent = nullptr);
    ~MainApp() override;

    void setUserAcount(Account *account) { userAcount = account; }
    Account *getUserAcount() const { return userAcount; }
    Ui::MainApp *getUi() const { return ui; }

    void init();

    // "custom.ini" exists in the working directory: the picture overlay draws the customer logo.
    // It is the overlay's own flag (XInfoFilter::custom_flag), read by the camera thread.
    static std::atomic<bool> &custom_flag;

    // Free bytes of the volume holding a folder; the default asks the file system (-1 when the
    // folder cannot be examined).
    using FreeSpaceProvider = std::function<qint64(const QString &path)>;
    static void setFreeSpaceProvider(FreeSpaceProvider provider);

    // What the main window needs from the record page: whether a recording runs, the page's stop of
    // a recording (its record button, which stops without asking when the disk is this full) and
    // its stop of push and recording when the operator leaves the page; whether the page is in its
    // check before a start, and whether one of its waits is on the stack. Functions left empty
    // are taken from the record page.
    struct RecordControl {
        std::function<bool()> isRecording;
        std::function<void()> stopRecording;
        std::function<void()> stopStream;
        std::function<bool()> isChecking;
        std::function<bool()> isWaiting;
    };
    void setRecordControl(RecordControl control) { recordControl = std::move(control); }

public slots:
    void onChangePage();
    void onUpdateStorageInfo();
    void on_btnLogin_clicked();
    void onNetSizeGet(int size);
    void onImported();

protected:
    void timerEvent(QTimerEvent *event) override;
    CloseBlock closeBlock() const override;

private:
    friend class tst_MainApp;
    friend class tst_RecordSession;

    void startPreview();
    SettingFrame *settingFrame() const;
    void updateLoginInfo();
    void updateByLogin();
    bool changeFromRecord();
    void onSecondTick();
    void onMinuteTick();
    void showEnglishNavigation();
    QString savePath() const;
    qint64 freeBytes() const;
    bool isRecording() const;
    void checkOnly(PageType page);

    Ui::MainApp *ui = nullptr;
    QLabel *netSpeedLabel = nullptr;
    QLabel *revLabel = nullptr;
    bool isLogin = false;
    Account *userAcount = nullptr;
    int datasize = 0;
    int timer1sid = 0;
    int timer1mid = 0;
    QStorageInfo storage;
    RecordControl recordControl;
};
