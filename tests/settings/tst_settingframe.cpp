// The settings page: what it reads from "IvraMonitor.ini" (good and broken values), what its two
// save steps write, the default save folder, the password and version pages, and the camera and
// encoder choice over a scripted camera list.

#include "autoanswer.h"
#include "cameracatalog.h"
#include "combocamlist.h"
#include "ivrarestclient.h"
#include "resource_init.h"
#include "settingframe.h"
#include "tempworkdir.h"
#include "testhttpserver.h"
#include "ui_settingframe.h"

#include <QApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// A scripted camera: the text the list shows, the node used as its source, and the exact sizes it
// accepts.
struct FakeCamera {
    QString description;
    QString node;
    QList<QSize> sizes;
};

// The machine's cameras as a test scripts them.
class FakeCameras : public CameraCatalogProvider
{
public:
    // Tests edit this list between calls. devices() reads it every time, so a camera that is
    // removed vanishes at the next query.
    QList<FakeCamera> cameras;
    // Counts supports() calls. encoderSettings resets it to check that the offline getters never
    // ask the camera.
    int queries = 0;

    // Each scripted camera becomes a V4L2 entry in list order, so a list index is also an index
    // into cameras.
    QList<CameraCatalog::Entry> devices() override
    {
        QList<CameraCatalog::Entry> list;
        for (const FakeCamera &c : cameras) {
            CameraCatalog::Entry e;
            e.description = c.description;
            e.source = c.node;
            e.backend = CameraCatalog::V4L2;
            list << e;
        }
        return list;
    }

    // The camera is found by its source node, the first match winning. An exact size match is
    // required. A camera no longer in the list supports nothing, and every call is counted,
    // matched or not.
    bool supports(const CameraCatalog::Entry &camera, const QSize &size) override
    {
        ++queries;
        for (const FakeCamera &c : cameras) {
            if (c.node == camera.source)
                return c.sizes.contains(size);
        }
        return false;
    }
};

// The four sizes the resolution list can offer, from 普清(640X480) up to 全高清(1920X1080).
const QList<QSize> AllSizes{{640, 480}, {720, 576}, {1280, 720}, {1920, 1080}};

QStringList itemTexts(const QComboBox *box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

// Builds one encoder object for the sign-in answer, inserting display without escaping. For
// example ("1280X720", 25, 0.5) gives {"display":"1280X720","fps":25,"quality":0.5}.
QByteArray settingJson(const QString &display, int fps, double quality)
{
    return QStringLiteral("{\"display\":\"%1\",\"fps\":%2,\"quality\":%3}")
        .arg(display)
        .arg(fps)
        .arg(quality)
        .toUtf8();
}

} // namespace

// Registered so the sizes and EncSetting data columns can be used with QFETCH.
Q_DECLARE_METATYPE(QList<QSize>)
Q_DECLARE_METATYPE(EncSetting)

namespace QTest {
// Lets failed QCOMPAREs of EncSetting print as, for example, "{fps 25, quality 0.5, 1280X720}".
// The string is qstrdup'd because QTest frees it with delete[].
template<>
char *toString(const EncSetting &s)
{
    return qstrdup(QStringLiteral("{fps %1, quality %2, %3X%4}").arg(s.fps).arg(s.quality).arg(s.width).arg(s.height).toUtf8().constData());
}
} // namespace QTest

// Every case builds its own page over a fresh work directory holding IvraMonitor.ini, with the
// scripted cameras in place of the machine's.
class tst_SettingFrame : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void quataContent_data();
    void quataContent();
    void loadConfig_data();
    void loadConfig();
    void rtmpPrefix_data();
    void rtmpPrefix();
    void defaultFolder_data();
    void defaultFolder();
    void storageSave();
    void storageSaveRefused_data();
    void storageSaveRefused();
    void cameraSave();
    void cameraSaveRefused();
    void versionPage_data();
    void versionPage();
    void passwordPage_data();
    void passwordPage();
    void pageSwitch();
    void diagnosticsGate_data();
    void diagnosticsGate();
    void resolutionList_data();
    void resolutionList();
    void searchResolution_data();
    void searchResolution();
    void encoderSettings_data();
    void encoderSettings();
    void cameraChoice();
    void unpluggedCamera();

private:
    // reset(new ...) builds the new page before the old one is deleted. Cases that need the old
    // page gone first call page.reset() before this.
    SettingFrame *makePage();
    // Opens the file from disk on each call, so it sees only what the page actually wrote.
    QVariant stored(const QString &key) const;
    // Signs `client` in against a scripted server; the answer carries these encoder settings.
    bool signIn(IvraRESTClient *client, int success, const QString &record = QString(),
                const QString &stream = QString(), int fps = 25, double quality = 0.5,
                const QString &pwurl = QString());

    // These are reset in cleanup, page first, so the page never outlives the server or the camera
    // provider it may use.
    std::unique_ptr<TempWorkDir> dir;
    std::unique_ptr<TestHttpServer> srv;
    std::unique_ptr<SettingFrame> page;
    FakeCameras fake;
    // URLs handed to the URL opener in place of opening them.
    QStringList opened;
};

void tst_SettingFrame::initTestCase()
{
    initQuorvexResources();
}

void tst_SettingFrame::init()
{
    // The environment's camera pipeline is cleared, so the catalog asks the scripted provider.
    // Only cameraChoice sets it.
    qunsetenv(CameraCatalog::EnvVariable);
    dir.reset(new TempWorkDir);
    // Every case starts with one "USB Camera" on /dev/video0 that accepts all four sizes. Cases
    // change the list before making the page.
    fake.cameras = {FakeCamera{QStringLiteral("USB Camera"), QStringLiteral("/dev/video0"), AllSizes}};
    fake.queries = 0;
    CameraCatalog::setProvider(&fake);
    opened.clear();
    // URLs are recorded instead of opened, and the opener reports success.
    SettingFrame::setUrlOpener([this](const QUrl &url) {
        opened << url.toString();
        return true;
    });
    SettingFrame::setDirectoryPicker({});
}

