// Names under the reserved "invalid" domain fail at once, without a lookup.
#include "icmpsocket.h"
#include "logcapture.h"
#include "reservedhost.h"

#include <QRegularExpression>
#include <QtTest>

// Table-driven checks of the free functions isReservedInvalidHost, hostOfUrl, refuseReservedHost
// and resolveIPv4; no state is kept between slots.
class TstReservedHost : public QObject
{
    Q_OBJECT
private slots:
    void isReserved_data();
    void isReserved();
    void hostOfUrl_data();
    void hostOfUrl();
    void refusalIsLogged();
    void resolveIPv4_data();
    void resolveIPv4();
};

void TstReservedHost::isReserved_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("reserved");
    QTest::newRow("subdomain") << "a.invalid" << true;
    QTest::newRow("deeper subdomain") << "api.quorvex.invalid" << true;
    QTest::newRow("upper case, absolute") << "A.INVALID." << true;
    QTest::newRow("mixed case") << "Live-Ingest.Quorvex.InValid" << true;
    QTest::newRow("the domain itself") << "invalid" << true;
    QTest::newRow("the domain, absolute") << "invalid." << true;
    // These rows pin the rule to the last label only: "invalid" must be the whole final label, in
    // any case and with at most one trailing dot. "invalid.example" and "a.myinvalid" are
    // therefore not reserved.
    QTest::newRow("invalid as first label") << "invalid.example" << false;
    QTest::newRow("invalid inside a label") << "myinvalid" << false;
    QTest::newRow("label ending in invalid") << "a.myinvalid" << false;
    QTest::newRow("loopback address") << "127.0.0.1" << false;
    QTest::newRow("loopback name") << "localhost" << false;
    // Empty and "." have no label at all and are expected not to count as reserved.
    QTest::newRow("empty") << "" << false;
    QTest::newRow("only a dot") << "." << false;
}

void TstReservedHost::isReserved()
{
    QFETCH(QString, host);
    QFETCH(bool, reserved);
    QCOMPARE(isReservedInvalidHost(host), reserved);
}

void TstReservedHost::hostOfUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("reserved");
    QTest::newRow("https with path") << "https://api.quorvex.invalid/v2/" << "api.quorvex.invalid" << true;
    // The host comes back lower-cased, without port, path or query: "H.INVALID:8443" gives
    // "h.invalid".
    QTest::newRow("port and query") << "https://H.INVALID:8443/x?a=b" << "h.invalid" << true;
    QTest::newRow("rtmp push") << "rtmp://live.quorvex.invalid/nvr/s1?auth_key=k" << "live.quorvex.invalid" << true;
    QTest::newRow("telnet probe") << "telnet://live-ingest.quorvex.invalid:1935" << "live-ingest.quorvex.invalid"
                                  << true;
    QTest::newRow("user info is not the host") << "http://a.invalid@127.0.0.1:80/" << "127.0.0.1" << false;
    QTest::newRow("loopback") << "http://127.0.0.1:5000/v2/" << "127.0.0.1" << false;
    // An IPv6 host comes back without its brackets.
    QTest::newRow("ipv6 loopback") << "http://[::1]:81/" << "::1" << false;
    // A plain path has no host, and an empty host is not reserved, as the "empty" row of
    // isReserved_data also expects.
    QTest::newRow("no host") << "/tmp/a.mp4" << "" << false;
}

void TstReservedHost::hostOfUrl()
{
    QFETCH(QString, url);
    QFETCH(QString, host);
    QFETCH(bool, reserved);
    QCOMPARE(::hostOfUrl(url), host);
    QCOMPARE(isReservedInvalidHost(::hostOfUrl(url)), reserved);
}

void TstReservedHost::refusalIsLogged()
{
    QStringList logged;
    bool refused = false;
    // Both start true, so a call that wrongly refused a name shows up as a failure below.
    bool loopbackRefused = true;
    bool otherRefused = true;
    {
        // LogCapture gathers what is logged while it lives, so lines() is read inside the block
        // before it ends.
        LogCapture log;
        refused = refuseReservedHost("mqtt.quorvex.invalid");
        loopbackRefused = refuseReservedHost("127.0.0.1");
        otherRefused = refuseReservedHost("invalid.example");
        logged = log.lines();
    }

    QVERIFY(refused);
    QVERIFY(!loopbackRefused);
    QVERIFY(!otherRefused);
    // One line, and only for the refused name.
    QCOMPARE(logged, QStringList{"mqtt.quorvex.invalid is a reserved .invalid name; not looked up"});
}

void TstReservedHost::resolveIPv4_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("built-in ingest host") << "live-ingest.quorvex.invalid";
    QTest::newRow("absolute, upper case") << "NOHOST.INVALID.";
}

// The echo probe's resolution: a reserved name fails before getaddrinfo (it would otherwise ask
// the configured name server), as a name that does not resolve does.
void TstReservedHost::resolveIPv4()
{
    QFETCH(QString, host);
    // The warning is declared expected, so it does not show up as noise in the test output.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(host + " is a reserved .invalid name; not looked up"));
    // A sentinel value: after a refused name the address must still hold it, which shows
    // resolveIPv4 leaves its output alone on failure.
    quint32 address = 0x01020304;
    bool byName = false;
    QVERIFY(!::resolveIPv4(host, &address, &byName));
    // byName is set even though the name was refused: the host was taken as a name, not parsed as
    // a numeric address.
    QVERIFY(byName);
    QCOMPARE(address, quint32(0x01020304));

    // The same variables are reused: a numeric host is parsed directly, so byName turns false and
    // address is overwritten with 127.0.0.1.
    QVERIFY(::resolveIPv4("127.0.0.1", &address, &byName)); // addresses are not looked up at all
    QVERIFY(!byName);
    QCOMPARE(ipv4ToString(address), QString("127.0.0.1"));
}

QTEST_GUILESS_MAIN(TstReservedHost)
#include "tst_reservedhost.moc"
