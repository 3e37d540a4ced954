// The MQTT control channel: signature credentials, settings, refusals, and a real mosquitto
// broker whose password file holds the credentials the service would check.
#include "childprocess.h"
#include "hostmac.h"
#include "logcapture.h"
#include "mqttconfig.h"
#include "mqttthread.h"
#include "peers.h"
#include "tempworkdir.h"

#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include <cstring>

namespace {

const QByteArray AccessKey1 = "LTQvx0Monitor016";
const QByteArray SecretKey1 = "Sk1QuorvexMonitorLiveSecret030";
const QByteArray AccessKey2 = "LTQvx0Stream0016";
const QByteArray SecretKey2 = "Sk2QuorvexIvraStreamSecret0030";
const QString PublisherUser = "publisher";
const QString PublisherPassword = "pub-pw-1";

// What the service computes for a client id: the test's own HMAC, not the channel's.
QString expectedPassword(const QByteArray& secret, const QByteArray& clientId)
{
    // HMAC-SHA1 of the client id keyed by the secret, then Base64: the 20-byte digest always gives
    // 28 characters ending in one '=', which is what signaturePassword checks against the
    // channel's own result.
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(clientId, secret, QCryptographicHash::Sha1).toBase64());
}

// Rewrites the whole settings file. clear() drops every key left by an earlier data row, so a key
// a row leaves out is really absent. sync() writes the file to disk before MqttThread is built and
// reads it.
void writeServerIni(const QVariantMap& values)
{
    QSettings settings(MqttConfig::File, QSettings::IniFormat);
    settings.clear();
    for (auto it = values.begin(); it != values.end(); ++it)
        settings.setValue(it.key(), it.value());
    settings.sync();
}

// Both credential pairs under their settings keys, the first for the default set and the second
// for the stream set. Tests add the broker host, port and session address on top of this map.
QVariantMap keys()
{
    return { { MqttConfig::AccessKeyKey, AccessKey1 }, { MqttConfig::SecretKeyKey, SecretKey1 },
        { MqttConfig::StreamAccessKeyKey, AccessKey2 }, { MqttConfig::StreamSecretKeyKey, SecretKey2 } };
}

// Zeroes the buffer, then copies at most its size. A shorter id, such as the 12-byte one most
// tests use, stays NUL-terminated. An id that reaches the full size leaves no terminator, which is
// the case the 100-byte "device fills the buffer" row exercises.
void setDevice(MqttThread& mqtt, const QByteArray& device)
{
    // As the record page does it (strncpy with the buffer's size: no NUL when it is full).
    std::memset(mqtt.deviceId, 0, sizeof mqtt.deviceId);
    std::memcpy(mqtt.deviceId, device.constData(), qMin(size_t(device.size()), sizeof mqtt.deviceId));
}

// Sends one QoS 1 message through the mosquitto_pub tool as the publisher account, not as the
// client under test. Returns true only if the tool finishes within 10 s with a normal exit and
// code 0.
bool publish(quint16 port, const QString& topic, const QByteArray& payload)
{
    QProcess pub;
    pub.start("mosquitto_pub", { "-h", "127.0.0.1", "-p", QString::number(port), "-u", PublisherUser, "-P",
                                   PublisherPassword, "-q", "1", "-t", topic, "-m", QString::fromUtf8(payload) });
    // On timeout the tool is killed and briefly waited for, so it does not outlive the data row
    // that started it.
    if (!pub.waitForFinished(10000)) {
        pub.kill();
        pub.waitForFinished(1000);
        return false;
    }
    // A non-zero exit prints the tool's stderr, so a broker refusal shows in the test output.
    if (pub.exitCode() != 0)
        qWarning() << "mosquitto_pub:" << pub.readAllStandardError();
    return pub.exitStatus() == QProcess::NormalExit && pub.exitCode() == 0;
}

// Messages that the channel delivered, received on the test's thread as the record page
// would receive them.
struct Inbox {
    QStringList messages;
    int connectErrors = 0;
    // The lambdas capture this, so the Inbox must stay alive for as long as the channel can emit.
    // Signals emitted from the channel's own thread are queued to context's thread and only
    // delivered while the QTRY_ macros spin the event loop. Emits made on the test thread, for
    // example inside init(), arrive at once.
    void attach(MqttThread& mqtt, QObject* context)
    {
        QObject::connect(&mqtt, &MqttThread::getMesg, context, [this](const QString& m) { messages << m; });
        QObject::connect(&mqtt, &MqttThread::getConnetError, context, [this] { ++connectErrors; });
    }
};