void tst_SettingFrame::cleanup()
{
    page.reset();
    srv.reset();
    CameraCatalog::setProvider(nullptr);
    SettingFrame::setUrlOpener({});
    SettingFrame::setDirectoryPicker({});
    qunsetenv(CameraCatalog::EnvVariable);
    dir.reset();
}

SettingFrame *tst_SettingFrame::makePage()
{
    page.reset(new SettingFrame(nullptr));
    return page.get();
}

QVariant tst_SettingFrame::stored(const QString &key) const
{
    QSettings s(dir->filePath(QStringLiteral("IvraMonitor.ini")), QSettings::IniFormat);
    return s.value(key);
}

// The record and stream objects are sent only when record is given. The stream gets fps + 1 and
// twice the quality, so the defaults give 25/0.5 for the record and 26/1 for the stream. pwurl is
// always present, empty unless passed. Success counts only when postLogin returns true and the
// client reads back the same Success value.
bool tst_SettingFrame::signIn(IvraRESTClient *client, int success, const QString &record, const QString &stream,
                              int fps, double quality, const QString &pwurl)
{
    QByteArray setting = "{";
    if (!record.isEmpty())
        setting += "\"record\":" + settingJson(record, fps, quality) + ",\"stream\":"
            + settingJson(stream, fps + 1, quality * 2) + ",";
    setting += "\"pwurl\":\"" + pwurl.toUtf8() + "\"}";
    const QByteArray answer = "{\"Success\":" + QByteArray::number(success)
        + ",\"Data\":{\"TestCenter\":[{\"guid\":\"G1\",\"testCenterName\":\"A\"}],\"ProjectBatches\":[],"
          "\"VisualAngles\":[],\"Token\":{\"tokenKey\":\"T\",\"tokenSecret\":\"K\"},\"Setting\":"
        + setting + "}}";
    // Replaces any earlier server. It answers every request with the same body and stays up until
    // cleanup.
    srv.reset(new TestHttpServer);
    srv->setHandler([answer](const TestHttpRequest &) {
        TestHttpResponse r;
        r.body = answer;
        return r;
    });
    if (!srv->start())
        return false;
    client->setUrl(srv->baseUrl() + QStringLiteral("/v2/"));
    return client->postLogin(QStringLiteral("t1"), QStringLiteral("c1"), QStringLiteral("p1"))
        && client->getLoginResult() == success;
}

void tst_SettingFrame::quataContent_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("isNull");
    // getQuataContent returns the text inside the last parentheses. A null text gives a null
    // result, and text with only ')' gives what comes before it.
    QTest::newRow("resolution") << "普清(640X480)" << "640X480" << false;
    QTest::newRow("frame rate") << "低(8)" << "8" << false;
    QTest::newRow("quality") << "高品质(0.08)" << "0.08" << false;
    QTest::newRow("form's first item") << "640X480(普清)" << "普清" << false;
    QTest::newRow("no parenthesis") << "abc)def" << "abc" << false;
    QTest::newRow("last parenthesis wins") << "a(1)(2)" << "2" << false;
    QTest::newRow("null") << QString() << QString() << true;
}

void tst_SettingFrame::quataContent()
{
    QFETCH(QString, text);
    QFETCH(QString, value);
    QFETCH(bool, isNull);
    const QString got = getQuataContent(text);
    QCOMPARE(got, value);
    QCOMPARE(got.isNull(), isNull);
}

void tst_SettingFrame::loadConfig_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<bool>("camera");
    QTest::addColumn<int>("upload");
    QTest::addColumn<int>("fps");
    QTest::addColumn<QString>("fpsItem");
    QTest::addColumn<double>("quality");
    QTest::addColumn<QString>("qualityItem");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("direction");
    QTest::addColumn<int>("camIndex");

    // An empty file gives the defaults: upload 2, fps 15, quality 0.03, 640x480, direction 0 and
    // the first camera.
    QTest::newRow("empty file") << QByteArray() << true << 2 << 15 << "流畅(15)" << 0.03 << "低品质(0.03)"
                                << QSize(640, 480) << 0 << 0;
    QTest::newRow("every key") << QByteArray("MaximUploadThread=3\nfps=8\nquality=0.08\ncamRes=1280X720\n"
                                             "camDirection=2\ncamDesc=USB Camera\n")
                               << true << 3 << 8 << "低(8)" << 0.08 << "高品质(0.08)" << QSize(1280, 720) << 2 << 0;
    // The value read is kept (5), but the combo shows the first item whose text holds "5", which
    // is 流畅(15).
    QTest::newRow("fps 5 shows the first item holding 5") << QByteArray("fps=5\nquality=0.05\n") << true << 2 << 5
                                                          << "流畅(15)" << 0.05 << "中品质(0.05)" << QSize(640, 480)
                                                          << 0 << 0;
    // In the same way, fps 2 shows 高(25), the first item holding "2", while the engine still gets
    // 2.
    QTest::newRow("fps 2 shows 高(25)") << QByteArray("fps=2\n") << true << 2 << 2 << "高(25)" << 0.03
                                       << "低品质(0.03)" << QSize(640, 480) << 0 << 0;
    // Each value is rejected and replaced: upload 9, fps "abc", direction 7 and a lowercase "x" in
    // camRes. A negative quality becomes 0.05, not the 0.03 that a missing or zero quality gives.
    QTest::newRow("broken values") << QByteArray("MaximUploadThread=9\nfps=abc\nquality=-1\ncamRes=1280x720\n"
                                                 "camDirection=7\n")
                                   << true << 2 << 15 << "流畅(15)" << 0.05 << "中品质(0.05)" << QSize(640, 480) << 0
                                   << 0;
    QTest::newRow("zero upload and fps") << QByteArray("MaximUploadThread=0\nfps=0\nquality=0\n") << true << 2 << 15
                                         << "流畅(15)" << 0.03 << "低品质(0.03)" << QSize(640, 480) << 0 << 0;
    QTest::newRow("out of range fps and quality") << QByteArray("fps=500\nquality=3.5\n") << true << 2 << 15
                                                  << "流畅(15)" << 0.05 << "中品质(0.05)" << QSize(640, 480) << 0 << 0;
    // Without a camera, the index is -1 and the stored size is kept as read, because there is no
    // size list to check it against.
    QTest::newRow("no camera, 1080p as read") << QByteArray("camRes=1920X1080\n") << false << 2 << 15 << "流畅(15)"
                                           << 0.03 << "低品质(0.03)" << QSize(1920, 1080) << 0 << -1;
    QTest::newRow("no camera, size as read") << QByteArray("camRes=1280X720\ncamDirection=3\n") << false << 2 << 15
                                             << "流畅(15)" << 0.03 << "低品质(0.03)" << QSize(1280, 720) << 3 << -1;
    QTest::newRow("no camera, camRes without two numbers") << QByteArray("camRes=X\n") << false << 2 << 15
                                                           << "流畅(15)" << 0.03 << "低品质(0.03)" << QSize(640, 480)
                                                           << 0 << -1;
    QTest::newRow("no camera, camRes with a zero") << QByteArray("camRes=0X720\n") << false << 2 << 15 << "流畅(15)"
                                                   << 0.03 << "低品质(0.03)" << QSize(640, 480) << 0 << -1;
    // A stored camera name that matches no camera selects the first camera, keeping the stored
    // size and direction.
    QTest::newRow("unknown camera takes the first") << QByteArray("camDesc=Gone\ncamRes=720X576\ncamDirection=1\n")
                                                    << true << 2 << 15 << "流畅(15)" << 0.03 << "低品质(0.03)"
                                                    << QSize(720, 576) << 1 << 0;
}

