// The camera catalogue: the environment's source first, then the platform's cameras, and which
// frame sizes each can deliver.

#include "cameracatalog.h"

#include <QtTest>

namespace {

class FakeDevices : public CameraCatalogProvider
{
public:
    // Returned as the platform's device list, in this order.
    QList<CameraCatalog::Entry> list;
    QList<QSize> sizes;
    QList<CameraCatalog::Entry> devices() override { return list; }
    // Every fake device supports the same sizes, whatever the entry.
    bool supports(const CameraCatalog::Entry &, const QSize &size) override { return sizes.contains(size); }
};

CameraCatalog::Entry device(const QString &description, const QString &node)
{
    CameraCatalog::Entry e;
    e.description = description;
    e.source = node;
    // The V4L2 backend marks a device entry, which supports answers through the provider (see
    // deviceSizes).
    e.backend = CameraCatalog::V4L2;
    return e;
}

} // namespace

Q_DECLARE_METATYPE(QList<QSize>)

class tst_CameraCatalog : public QObject
{
    Q_OBJECT
private slots:
    void cleanup()
    {
        // Runs after every test, so that a fake provider living on a finished test's stack is
        // never reached, and the environment entry never leaks into the next row.
        CameraCatalog::setProvider(nullptr);
        qunsetenv(CameraCatalog::EnvVariable);
    }

    void listOrder_data()
    {
        QTest::addColumn<QByteArray>("env");
        QTest::addColumn<QStringList>("descriptions");
        QTest::addColumn<QStringList>("sources");
        QTest::newRow("devices only") << QByteArray() << QStringList{"Cam A", "Cam B"}
                                      << QStringList{"/dev/video0", "/dev/video2"};
        QTest::newRow("environment first")
            << QByteArray("  videotestsrc ! videoconvert ! appsink  ") << QStringList{"QUORVEX_CAMERA", "Cam A", "Cam B"}
            << QStringList{"videotestsrc ! videoconvert ! appsink", "/dev/video0", "/dev/video2"};
        // A value of only spaces counts as unset.
        QTest::newRow("blank environment ignored") << QByteArray("   ") << QStringList{"Cam A", "Cam B"}
                                                   << QStringList{"/dev/video0", "/dev/video2"};
    }
    void listOrder()
    {
        QFETCH(QByteArray, env);
        QFETCH(QStringList, descriptions);
        QFETCH(QStringList, sources);
        FakeDevices fake;
        fake.list = {device("Cam A", "/dev/video0"), device("Cam B", "/dev/video2")};
        CameraCatalog::setProvider(&fake);
        // A null env leaves the variable unset for this row.
        if (!env.isNull())
            qputenv(CameraCatalog::EnvVariable, env);
        QCOMPARE(CameraCatalog::descriptions(), descriptions);
        QStringList got;
        for (const CameraCatalog::Entry &e : CameraCatalog::cameras())
            got << e.source;
        QCOMPARE(got, sources);
        CameraCatalog::Entry last;
        // entryAt indexes the same list that descriptions returns: size minus one is the last
        // valid index, and both size and -1 fail.
        QVERIFY(CameraCatalog::entryAt(descriptions.size() - 1, &last));
        QCOMPARE(last.source, sources.last());
        QVERIFY(!CameraCatalog::entryAt(descriptions.size(), &last));
        QVERIFY(!CameraCatalog::entryAt(-1, &last));
    }

    void sourceSizes_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("supported");
        const QString caps = "videotestsrc is-live=true ! video/x-raw,width=1280,height=720,framerate=25/1 ! videoconvert ! appsink";
        // A pipeline offers every size (it opens with the size asked for); a file or URL the size it names.
        QTest::newRow("named size") << caps << QSize(1280, 720) << true;
        QTest::newRow("other size than named") << caps << QSize(1920, 1080) << true;
        QTest::newRow("typed caps, other size") << "videotestsrc ! video/x-raw,width=(int)640,height=(int)480 ! appsink"
                                                << QSize(720, 576) << true;
        QTest::newRow("no size named") << "videotestsrc ! videoconvert ! appsink" << QSize(1920, 1080) << true;
        QTest::newRow("file") << "/srv/sample.mp4" << QSize(720, 576) << true;
        QTest::newRow("URL naming its size") << "http://127.0.0.1/cam?width=640&height=480" << QSize(640, 480) << true;
        // A URL offers only the size it names.
        QTest::newRow("URL naming another size") << "http://127.0.0.1/cam?width=640&height=480" << QSize(720, 576)
                                                 << false;
        // An empty size is refused even for a pipeline that accepts any size.
        QTest::newRow("empty size") << caps << QSize(0, 0) << false;
    }
    void sourceSizes()
    {
        QFETCH(QString, source);
        QFETCH(QSize, size);
        QFETCH(bool, supported);
        CameraCatalog::Entry e;
        e.description = QString::fromLatin1(CameraCatalog::EnvDescription);
        e.source = source;
        // The backend is derived from the source text alone, with no provider set.
        e.backend = CameraCatalog::backendFor(source);
        QCOMPARE(CameraCatalog::supports(e, size), supported);
    }

    void sizedPipeline_data()
    {
        QTest::addColumn<QString>("pipeline");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("sized");
        QTest::newRow("caps named") << "videotestsrc is-live=true ! video/x-raw,width=1280,height=720,framerate=25/1 ! videoconvert ! appsink"
                                    << QSize(640, 480)
                                    << "videotestsrc is-live=true ! videoscale ! video/x-raw,width=640,height=480,framerate=25/1 ! videoconvert ! appsink";
        QTest::newRow("typed caps") << "videotestsrc ! video/x-raw,format=BGR,width=(int)640,height=(int)480 ! appsink"
                                    << QSize(1920, 1080)
                                    << "videotestsrc ! videoscale ! video/x-raw,format=BGR,width=(int)1920,height=(int)1080 ! appsink";
        QTest::newRow("a pad property is not the size")
            << "videotestsrc ! videobox border-width=4 ! videoconvert ! appsink" << QSize(720, 576)
            << "videotestsrc ! videobox border-width=4 ! videoconvert ! videoscale ! video/x-raw,width=720,height=576 ! appsink";
        // An invalid QSize leaves the pipeline unchanged.
        QTest::newRow("no size asked") << "videotestsrc ! appsink" << QSize() << "videotestsrc ! appsink";
    }
    void sizedPipeline()
    {
        QFETCH(QString, pipeline);
        QFETCH(QSize, size);
        QFETCH(QString, sized);
        QCOMPARE(CameraCatalog::sizedPipeline(pipeline, size), sized);
    }

    void deviceSizes()
    {
        // Devices are asked through the provider; a missing device node offers nothing.
        FakeDevices fake;
        fake.list = {device("Cam A", "/dev/video0")};
        fake.sizes = {QSize(640, 480)};
        CameraCatalog::setProvider(&fake);
        QVERIFY(CameraCatalog::supports(fake.list.first(), QSize(640, 480)));
        QVERIFY(!CameraCatalog::supports(fake.list.first(), QSize(1280, 720)));
        CameraCatalog::setProvider(nullptr);
        // With no provider set, a device node that does not exist supports no size.
        QVERIFY(!CameraCatalog::supports(device("Gone", "/nonexistent/video9"), QSize(640, 480)));
    }
};

QTEST_GUILESS_MAIN(tst_CameraCatalog)
#include "tst_cameracatalog.moc"