// Counts non-overlapping occurrences in a broker log, so a duplicated SUBSCRIBE or PUBLISH line is
// caught.
int countOf(const QString& text, const QString& what)
{
    return text.count(what);
}

} // namespace

class TstMqttThread : public QObject
{
    Q_OBJECT
private slots:
    // The slots before receivesCommands need no broker. Those from receivesCommands on start a
    // real mosquitto through startBroker.
    void signaturePassword();
    void identity_data();
    void identity();
    void brokerAddress_data();
    void brokerAddress();
    void refusedValues_data();
    void refusedValues();
    void reservedBrokerHostIsNotLookedUp_data();
    void reservedBrokerHostIsNotLookedUp();
    void stopWithoutStart();
    void stopRightAfterStart();

    void receivesCommands_data();
    void receivesCommands();
    void wrongSecretIsRefused();
    void resubscribesAfterBrokerRestart();
    void stopIsBoundedWhenBrokerIsGone();

private:
    // A broker with the signature user of `userName`/`password` and the publisher.
    bool startBroker(MosquittoPeer& peer, const QString& userName, const QString& password);
};

// First a fixed known answer for one secret and client id. Then device ids of 1, 12 and 40
// characters, each checked against the test's own HMAC. The length stays 28 whatever the input
// length.
void TstMqttThread::signaturePassword()
{
    QCOMPARE(MqttThread::signaturePassword("SECRETSECRETSECRETSECRETSECRET", "GID_monitor_live@@@AABBCCDDEEFF"),
        QByteArray("ya4L6bn2EUPLB4v4TDHuyI3ThHI="));
    for (const QByteArray device : { "1", "AABBCCDDEEFF", "1234567890123456789012345678901234567890" }) {
        const QByteArray clientId = "GID_ivra_stream@@@" + device;
        const QByteArray password = MqttThread::signaturePassword(SecretKey2, clientId);
        QCOMPARE(password.size(), 28);
        QVERIFY(password.endsWith('='));
        QCOMPARE(QString::fromLatin1(password), expectedPassword(SecretKey2, clientId));
    }
}

void TstMqttThread::identity_data()
{
    // A QVariant column, so an invalid value can mean "do not write the key at all" rather than an
    // empty string.
    QTest::addColumn<QVariant>("sessionAddr"); // invalid: key absent
    QTest::addColumn<QString>("clientId");
    QTest::addColumn<QString>("userName");
    QTest::addColumn<QString>("topic");

    // A session address that begins with the stream instance selects the GID_ivra_stream group,
    // the second access key and the ivra_stream topic. In the user name the row keeps only
    // left(20) of it.
    const QString streamInstance = QString(MqttConfig::StreamInstance) + "-east-1";
    QTest::newRow("no session address")
        << QVariant() << "GID_monitor_live@@@AABBCCDDEEFF"
        << QString("Signature|" + AccessKey1 + "|" + MqttConfig::DefaultInstance) << "monitorlive";
    QTest::newRow("other instance") << QVariant("inst-x") << "GID_monitor_live@@@AABBCCDDEEFF"
                                    << QString("Signature|" + AccessKey1 + "|inst-x") << "monitorlive";
    QTest::newRow("stream instance, cut to 20 in the user name")
        << QVariant(streamInstance) << "GID_ivra_stream@@@AABBCCDDEEFF"
        << QString("Signature|" + AccessKey2 + "|" + streamInstance.left(20).toUtf8()) << "ivra_stream";
}

// init() returns false here because validation passed and a connect was started. The connect can
// only fail later, since nothing listens on the port. The getters already show the identity that
// was built.
void TstMqttThread::identity()
{
    QFETCH(QVariant, sessionAddr);
    QFETCH(QString, clientId);
    QFETCH(QString, userName);
    QFETCH(QString, topic);

    TempWorkDir dir;
    QVERIFY(dir.isValid());
    auto ini = keys();
    // Nothing listens there: the connect is refused on the machine itself.
    const quint16 closedPort = Peers::freeTcpPort();
    ini[MqttConfig::BrokerHostKey] = "127.0.0.1";
    ini[MqttConfig::PortKey] = closedPort;
    // A row with an invalid value leaves the key out, so the default instance is used.
    if (sessionAddr.isValid())
        ini[MqttConfig::SessionAddrKey] = sessionAddr;
    writeServerIni(ini);

    MqttThread mqtt;
    setDevice(mqtt, "AABBCCDDEEFF");
    QCOMPARE(mqtt.init(), false);
    QCOMPARE(mqtt.serverUri(), QString("127.0.0.1:%1").arg(closedPort));
    QCOMPARE(mqtt.clientId(), clientId);
    QVERIFY(mqtt.clientId().size() <= 64);
    QCOMPARE(mqtt.userName(), userName);
    QCOMPARE(mqtt.topicName(), topic);
    // stop() succeeds after init() even though start() was never called.
    QVERIFY(mqtt.stop());
}