void tst_SettingFrame::loadConfig()
{
    QFETCH(QByteArray, ini);
    QFETCH(bool, camera);
    QFETCH(int, upload);
    QFETCH(int, fps);
    QFETCH(QString, fpsItem);
    QFETCH(double, quality);
    QFETCH(QString, qualityItem);
    QFETCH(QSize, size);
    QFETCH(int, direction);
    QFETCH(int, camIndex);

    // Cleared before the page is made, because the camera list is read while the page is built.
    if (!camera)
        fake.cameras.clear();
    QVERIFY(dir->write(QStringLiteral("IvraMonitor.ini"), "[General]\n" + ini));
    SettingFrame *p = makePage();
    Ui::SettingFrame *ui = p->getUi();

    QCOMPARE(p->getMaximUpload(), upload);
    QCOMPARE(ui->comboMaximUpload->currentText(), QString::number(upload));
    QCOMPARE(ui->comboOfflineFps->currentText(), fpsItem);
    QCOMPARE(ui->comboOfflineQuality->currentText(), qualityItem);
    QCOMPARE(p->getCamIndex(), camIndex);
    QCOMPARE(p->getCamDirection(), direction);
    if (camera) {
        QCOMPARE(ui->comboDirection->currentIndex(), direction);
        QCOMPARE(p->camDesc, QStringLiteral("USB Camera"));
    }

    // Offline, the engine gets exactly what the page holds: never a zero.
    const EncSetting local = p->getRecordSetting();
    QCOMPARE(local.fps, fps);
    QCOMPARE(local.quality, quality);
    QCOMPARE(QSize(local.width, local.height), size);
    // Every row, broken input included, must give a setting the engine can use.
    QVERIFY(isUsableEncSetting(local));
    // Offline, the camera setting is the same as the record setting.
    QCOMPARE(p->getCamSetting(), local);

    // Loading again changes nothing.
    p->loadConfig();
    QCOMPARE(p->getRecordSetting(), local);
    QCOMPARE(p->getMaximUpload(), upload);
}

void tst_SettingFrame::rtmpPrefix_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("prefix");
    // An absent key gives the built-in prefix, but a key that is present and empty gives an empty
    // prefix, not the built-in one.
    QTest::newRow("absent: built-in host") << QByteArray() << "rtmp://live-ingest.quorvex.invalid/ivra/";
    QTest::newRow("present and empty") << QByteArray("RTMPAddr=\n") << "";
    QTest::newRow("present") << QByteArray("RTMPAddr=rtmp://127.0.0.1:19350/live/\n") << "rtmp://127.0.0.1:19350/live/";
}

void tst_SettingFrame::rtmpPrefix()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, prefix);
    QVERIFY(dir->write(QStringLiteral("IvraMonitor.ini"), "[General]\n" + ini));
    QCOMPARE(makePage()->getConfRTMPAddr(), prefix);
}

void tst_SettingFrame::defaultFolder_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<bool>("blockVideo");
    QTest::addColumn<bool>("videoCreated");
    QTest::addColumn<bool>("message");
    QTest::newRow("built-in folder created") << QByteArray() << false << true << false;
    // %1 is replaced with the work directory before the file is written.
    QTest::newRow("stored folder used, not created") << QByteArray("SavePath=%1/elsewhere/rec\n") << false << false
                                                     << false;
    // A plain file named "video" stops the built-in folder from being created.
    QTest::newRow("built-in folder cannot be created") << QByteArray() << true << false << true;
}

void tst_SettingFrame::defaultFolder()
{
    QFETCH(QByteArray, ini);
    QFETCH(bool, blockVideo);
    QFETCH(bool, videoCreated);
    QFETCH(bool, message);
    ini.replace("%1", dir->path().toUtf8());
    QVERIFY(dir->write(QStringLiteral("IvraMonitor.ini"), "[General]\n" + ini));
    if (blockVideo)
        QVERIFY(dir->write(QStringLiteral("video"), "a file where the folder should be"));

    // Set up before makePage, because the folder message is shown while the page is built.
    AutoAnswer answer;
    if (message)
        answer.accept();
    SettingFrame *p = makePage();
    QCOMPARE(answer.pending(), 0);
    QCOMPARE(answer.seenTexts().contains(QStringLiteral("路径创建错误！")), message);
    QCOMPARE(QFileInfo(dir->filePath(QStringLiteral("video"))).isDir(), videoCreated);
    QVERIFY(!QFileInfo::exists(dir->filePath(QStringLiteral("elsewhere"))));
    // Even when creation failed, the built-in path is still the one kept.
    if (ini.isEmpty())
        QCOMPARE(p->getSavePathQstring(), dir->filePath(QStringLiteral("video")));
    else
        QCOMPARE(p->getSavePathQstring(), dir->filePath(QStringLiteral("elsewhere/rec")));
    // The edit shows the path with native separators.
    QCOMPARE(p->getUi()->leditSavePath->text(), QDir::toNativeSeparators(p->getSavePathQstring()));
}

