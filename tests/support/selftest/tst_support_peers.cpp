// The peers scripts/with-peers.sh starts: a PulseAudio default input that delivers sound, RTMP and
// HTTP-FLV ports that accept connections, and a broker that takes the exported credentials.

#include "childprocess.h"
#include "peers.h"

#include <QAudioDeviceInfo>
#include <QAudioInput>
#include <QFileInfo>
#include <QTcpSocket>
#include <QtTest>

#include <sys/stat.h>

// SupportPeersSelfTest runs its checks as Qt Test slots; portsAcceptTcp repeats once per row that
// portsAcceptTcp_data adds.
class SupportPeersSelfTest : public QObject
{
    Q_OBJECT

private slots:
    void runtimeDir();
    void pulseDefaultInputDelivers();
    void portsAcceptTcp_data();
    void portsAcceptTcp();
    void nmsAnswersHttp();
    void mqttCredentials();
};

// Checks that XDG_RUNTIME_DIR is set, exists, and has permission bits of exactly 0700. The mask
// with 0777 drops the file-type bits, so a directory with mode 040700 compares as 0700.
void SupportPeersSelfTest::runtimeDir()
{
    const QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QVERIFY(!dir.isEmpty());
    struct stat st;
    QCOMPARE(::stat(dir.toLocal8Bit().constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 0777), 0700);
}

// Needs Peers::pulse() to be true. It then opens the default input as 44.1 kHz mono 16-bit signed
// little-endian PCM and passes once 4410 samples (0.1 s at 44100 Hz) have a magnitude above 1000,
// giving up after 5 s.
void SupportPeersSelfTest::pulseDefaultInputDelivers()
{
    QVERIFY2(Peers::pulse(), "no PulseAudio: run under scripts/with-peers.sh pulse");
    const QAudioDeviceInfo dev = QAudioDeviceInfo::defaultInputDevice();
    QVERIFY2(!dev.isNull(), "no default input device");
    QAudioFormat fmt;
    fmt.setSampleRate(44100);
    fmt.setChannelCount(1);
    fmt.setSampleSize(16);
    fmt.setSampleType(QAudioFormat::SignedInt);
    fmt.setByteOrder(QAudioFormat::LittleEndian);
    fmt.setCodec(QStringLiteral("audio/pcm"));
    QVERIFY(dev.isFormatSupported(fmt));

    QAudioInput input(dev, fmt);
    QIODevice *io = input.start();
    QVERIFY(io);
    // The first data may take a while; wait for enough loud samples rather than for a duration.
    int loud = 0;
    // Carries an odd trailing byte over to the next read so that samples stay aligned. For
    // example, 5 bytes give n = 2 samples, 4 bytes are removed, and 1 byte waits for its partner.
    QByteArray pending;
    const bool ok = QTest::qWaitFor(
        [&] {
            pending += io->readAll();
            const int n = pending.size() / 2;
            const auto *s = reinterpret_cast<const qint16 *>(pending.constData());
            for (int i = 0; i < n; ++i)
                if (qAbs(int(s[i])) > 1000)
                    ++loud;
            pending.remove(0, n * 2);
            return loud >= 4410;
        },
        5000);
    input.stop();
    QVERIFY2(ok, qPrintable(QStringLiteral("only %1 loud samples").arg(loud)));
}

// Adds one row per exported port. The nginx and node-media-server RTMP ports, the
// node-media-server HTTP port and the MQTT port are each checked separately.
void SupportPeersSelfTest::portsAcceptTcp_data()
{
    QTest::addColumn<int>("port");
    QTest::newRow("nginx rtmp") << Peers::rtmpPort();
    QTest::newRow("nms rtmp") << Peers::nmsRtmpPort();
    QTest::newRow("nms http") << Peers::nmsHttpPort();
    QTest::newRow("mqtt") << Peers::mqttPort();
}

void SupportPeersSelfTest::portsAcceptTcp()
{
    QFETCH(int, port);
    // A port of 0 or less means the environment did not export it. This is reported as such rather
    // than as a failed connection.
    QVERIFY2(port > 0, "port not exported");
    QVERIFY(Peers::waitForTcp(quint16(port), 5000));
}

// The HTTP side of node-media-server speaks HTTP (an unknown path gets an HTTP status line).
void SupportPeersSelfTest::nmsAnswersHttp()
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, quint16(Peers::nmsHttpPort()));
    QVERIFY(s.waitForConnected(5000));
    s.write("GET /nothing-here HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray got;
    // Keeps adding whatever has arrived until a line ending is present, so the whole status line
    // is checked, not a partial read.
    QTRY_VERIFY_WITH_TIMEOUT((got += s.readAll()).contains("\r\n"), 5000);
    QVERIFY2(got.startsWith("HTTP/1.1 "), got.constData());
}

// Requires the exported user name and a password of at least 12 characters. Publishing with that
// password must exit with 0, and publishing with one extra character appended must exit with 5, so
// the broker is shown to reject a wrong password.
void SupportPeersSelfTest::mqttCredentials()
{
    const int port = Peers::mqttPort();
    QVERIFY(port > 0);
    QCOMPARE(Peers::mqttUser(), QStringLiteral("examuser"));
    QVERIFY(Peers::mqttPassword().size() >= 12);
    auto publish = [port](const QString &password) {
        const ChildResult r = runProgram(
            QStringLiteral("mosquitto_pub"),
            {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(port),
             QStringLiteral("-u"), Peers::mqttUser(), QStringLiteral("-P"), password,
             QStringLiteral("-t"), QStringLiteral("selftest"), QStringLiteral("-m"), QStringLiteral("x")},
            QString(), {}, 15000);
        return r.exitCode;
    };
    QCOMPARE(publish(Peers::mqttPassword()), 0);
    QCOMPARE(publish(Peers::mqttPassword() + QStringLiteral("x")), 5);
}

QUORVEX_TEST_MAIN(SupportPeersSelfTest)
#include "tst_support_peers.moc"