// Address rules as the rows give them: with no settings, the default instance under the built-in
// suffix with port 1883. A session instance alone gives a host without a port. The row with suffix
// "mqtt.example.invalid", instance "post-1" and port 18830 gives
// "post-1.mqtt.example.invalid:18830". A broker host override wins over the session instance and
// also carries no port.
void TstMqttThread::brokerAddress_data()
{
    QTest::addColumn<QVariantMap>("ini");
    QTest::addColumn<QString>("expected");
    const QString suffix = MqttConfig::DomainSuffix;
    QTest::newRow("defaults") << QVariantMap() << QString(MqttConfig::DefaultInstance) + "." + suffix + ":1883";
    QTest::newRow("session instance has no port")
        << QVariantMap { { MqttConfig::SessionAddrKey, "inst-x" } } << "inst-x." + suffix;
    QTest::newRow("deployment suffix and port")
        << QVariantMap { { MqttConfig::DomainSuffixKey, "mqtt.example.invalid" },
               { MqttConfig::DefaultInstanceKey, "post-1" }, { MqttConfig::PortKey, 18830 } }
        << "post-1.mqtt.example.invalid:18830";
    QTest::newRow("broker host override")
        << QVariantMap { { MqttConfig::BrokerHostKey, "127.0.0.1" }, { MqttConfig::SessionAddrKey, "inst-x" } }
        << "127.0.0.1";
}

void TstMqttThread::brokerAddress()
{
    QFETCH(QVariantMap, ini);
    QFETCH(QString, expected);
    TempWorkDir dir;
    writeServerIni(ini);
    // getMqttAddr is static and reads only the settings file written above, so no MqttThread
    // object is needed.
    QCOMPARE(MqttThread::getMqttAddr(), expected);
}

// Each row carries one value the channel must refuse before connecting. The last row instead
// leaves out both key pairs.
void TstMqttThread::refusedValues_data()
{
    QTest::addColumn<QVariant>("sessionAddr");
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<bool>("withKeys");
    QTest::newRow("separator in instance") << QVariant("inst|x") << QByteArray("AABBCCDDEEFF") << true;
    QTest::newRow("slash in instance") << QVariant("inst/x") << QByteArray("AABBCCDDEEFF") << true;
    QTest::newRow("empty instance") << QVariant("") << QByteArray("AABBCCDDEEFF") << true;
    // 150 characters: too long for an instance name, even though it contains only allowed
    // characters.
    QTest::newRow("overlong instance") << QVariant(QString(150, 'a')) << QByteArray("AABBCCDDEEFF") << true;
    QTest::newRow("colons in device") << QVariant("inst-x") << QByteArray("AA:BB:CC:DD:EE:FF") << true;
    QTest::newRow("wildcard in device") << QVariant("inst-x") << QByteArray("dev#") << true;
    QTest::newRow("empty device") << QVariant("inst-x") << QByteArray() << true;
    QTest::newRow("device fills the buffer") << QVariant("inst-x") << QByteArray(100, 'A') << true;
    QTest::newRow("no access keys") << QVariant("inst-x") << QByteArray("AABBCCDDEEFF") << false;
}

// A refused value makes init() return true and emit exactly one connect error. init() runs on the
// test thread, so the count is already 1 right after the call.
void TstMqttThread::refusedValues()
{
    QFETCH(QVariant, sessionAddr);
    QFETCH(QByteArray, device);
    QFETCH(bool, withKeys);
    TempWorkDir dir;
    auto ini = withKeys ? keys() : QVariantMap();
    ini[MqttConfig::BrokerHostKey] = "127.0.0.1";
    ini[MqttConfig::PortKey] = Peers::freeTcpPort();
    ini[MqttConfig::SessionAddrKey] = sessionAddr;
    writeServerIni(ini);

    MqttThread mqtt;
    Inbox inbox;
    inbox.attach(mqtt, this);
    setDevice(mqtt, device);
    QCOMPARE(mqtt.init(), true);
    QCOMPARE(inbox.connectErrors, 1);
    // The recording goes on without commands: the thread still runs and stops.
    mqtt.start();
    QVERIFY(mqtt.stop());
    QVERIFY(mqtt.isFinished());
}