void tst_SettingFrame::storageSave()
{
    // A name that begins and ends with a blank is taken as it stands.
    QVERIFY(dir->mkdir(QStringLiteral("my videos/ exam 1 ")));
    const QString target = dir->filePath(QStringLiteral("my videos/ exam 1 "));
    SettingFrame *p = makePage();
    Ui::SettingFrame *ui = p->getUi();
    QSignalSpy storageSpy(p, &SettingFrame::sigUpdateStorage);

    // The folder comes only from the dialog; a cancelled dialog changes nothing.
    const QString before = ui->leditSavePath->text();
    // An empty result stands for a cancelled dialog.
    SettingFrame::setDirectoryPicker([] { return QString(); });
    ui->btnChangeDir->click();
    QCOMPARE(ui->leditSavePath->text(), before);
    SettingFrame::setDirectoryPicker([target] { return target; });
    ui->btnChangeDir->click();
    QCOMPARE(ui->leditSavePath->text(), QDir::toNativeSeparators(target));
    // Index 4 holds "5", as the stored value below shows.
    ui->comboMaximUpload->setCurrentIndex(4);

    AutoAnswer answer;
    answer.accept();
    ui->btnSaveFileConfig->click();
    QVERIFY(answer.waitUntilDone(5000));
    QVERIFY(answer.seenTexts().contains(QStringLiteral("设置提示")));
    QVERIFY(answer.seenTexts().contains(QStringLiteral("设置已保存！")));
    QCOMPARE(storageSpy.count(), 1);
    QCOMPARE(stored(QStringLiteral("SavePath")).toString(), target);
    // The file stores the path with '/' even though the edit shows native separators.
    QVERIFY(!stored(QStringLiteral("SavePath")).toString().contains(QLatin1Char('\\')));
    QCOMPARE(stored(QStringLiteral("MaximUploadThread")).toInt(), 5);
    QCOMPARE(p->getSavePathQstring(), target);
    QCOMPARE(p->getMaximUpload(), 5);

    // A second page reads the same folder back, and saving it again keeps it.
    page.reset();
    p = makePage();
    QCOMPARE(p->getSavePathQstring(), target);
    QCOMPARE(p->getMaximUpload(), 5);
    answer.accept();
    p->getUi()->btnSaveFileConfig->click();
    QVERIFY(answer.waitUntilDone(5000));
    QCOMPARE(stored(QStringLiteral("SavePath")).toString(), target);
    // Checks that no file was created whose name holds a backslash, that is, that a
    // native-separator path was never used as a file name.
    QVERIFY(QDir(dir->path()).entryList(QStringList{QStringLiteral("*\\*")}).isEmpty());
}

void tst_SettingFrame::storageSaveRefused_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("iniIsFolder");
    QTest::addColumn<QString>("message");
    // Covers a folder that does not exist, a file given as the folder, and an ini that cannot be
    // written.
    QTest::newRow("folder gone") << "gone/rec" << false << "路径创建错误！";
    QTest::newRow("a file, not a folder") << "plain.txt" << false << "路径创建错误！";
    QTest::newRow("configuration not writable") << "rec" << true << "设置保存失败！";
}

void tst_SettingFrame::storageSaveRefused()
{
    QFETCH(QString, folder);
    QFETCH(bool, iniIsFolder);
    QFETCH(QString, message);
    QVERIFY(dir->mkdir(QStringLiteral("rec")));
    QVERIFY(dir->write(QStringLiteral("plain.txt"), "x"));
    QVERIFY(dir->write(QStringLiteral("IvraMonitor.ini"),
                       "[General]\nMaximUploadThread=3\nSavePath=" + dir->filePath(QStringLiteral("video")).toUtf8() + "\n"));
    // The stored folder exists, so building the page raises no folder message.
    QVERIFY(dir->mkdir(QStringLiteral("video")));
    const QByteArray iniBefore = dir->read(QStringLiteral("IvraMonitor.ini"));
    SettingFrame *p = makePage();
    // Swapped for a folder only after the page has loaded, so loading works and only the save
    // fails.
    if (iniIsFolder) {
        QVERIFY(QFile::remove(dir->filePath(QStringLiteral("IvraMonitor.ini"))));
        QVERIFY(dir->mkdir(QStringLiteral("IvraMonitor.ini")));
    }
    QSignalSpy storageSpy(p, &SettingFrame::sigUpdateStorage);
    const QString savedBefore = p->getSavePathQstring();
    // Set directly in the edit, without going through the picker.
    p->getUi()->leditSavePath->setText(QDir::toNativeSeparators(dir->filePath(folder)));
    p->getUi()->comboMaximUpload->setCurrentIndex(0);

    AutoAnswer answer;
    answer.accept();
    p->getUi()->btnSaveFileConfig->click();
    QVERIFY(answer.waitUntilDone(5000));
    QVERIFY2(answer.seenTexts().contains(message), qPrintable(answer.seenTexts().join(QLatin1Char('|'))));
    QVERIFY(!answer.seenTexts().contains(QStringLiteral("设置已保存！")));
    // A refused save keeps nothing: no signal is sent, and the path and the upload count stay as
    // loaded.
    QCOMPARE(storageSpy.count(), 0);
    QCOMPARE(p->getSavePathQstring(), savedBefore);
    QCOMPARE(p->getMaximUpload(), 3);
    if (!iniIsFolder)
        QCOMPARE(dir->read(QStringLiteral("IvraMonitor.ini")), iniBefore);
}

