// Sources and push targets under the reserved ".invalid" domain fail at once, through the normal
// failure path, without a name lookup: a camera URL (given directly or as the environment's
// camera), a pipeline naming such a host, and the live push.
#include "XRtmp.h"
#include "XVideoCapture.h"
#include "cameracatalog.h"
#include "logcapture.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

QString RefusedLine(const QString& host)
{
    return host + " is a reserved .invalid name; not looked up";
}

} // namespace

class TestCaptureReserved : public QObject
{
    Q_OBJECT
private slots:
    void cameraSource_data();
    void cameraSource();
    void livePushToReservedHost();
};

void TestCaptureReserved::cameraSource_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("viaCatalogue");
    QTest::addColumn<QString>("refusedHost"); // empty: not a reserved name
    QTest::newRow("rtsp url") << "rtsp://user:secret@cam.quorvex.invalid:554/live" << false << "cam.quorvex.invalid";
    QTest::newRow("http url as the environment's camera")
        << "http://CAM.Quorvex.Invalid./video.mjpg" << true << "CAM.Quorvex.Invalid.";
    QTest::newRow("pipeline naming a reserved host")
        << "rtspsrc location=rtsp://cam.quorvex.invalid/x ! decodebin ! videoconvert ! appsink" << false
        << "cam.quorvex.invalid";
    // A file whose name merely ends like the domain is no host: it is opened (and not found).
    QTest::newRow("file name") << "/nonexistent/clip.invalid.mp4" << false << "";
}

void TestCaptureReserved::cameraSource()
{
    QFETCH(QString, source);
    QFETCH(bool, viaCatalogue);
    QFETCH(QString, refusedHost);
    LogCapture log;
    CXVideoCapture cap;
    bool opened = true;
    if (viaCatalogue) {
        const QByteArray old = qgetenv(CameraCatalog::EnvVariable);
        qputenv(CameraCatalog::EnvVariable, source.toUtf8());
        opened = cap.Init(0);
        qputenv(CameraCatalog::EnvVariable, old);
    } else {
        opened = cap.Init(source.toUtf8().constData());
    }
    QVERIFY(!opened);
    QVERIFY(log.hasLine("cam open failed!", Qt::CaseInsensitive));
    if (refusedHost.isEmpty())
        QVERIFY(!log.anyContains("is a reserved .invalid name"));
    else
        QVERIFY(log.hasLine(RefusedLine(refusedHost), Qt::CaseInsensitive));
    QVERIFY(!log.anyContains("secret")); // the host is named, never the credentials
    cap.Stop();
}

void TestCaptureReserved::livePushToReservedHost()
{
    LogCapture log;
    CXFmtEnC mux;
    QSignalSpy spy(&mux, &XFmtEnc::fmpEncProcStatus);
    QVERIFY(mux.Init("flv", "rtmp://live.quorvex.invalid/app/x?auth_key=1-0-0-secret"));
    QVERIFY(mux.Start());
    // The header step reports its failure as a push that could not start.
    QCOMPARE(mux.WaitHead(10000), int(XFmtEnc::FAILEDTOSTAR));
    QVERIFY(log.hasLine(RefusedLine("live.quorvex.invalid"), Qt::CaseInsensitive));
    QVERIFY(!log.anyContains("secret"));
    mux.Close();
    QVERIFY(!mux.isRunning());
    QTRY_COMPARE(spy.count(), 2);
    QCOMPARE(spy.at(0).at(0).toInt(), int(XFmtEnc::FAILEDTOSTAR));
    QCOMPARE(spy.at(1).at(0).toInt(), int(XFmtEnc::STOP));
}

QTEST_GUILESS_MAIN(TestCaptureReserved)
#include "tst_capture_reserved.moc"