// Hosts under the reserved .invalid domain: the built-in name, a session instance under the
// built-in suffix, and an explicit host in capitals. The capitals row shows the check ignores
// case.
void TstMqttThread::reservedBrokerHostIsNotLookedUp_data()
{
    QTest::addColumn<QVariantMap>("ini");
    QTest::addColumn<QString>("host");
    QTest::newRow("built-in broker host") << QVariantMap()
                                          << QString(MqttConfig::DefaultInstance) + "." + MqttConfig::DomainSuffix;
    QTest::newRow("session instance under the built-in suffix")
        << QVariantMap { { MqttConfig::SessionAddrKey, "inst-x" } } << "inst-x." + QString(MqttConfig::DomainSuffix);
    QTest::newRow("configured host in capitals")
        << QVariantMap { { MqttConfig::BrokerHostKey, "BROKER.EXAMPLE.INVALID" } } << "BROKER.EXAMPLE.INVALID";
}

// The connect fails at once, as one that could not be started, without asking the name server;
// the recording goes on without commands.
void TstMqttThread::reservedBrokerHostIsNotLookedUp()
{
    QFETCH(QVariantMap, ini);
    QFETCH(QString, host);
    TempWorkDir dir;
    QVariantMap values = keys();
    // Row values override the keys from keys().
    for (auto it = ini.begin(); it != ini.end(); ++it)
        values[it.key()] = it.value();
    writeServerIni(values);

    MqttThread mqtt;
    Inbox inbox;
    inbox.attach(mqtt, this);
    setDevice(mqtt, "AABBCCDDEEFF");
    // QTest fails the row if a message registered with ignoreMessage is never printed, so these
    // two lines assert both warnings as well as silencing them.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(host + " is a reserved .invalid name; not looked up"));
    // The host is escaped because its dots would otherwise match any character in the pattern.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^mqtt not started: .*" + QRegularExpression::escape(host)));
    QCOMPARE(mqtt.init(), true);
    QCOMPARE(inbox.connectErrors, 1);
    QVERIFY(!mqtt.isConnected());
    mqtt.start();
    QVERIFY(mqtt.stop());
    QVERIFY(mqtt.isFinished());
}

// A channel that was never initialised or started still reports a successful stop and has no
// running thread.
void TstMqttThread::stopWithoutStart()
{
    MqttThread mqtt;
    QVERIFY(mqtt.stop());
    QVERIFY(!mqtt.isRunning());
}

// init(), start() and stop() three times on one object, with stop() coming before any connect
// attempt can settle. The return of init() is not checked, since only the repeated stop is under
// test.
void TstMqttThread::stopRightAfterStart()
{
    TempWorkDir dir;
    auto ini = keys();
    ini[MqttConfig::BrokerHostKey] = "127.0.0.1";
    ini[MqttConfig::PortKey] = Peers::freeTcpPort();
    writeServerIni(ini);
    MqttThread mqtt;
    setDevice(mqtt, "AABBCCDDEEFF");
    for (int round = 0; round < 3; ++round) { // the channel is reused recording after recording
        mqtt.init();
        mqtt.start();
        QVERIFY(mqtt.stop());
        QVERIFY(mqtt.isFinished());
    }
}

bool TstMqttThread::startBroker(MosquittoPeer& peer, const QString& userName, const QString& password)
{
    // Two broker accounts: the signature user the channel must log in as, and the publisher that
    // publish() uses.
    const bool ok = peer.start({ { userName, password }, { PublisherUser, PublisherPassword } });
    if (!ok)
        qWarning() << "broker:" << peer.errorString() << peer.logText();
    return ok;
}

void TstMqttThread::receivesCommands_data()
{
    QTest::addColumn<QString>("sessionAddr");
    QTest::addColumn<QByteArray>("groupId");
    QTest::addColumn<QByteArray>("accessKey");
    QTest::addColumn<QByteArray>("secret");
    QTest::addColumn<QString>("topic");
    QTest::newRow("default set") << "inst-a" << QByteArray("GID_monitor_live") << AccessKey1 << SecretKey1
                                 << "monitorlive";
    QTest::newRow("stream set") << QString(MqttConfig::StreamInstance) << QByteArray("GID_ivra_stream") << AccessKey2
                                << SecretKey2 << "ivra_stream";
}