void tst_SettingFrame::cameraSave()
{
    // The second camera offers just 640X480 and 1920X1080.
    fake.cameras << FakeCamera{QStringLiteral("Second Camera"), QStringLiteral("/dev/video2"),
                               {QSize(640, 480), QSize(1920, 1080)}};
    SettingFrame *p = makePage();
    Ui::SettingFrame *ui = p->getUi();
    ui->comboCamera->setCurrentIndex(1);
    // setCurrentIndex does not emit activated, so it is emitted by hand to rebuild the resolution
    // list.
    emit ui->comboCamera->activated(1);
    QCOMPARE(itemTexts(ui->comboResolution), QStringList({"普清(640X480)", "全高清(1920X1080)"}));
    // Picking in the lists changes nothing until the page is saved.
    QCOMPARE(p->getCamIndex(), 0);
    ui->comboResolution->setCurrentIndex(1);
    ui->comboDirection->setCurrentIndex(3);
    ui->comboOfflineFps->setCurrentIndex(2);
    ui->comboOfflineQuality->setCurrentIndex(2);
    // The setting is still the loaded default: 15 fps, quality 0.03, 640x480.
    QCOMPARE(p->getRecordSetting(), (EncSetting{15, 0.03, 640, 480}));

    AutoAnswer answer;
    answer.accept();
    ui->btnSaveCameraConfig->click();
    QVERIFY(answer.waitUntilDone(5000));
    QVERIFY(answer.seenTexts().contains(QStringLiteral("设置已保存！")));
    QCOMPARE(stored(QStringLiteral("camDesc")).toString(), QStringLiteral("Second Camera"));
    QCOMPARE(stored(QStringLiteral("camRes")).toString(), QStringLiteral("1920X1080"));
    QCOMPARE(stored(QStringLiteral("camDirection")).toInt(), 3);
    // Index 2 of the fps list stores 25, and index 2 of the quality list stores 0.08.
    QCOMPARE(stored(QStringLiteral("fps")).toInt(), 25);
    QCOMPARE(stored(QStringLiteral("quality")).toDouble(), 0.08);
    QCOMPARE(p->getCamIndex(), 1);
    QCOMPARE(p->getCamDirection(), 3);
    QCOMPARE(p->getRecordSetting(), (EncSetting{25, 0.08, 1920, 1080}));

    // A new page comes back to the same choice.
    page.reset();
    p = makePage();
    QCOMPARE(p->getCamIndex(), 1);
    QCOMPARE(p->getUi()->comboCamera->currentText(), QStringLiteral("Second Camera"));
    QCOMPARE(p->getUi()->comboResolution->currentText(), QStringLiteral("全高清(1920X1080)"));
    QCOMPARE(p->getUi()->comboOfflineFps->currentText(), QStringLiteral("高(25)"));
    QCOMPARE(p->getRecordSetting(), (EncSetting{25, 0.08, 1920, 1080}));
}

void tst_SettingFrame::cameraSaveRefused()
{
    // A camera offering none of the sizes leaves the list empty: the save does nothing, silently.
    fake.cameras = {FakeCamera{QStringLiteral("Odd Camera"), QStringLiteral("/dev/video0"), {QSize(320, 240)}}};
    SettingFrame *p = makePage();
    QCOMPARE(p->getUi()->comboResolution->count(), 0);
    AutoAnswer answer;
    p->getUi()->btnSaveCameraConfig->click();
    // Gives any message box time to appear before the count is checked.
    QTest::qWait(50);
    QCOMPARE(answer.answered(), 0);
    QVERIFY(!stored(QStringLiteral("camRes")).isValid());

    // The form's first items stay while no camera was ever found; they name no size to save.
    fake.cameras.clear();
    page.reset();
    p = makePage();
    // With no camera, the list keeps the form's own first item. Its parentheses hold no size, so
    // updateHeightWidth fails.
    QCOMPARE(p->getUi()->comboResolution->currentText(), QStringLiteral("640X480(普清)"));
    QVERIFY(!p->updateHeightWidth());
    p->getUi()->btnSaveCameraConfig->click();
    QTest::qWait(50);
    QCOMPARE(answer.answered(), 0);
    // The width stays at the default 640.
    QCOMPARE(p->getRecordSetting().width, 640);
}

void tst_SettingFrame::versionPage_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("upgrade");
    // A known latest version is shown and enables the upgrade button. Without one, the button
    // stays disabled.
    QTest::newRow("newer version known") << QByteArray("latestVersion=1.0.60000\n") << "当前最新版本:1.0.60000" << true;
    QTest::newRow("none") << QByteArray() << "当前没有跟新需要安装" << false;
}

void tst_SettingFrame::versionPage()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, label);
    QFETCH(bool, upgrade);
    QVERIFY(dir->write(QStringLiteral("IvraMonitor.ini"), "[General]\n" + ini));
    SettingFrame *p = makePage();
    QCOMPARE(p->getUi()->lblLatestVersion->text(), label);
    QCOMPARE(p->getUi()->btnUpgrade->isEnabled(), upgrade);
    QVERIFY(p->getUi()->btnAboutMe->isHidden());
}

void tst_SettingFrame::passwordPage_data()
{
    QTest::addColumn<QString>("pwurl");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("style");
    QTest::addColumn<QStringList>("opens");
    const QString blue = QStringLiteral("background-color:#6772E5; border:none;color:#FFFFFF;");
    const QString grey = QStringLiteral("background-color:#444444; border:none;color:#FFFFFF;");
    QTest::newRow("https page") << "https://pw.quorvex.invalid/change?u=1" << "点击访问修改密码页面" << blue
                                << QStringList{"https://pw.quorvex.invalid/change?u=1"};
    QTest::newRow("http page") << "http://pw.quorvex.invalid/" << "点击访问修改密码页面" << blue
                               << QStringList{"http://pw.quorvex.invalid/"};
    // Only http and https addresses are opened. Empty, file and other schemes give the grey
    // "无法设置密码" button, which stays enabled but opens nothing.
    QTest::newRow("no page") << "" << "无法设置密码" << grey << QStringList();
    QTest::newRow("local file") << "file:///etc/passwd" << "无法设置密码" << grey << QStringList();
    QTest::newRow("other scheme") << "smb://host/share" << "无法设置密码" << grey << QStringList();
}

void tst_SettingFrame::passwordPage()
{
    QFETCH(QString, pwurl);
    QFETCH(QString, text);
    QFETCH(QString, style);
    QFETCH(QStringList, opens);
    IvraRESTClient client;
    client.pwurl = pwurl; // as a client that did not check the answer would hold it
    SettingFrame *p = makePage();
    p->setIvrarestclient(&client);
    // The password page reads the client's pwurl when it is opened.
    p->getUi()->btnChangePassword->click();
    QCOMPARE(p->getUi()->stackedWidget->currentIndex(), int(SettingFrame::CHANGEPASSWORD));
    QCOMPARE(p->getUi()->btnToChangePwPage->text(), text);
    QCOMPARE(p->getUi()->btnToChangePwPage->styleSheet(), style);
    QVERIFY(p->getUi()->btnToChangePwPage->isEnabled());
    p->getUi()->btnToChangePwPage->click();
    QCOMPARE(opened, opens);
}

void tst_SettingFrame::pageSwitch()
{
    SettingFrame *p = makePage();
    Ui::SettingFrame *ui = p->getUi();
    // A fresh page starts on the file path page and the general camera tab, with both failure
    // labels hidden.
    QCOMPARE(ui->stackedWidget->currentIndex(), int(SettingFrame::SETFILEPATH));
    QCOMPARE(ui->stackedWidget_CamSetting->currentIndex(), int(SettingFrame::GENERAL));
    QVERIFY(ui->btnCamGeneral->isChecked());
    QVERIFY(!ui->btnCamOffline->isChecked());
    QVERIFY(ui->lblFailedUrl->isHidden());
    QVERIFY(ui->lblFailedUrl_2->isHidden());

    const QList<QPair<QPushButton *, int>> menu{{ui->btnCameraSet, SettingFrame::SETCAMERA},
                                                {ui->btnDiagnose, SettingFrame::DIAGNET},
                                                {ui->btnChangePassword, SettingFrame::CHANGEPASSWORD},
                                                {ui->btnFilePathSet, SettingFrame::SETFILEPATH}};
    for (const auto &m : menu) {
        m.first->click();
        QCOMPARE(ui->stackedWidget->currentIndex(), m.second);
        // Exactly the clicked menu button is checked.
        for (const auto &other : menu)
            QCOMPARE(other.first->isChecked(), other.first == m.first);
        const QRect b = m.first->geometry();
        // The mask sits just to the right of the clicked button: 10 wide, with the button's top
        // and height. A button from x 0 to x 119 puts it at x 120.
        QCOMPARE(ui->frmMask->geometry(), QRect(b.right() + 1, b.top(), 10, b.height()));
    }

    // An edit that was not saved is replaced by the file's value at the next switch.
    ui->comboMaximUpload->setCurrentIndex(4);
    ui->btnCameraSet->click();
    // No ini was written, so the file's value is the default 2.
    QCOMPARE(ui->comboMaximUpload->currentText(), QStringLiteral("2"));

    ui->btnCamOffline->click();
    QCOMPARE(ui->stackedWidget_CamSetting->currentIndex(), int(SettingFrame::OFFLINE));
    QVERIFY(!ui->btnCamGeneral->isChecked());
}

void tst_SettingFrame::diagnosticsGate_data()
{
    QTest::addColumn<int>("success"); // -1: no sign-in reached the server
    QTest::addColumn<bool>("enabled");
    // A refused sign-in still enables the rows. Only a client that never reached the server leaves
    // them disabled.
    QTest::newRow("never reached the server") << -1 << false;
    QTest::newRow("refused") << 0 << true;
    QTest::newRow("signed in") << 1 << true;
}

void tst_SettingFrame::diagnosticsGate()
{
    QFETCH(int, success);
    QFETCH(bool, enabled);
    IvraRESTClient client;
    if (success >= 0)
        QVERIFY(signIn(&client, success));
    SettingFrame *p = makePage();
    p->setIvrarestclient(&client);
    Ui::SettingFrame *ui = p->getUi();
    ui->btnDiagnose->click();
    QCOMPARE(ui->stackedWidget->currentIndex(), int(SettingFrame::DIAGNET));
    QCOMPARE(ui->btnTestItem1->isEnabled(), enabled);
    QCOMPARE(ui->btnTestItem2->isEnabled(), enabled);
    QCOMPARE(ui->btnTestItem3->isEnabled(), enabled);
    // Not enabled again by another switch.
    ui->btnFilePathSet->click();
    ui->btnDiagnose->click();
    QCOMPARE(ui->btnTestItem1->isEnabled(), enabled);
}

void tst_SettingFrame::resolutionList_data()
{
    QTest::addColumn<QList<QSize>>("sizes");
    QTest::addColumn<QByteArray>("camRes");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("chosen");
    // The list is always in ascending size order, whatever order the camera gives.
    QTest::newRow("all four, stored 720X576")
        << AllSizes << QByteArray("720X576") << QStringList{"普清(640X480)", "标清(720X576)", "高清(1280X720)", "全高清(1920X1080)"}
        << "标清(720X576)";
    // If the stored size is missing or absent, the first item is chosen.
    QTest::newRow("two, stored size missing") << QList<QSize>{{640, 480}, {1280, 720}} << QByteArray("720X576")
                                              << QStringList{"普清(640X480)", "高清(1280X720)"} << "普清(640X480)";
    QTest::newRow("two, nothing stored") << QList<QSize>{{1920, 1080}, {1280, 720}} << QByteArray()
                                         << QStringList{"高清(1280X720)", "全高清(1920X1080)"} << "高清(1280X720)";
    // A camera with none of the four sizes leaves the list empty, with no current text.
    QTest::newRow("none of the offered sizes") << QList<QSize>{{320, 240}} << QByteArray("640X480") << QStringList()
                                               << "";
}