void TstMqttThread::receivesCommands()
{
    QFETCH(QString, sessionAddr);
    QFETCH(QByteArray, groupId);
    QFETCH(QByteArray, accessKey);
    QFETCH(QByteArray, secret);
    QFETCH(QString, topic);

    // The host MAC with its colons removed, since colons in the device id are refused, as the
    // refusedValues rows show.
    const QByteArray device = gethostMac().remove(':').toUtf8();
    const QByteArray clientId = groupId + "@@@" + device;
    MosquittoPeer peer;
    // The broker account is built the same way the channel should build it: the user name with the
    // instance cut to 20 characters, and the password from the test's own HMAC.
    QVERIFY(startBroker(peer, "Signature|" + accessKey + "|" + sessionAddr.left(20),
        expectedPassword(secret, clientId)));

    TempWorkDir dir;
    auto ini = keys();
    ini[MqttConfig::BrokerHostKey] = "127.0.0.1";
    ini[MqttConfig::PortKey] = peer.port();
    ini[MqttConfig::SessionAddrKey] = sessionAddr;
    writeServerIni(ini);

    LogCapture log;
    MqttThread mqtt;
    Inbox inbox;
    inbox.attach(mqtt, this);
    setDevice(mqtt, device);
    QCOMPARE(mqtt.init(), false);
    mqtt.start();
    QTRY_VERIFY_WITH_TIMEOUT(mqtt.isConnected(), 10000);
    // Waiting for the broker's SUBSCRIBE line ensures the subscription exists before anything is
    // published, so the QoS 1 command cannot be lost.
    QTRY_VERIFY_WITH_TIMEOUT(peer.logText().contains("Received SUBSCRIBE from " + clientId), 10000);
    // On the wire: MQTT 3.1.1, clean session, keep-alive 10 s, the signature user name.
    QVERIFY2(peer.logText().contains(
                 "as " + clientId + " (p2, c1, k10, u'Signature|" + accessKey + "|" + sessionAddr.left(20) + "')"),
        qPrintable(peer.logText()));

    // The note holds non-ASCII text, to check that UTF-8 passes through the publisher and the
    // channel unchanged.
    const QByteArray command = R"({"cmd":"start","cid":1700000000,"domain":"push.example.invalid","note":"考场 101"})";
    QVERIFY(publish(peer.port(), topic, command));
    QTRY_COMPARE_WITH_TIMEOUT(inbox.messages.size(), 1, 10000);
    QCOMPARE(inbox.messages.at(0), QString::fromUtf8(command));
    QVERIFY(publish(peer.port(), topic, "{\"cmd\":\"stop\"}"));
    QTRY_COMPARE_WITH_TIMEOUT(inbox.messages.size(), 2, 10000);
    QCOMPARE(inbox.messages.at(1), QString("{\"cmd\":\"stop\"}"));
    QCOMPARE(inbox.connectErrors, 0);
    // The subscription must be made once per connection, not again for each message received.
    QCOMPARE(countOf(peer.logText(), "Received SUBSCRIBE from " + clientId), 1); // once per connection

    QVERIFY(mqtt.stop());
    QVERIFY(!mqtt.isConnected());
    // The broker must log a clean disconnect from this client id after stop().
    QTRY_VERIFY_WITH_TIMEOUT(peer.logText().contains("Client " + clientId + " disconnected"), 10000);

    // The channel's log must name the user name field but must never contain the password or the
    // secret.
    const QString logText = log.text();
    QVERIFY(logText.contains("userNameString"));
    QVERIFY2(!logText.contains(expectedPassword(secret, clientId)), "the password must not be logged");
    QVERIFY2(!logText.contains(QString::fromUtf8(secret)), "the secret must not be logged");
}