void tst_SettingFrame::resolutionList()
{
    QFETCH(QList<QSize>, sizes);
    QFETCH(QByteArray, camRes);
    QFETCH(QStringList, items);
    QFETCH(QString, chosen);
    fake.cameras = {FakeCamera{QStringLiteral("Cam"), QStringLiteral("/dev/video0"), sizes}};
    QVERIFY(dir->write(QStringLiteral("IvraMonitor.ini"), "[General]\ncamRes=" + camRes + "\n"));
    SettingFrame *p = makePage();
    QCOMPARE(itemTexts(p->getUi()->comboResolution), items);
    QCOMPARE(p->getUi()->comboResolution->currentText(), chosen);
    if (!chosen.isEmpty()) {
        // The size is read back from the chosen item: "标清(720X576)" gives "720X576", so 720 by
        // 576.
        const QSize size = QSize(getQuataContent(chosen).section('X', 0, 0).toInt(),
                                 getQuataContent(chosen).section('X', 1, 1).toInt());
        QCOMPARE(QSize(p->getRecordSetting().width, p->getRecordSetting().height), size);
    }
}

void tst_SettingFrame::searchResolution_data()
{
    QTest::addColumn<int>("cameras");  // how many cameras exist
    QTest::addColumn<int>("selected"); // the camera list's current index
    QTest::addColumn<QList<QSize>>("sizes");
    QTest::addColumn<QSize>("asked");
    QTest::addColumn<QSize>("answer");
    const QList<QSize> hd{{640, 480}, {1280, 720}};
    // The fallback steps are 1920x1080, then 1280x720, then 640x480.
    QTest::newRow("supported") << 1 << 0 << AllSizes << QSize(1920, 1080) << QSize(1920, 1080);
    QTest::newRow("1080p missing, 720p there") << 1 << 0 << hd << QSize(1920, 1080) << QSize(1280, 720);
    QTest::newRow("1080p and 720p missing") << 1 << 0 << QList<QSize>{{640, 480}} << QSize(1920, 1080)
                                            << QSize(640, 480);
    // 1280x720 is tried only for a 1920-wide request. A 1280x960 request falls straight to 640x480
    // even though this camera has 720p.
    QTest::newRow("only width 1920 tries 720p") << 1 << 0 << hd << QSize(1280, 960) << QSize(640, 480);
    // With no camera, or none selected, the answer is 640x480.
    QTest::newRow("no camera") << 0 << -1 << AllSizes << QSize(1280, 720) << QSize(640, 480);
    QTest::newRow("nothing selected") << 1 << -1 << AllSizes << QSize(1280, 720) << QSize(640, 480);
}

void tst_SettingFrame::searchResolution()
{
    QFETCH(int, cameras);
    QFETCH(int, selected);
    QFETCH(QList<QSize>, sizes);
    QFETCH(QSize, asked);
    QFETCH(QSize, answer);
    fake.cameras.clear();
    for (int i = 0; i < cameras; ++i)
        fake.cameras << FakeCamera{QStringLiteral("Cam %1").arg(i), QStringLiteral("/dev/video%1").arg(i), sizes};
    SettingFrame *p = makePage();
    // An index of -1 clears the selection.
    p->getUi()->comboCamera->setCurrentIndex(selected);
    QCOMPARE(p->searchResolution(asked.width(), asked.height()), answer);
}

void tst_SettingFrame::encoderSettings_data()
{
    QTest::addColumn<int>("success");
    QTest::addColumn<QList<QSize>>("sizes");
    QTest::addColumn<QString>("record");
    QTest::addColumn<QString>("stream");
    QTest::addColumn<EncSetting>("recordSetting");
    QTest::addColumn<EncSetting>("camSetting");
    QTest::addColumn<EncSetting>("streamSetting");
    const QList<QSize> hd{{640, 480}, {1280, 720}};
    // These are the ini's values, which the page holds offline.
    const EncSetting local{8, 0.08, 1280, 720};
    // The server's record setting is 25 fps, quality 0.5; its stream setting 26 fps, quality 1 (signIn).
    QTest::newRow("never signed in") << -1 << AllSizes << "" << "" << local << local
                                     << EncSetting{15, 0.03, 640, 480};
    QTest::newRow("refused") << 0 << AllSizes << "" << "" << local << local << EncSetting{15, 0.03, 640, 480};
    // Each server size is fitted to the camera, so 1080p on a 720p camera becomes 1280x720. With
    // equal heights, the camera setting is the record's.
    QTest::newRow("signed in, 1080p on a 720p camera")
        << 1 << hd << "1920X1080" << "1280X720" << EncSetting{25, 0.5, 1280, 720} << EncSetting{25, 0.5, 1280, 720}
        << EncSetting{26, 1.0, 1280, 720};
    // The camera setting follows whichever of record and stream is taller, here the stream.
    QTest::newRow("signed in, stream taller than record")
        << 1 << AllSizes << "1280X720" << "1920X1080" << EncSetting{25, 0.5, 1280, 720}
        << EncSetting{26, 1.0, 1920, 1080} << EncSetting{26, 1.0, 1920, 1080};
    QTest::newRow("signed in, equal heights take the record")
        << 1 << AllSizes << "1280X720" << "1280X720" << EncSetting{25, 0.5, 1280, 720}
        << EncSetting{25, 0.5, 1280, 720} << EncSetting{26, 1.0, 1280, 720};
    // 1280X960 and 720X576 are both missing from this camera, so both fall to 640x480.
    QTest::newRow("signed in, size the camera lacks")
        << 1 << hd << "1280X960" << "720X576" << EncSetting{25, 0.5, 640, 480} << EncSetting{25, 0.5, 640, 480}
        << EncSetting{26, 1.0, 640, 480};
    // A sign-in that carries no settings gives the built-in defaults, not the ini's
    // 8/0.08/1280x720.
    QTest::newRow("signed in without server settings")
        << 1 << AllSizes << "" << "" << EncSetting{15, 0.03, 640, 480} << EncSetting{15, 0.03, 640, 480}
        << EncSetting{15, 0.03, 640, 480};
}