void TstMqttThread::wrongSecretIsRefused()
{
    const QByteArray device = "AABBCCDDEEFF";
    MosquittoPeer peer;
    // The broker expects the password of another secret.
    QVERIFY(startBroker(peer, "Signature|" + AccessKey1 + "|inst-a",
        expectedPassword("AnotherSecretAnotherSecret0030", "GID_monitor_live@@@" + device)));

    TempWorkDir dir;
    auto ini = keys();
    ini[MqttConfig::BrokerHostKey] = "127.0.0.1";
    ini[MqttConfig::PortKey] = peer.port();
    ini[MqttConfig::SessionAddrKey] = "inst-a";
    writeServerIni(ini);

    MqttThread mqtt;
    Inbox inbox;
    inbox.attach(mqtt, this);
    setDevice(mqtt, device);
    QCOMPARE(mqtt.init(), false); // the connect started; the broker refuses it
    mqtt.start();
    QTRY_VERIFY_WITH_TIMEOUT(peer.logText().contains("not authorised"), 10000);
    QVERIFY(!mqtt.isConnected());
    // The publisher account still gets through, so a message is on the topic. After 300 ms of
    // event loop, the refused channel must have delivered nothing.
    QVERIFY(publish(peer.port(), "monitorlive", "{\"cmd\":\"start\"}"));
    QTest::qWait(300);
    QVERIFY(inbox.messages.isEmpty());
    QVERIFY(mqtt.stop());
}

void TstMqttThread::resubscribesAfterBrokerRestart()
{
    const QByteArray device = "AABBCCDDEEFF";
    const QByteArray clientId = "GID_monitor_live@@@" + device;
    MosquittoPeer peer;
    QVERIFY(startBroker(peer, "Signature|" + AccessKey1 + "|inst-a", expectedPassword(SecretKey1, clientId)));

    TempWorkDir dir;
    auto ini = keys();
    ini[MqttConfig::BrokerHostKey] = "127.0.0.1";
    ini[MqttConfig::PortKey] = peer.port();
    ini[MqttConfig::SessionAddrKey] = "inst-a";
    writeServerIni(ini);

    MqttThread mqtt;
    Inbox inbox;
    inbox.attach(mqtt, this);
    setDevice(mqtt, device);
    QCOMPARE(mqtt.init(), false);
    mqtt.start();
    QTRY_VERIFY_WITH_TIMEOUT(peer.logText().contains("Received SUBSCRIBE from " + clientId), 10000);
    QVERIFY(publish(peer.port(), "monitorlive", "before"));
    QTRY_COMPARE_WITH_TIMEOUT(inbox.messages, QStringList { "before" }, 10000);

    // The broker restarts without persistence: it forgets the subscription.
    QVERIFY2(peer.restart(), qPrintable(peer.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(peer.logText().contains("Received SUBSCRIBE from " + clientId), 30000);
    QVERIFY(mqtt.isConnected());
    QVERIFY(publish(peer.port(), "monitorlive", "after"));
    QTRY_COMPARE_WITH_TIMEOUT(inbox.messages, (QStringList { "before", "after" }), 10000);
    // One SUBSCRIBE and one PUBLISH are expected here. So the log is the restarted broker's, and
    // "before" was not delivered a second time.
    QCOMPARE(countOf(peer.logText(), "Received SUBSCRIBE from " + clientId), 1);
    QCOMPARE(countOf(peer.logText(), "Sending PUBLISH to " + clientId), 1);

    QVERIFY(mqtt.stop());
}

// The broker disappears while the channel is connected. stop() must still return true, and the
// thread must be finished and disconnected.
void TstMqttThread::stopIsBoundedWhenBrokerIsGone()
{
    const QByteArray device = "AABBCCDDEEFF";
    const QByteArray clientId = "GID_monitor_live@@@" + device;
    MosquittoPeer peer;
    QVERIFY(startBroker(peer, "Signature|" + AccessKey1 + "|inst-a", expectedPassword(SecretKey1, clientId)));

    TempWorkDir dir;
    auto ini = keys();
    ini[MqttConfig::BrokerHostKey] = "127.0.0.1";
    ini[MqttConfig::PortKey] = peer.port();
    ini[MqttConfig::SessionAddrKey] = "inst-a";
    writeServerIni(ini);

    MqttThread mqtt;
    setDevice(mqtt, device);
    QCOMPARE(mqtt.init(), false);
    mqtt.start();
    QTRY_VERIFY_WITH_TIMEOUT(mqtt.isConnected(), 10000);

    peer.stop();
    // Whether or not the library has noticed yet, stop() ends the thread.
    QVERIFY(mqtt.stop());
    QVERIFY(mqtt.isFinished());
    QVERIFY(!mqtt.isConnected());
}

QUORVEX_TEST_MAIN(TstMqttThread)
#include "tst_mqttthread.moc"