void tst_SettingFrame::encoderSettings()
{
    QFETCH(int, success);
    QFETCH(QList<QSize>, sizes);
    QFETCH(QString, record);
    QFETCH(QString, stream);
    QFETCH(EncSetting, recordSetting);
    QFETCH(EncSetting, camSetting);
    QFETCH(EncSetting, streamSetting);
    fake.cameras = {FakeCamera{QStringLiteral("Cam"), QStringLiteral("/dev/video0"), sizes}};
    QVERIFY(dir->write(QStringLiteral("IvraMonitor.ini"), "[General]\nfps=8\nquality=0.08\ncamRes=1280X720\n"));
    IvraRESTClient client;
    if (success >= 0)
        QVERIFY(signIn(&client, success, record, stream));
    SettingFrame *p = makePage();
    p->setIvrarestclient(&client);

    // Reset after the page is built, so only the getters below are counted.
    fake.queries = 0;
    QCOMPARE(p->getRecordSetting(), recordSetting);
    QCOMPARE(p->getCamSetting(), camSetting);
    if (success < 1)
        QCOMPARE(fake.queries, 0); // the local choices are not asked of the camera
    QCOMPARE(p->getStreamSetting(), streamSetting);
}

void tst_SettingFrame::cameraChoice()
{
    // Two cameras of one description: the stored choice takes the first, a refreshed list keeps
    // the last one that was shown.
    fake.cameras = {FakeCamera{QStringLiteral("Twin"), QStringLiteral("/dev/video0"), AllSizes},
                    FakeCamera{QStringLiteral("Other"), QStringLiteral("/dev/video2"), AllSizes},
                    FakeCamera{QStringLiteral("Twin"), QStringLiteral("/dev/video4"), AllSizes}};
    QVERIFY(dir->write(QStringLiteral("IvraMonitor.ini"), "[General]\ncamDesc=Twin\n"));
    SettingFrame *p = makePage();
    // Of the two cameras named "Twin", the stored name selects the first.
    QCOMPARE(p->getCamIndex(), 0);
    QCOMPARE(p->getCamCount(), 3);
    QCOMPARE(p->getUi()->comboCamera->updateCamList(), 2);

    // The test source of a camera-less machine comes first; it opens with the size asked for, so it
    // offers every size, whatever size its pipeline names.
    qputenv(CameraCatalog::EnvVariable, "videotestsrc ! video/x-raw,width=1280,height=720 ! videoconvert ! appsink");
    fake.cameras.clear();
    QVERIFY(dir->write(QStringLiteral("IvraMonitor.ini"), "[General]\ncamRes=1920X1080\n"));
    page.reset();
    p = makePage();
    QCOMPARE(p->getCamIndex(), 0);
    QCOMPARE(p->getUi()->comboCamera->currentText(), QString::fromLatin1(CameraCatalog::EnvDescription));
    QCOMPARE(itemTexts(p->getUi()->comboResolution),
             (QStringList{"普清(640X480)", "标清(720X576)", "高清(1280X720)", "全高清(1920X1080)"}));
    // The stored 1920X1080 is kept because the test source offers every size.
    QCOMPARE(p->getRecordSetting().width, 1920);
    QCOMPARE(p->searchResolution(1920, 1080), QSize(1920, 1080));
}

void tst_SettingFrame::unpluggedCamera()
{
    // The second camera offers only 640x480.
    fake.cameras << FakeCamera{QStringLiteral("Second Camera"), QStringLiteral("/dev/video2"), {QSize(640, 480)}};
    QVERIFY(dir->write(QStringLiteral("IvraMonitor.ini"), "[General]\ncamDesc=Second Camera\n"));
    SettingFrame *p = makePage();
    Ui::SettingFrame *ui = p->getUi();
    QCOMPARE(ui->comboCamera->currentText(), QStringLiteral("Second Camera"));
    const QStringList sizesBefore = itemTexts(ui->comboResolution);

    // The shown camera goes away: a stale pick reads nothing, the list opens without a selection.
    fake.cameras.removeLast();
    // Picking the removed camera must leave the old resolution list in place.
    emit ui->comboCamera->activated(1);
    QCOMPARE(itemTexts(ui->comboResolution), sizesBefore);
    // Opening the popup re-reads the cameras: one is left and none is selected.
    ui->comboCamera->showPopup();
    QCOMPARE(ui->comboCamera->count(), 1);
    QCOMPARE(ui->comboCamera->currentIndex(), -1);
    ui->comboCamera->hidePopup();
    // With no camera selected, the request falls back to 640x480.
    QCOMPARE(p->searchResolution(1280, 720), QSize(640, 480));

    // Every camera gone: the list opens nothing and stays empty.
    fake.cameras.clear();
    ui->comboCamera->showPopup();
    QCOMPARE(ui->comboCamera->count(), 0);
    QCOMPARE(p->getCamCount(), 0);
    // The stored camera's replacement is saved only by the next camera save.
    fake.cameras = {FakeCamera{QStringLiteral("New Camera"), QStringLiteral("/dev/video0"), AllSizes}};
    // Reloading picks the only camera now present, but the ini keeps the old name until a camera
    // save writes it.
    p->loadConfig();
    QCOMPARE(p->getCamIndex(), 0);
    QCOMPARE(p->camDesc, QStringLiteral("New Camera"));
    QCOMPARE(stored(QStringLiteral("camDesc")).toString(), QStringLiteral("Second Camera"));
}

QTEST_MAIN(tst_SettingFrame)
#include "tst_settingframe.moc"
