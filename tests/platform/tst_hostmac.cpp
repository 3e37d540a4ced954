// The computer's identity text.
#include "hostmac.h"

#include <QRegularExpression>
#include <QtTest>

// Registers the vector type with the meta-type system so QFETCH can carry a whole interface list
// as one data column.
Q_DECLARE_METATYPE(QVector<HostInterface>)

namespace {
HostInterface iface(const char* name, bool up, bool running, bool loopback, const char* mac)
{
    HostInterface i;
    i.name = name;
    i.up = up;
    i.running = running;
    i.loopback = loopback;
    i.hardwareAddress = mac;
    return i;
}
// Only six colon-separated pairs of upper-case hex digits match, so a lower-case or dash-separated
// address fails the check.
const QRegularExpression macForm("^([0-9A-F]{2}:){5}[0-9A-F]{2}$");
const QRegularExpression digitsOnly("^[0-9]+$");
} // namespace

class TstHostMac : public QObject
{
    Q_OBJECT
private slots:
    void choose_data();
    void choose();
    void randomFallback();
    void thisMachine();
};

void TstHostMac::choose_data()
{
    QTest::addColumn<QVector<HostInterface>>("interfaces");
    QTest::addColumn<QString>("expected");
    const HostInterface lo = iface("lo", true, true, true, "00:00:00:00:00:00");
    const HostInterface eth0 = iface("eth0", true, true, false, "52:54:00:AB:CD:EF");
    QTest::newRow("loopback only") << QVector<HostInterface> { lo } << QString();
    QTest::newRow("none") << QVector<HostInterface> {} << QString();
    // tun0 is up, running and not loopback, but its address is empty; the expected eth0 shows an
    // empty address disqualifies an interface, and the search moves on.
    QTest::newRow("tunnel without address first")
        << QVector<HostInterface> { lo, iface("tun0", true, true, false, ""), eth0 } << eth0.hardwareAddress;
    QTest::newRow("all-zero address skipped")
        << QVector<HostInterface> { iface("dummy0", true, true, false, "00:00:00:00:00:00"), eth0 }
        << eth0.hardwareAddress;
    // Only wlan0 is both up and running, so both flags must hold; eth1 shows "up" alone is not
    // enough.
    QTest::newRow("down and not running skipped")
        << QVector<HostInterface> { iface("eth0", false, false, false, "52:54:00:00:00:01"),
               iface("eth1", true, false, false, "52:54:00:00:00:02"),
               iface("wlan0", true, true, false, "52:54:00:00:00:03") }
        << QString("52:54:00:00:00:03");
    // Both interfaces qualify, so list order decides and the first one wins.
    QTest::newRow("first of two") << QVector<HostInterface> { eth0, iface("eth1", true, true, false, "02:00:00:00:00:09") }
                                  << eth0.hardwareAddress;
    // A loopback interface is skipped even when its address is non-zero.
    QTest::newRow("loopback with an address") << QVector<HostInterface> { iface("lo", true, true, true, "02:00:00:00:00:01") }
                                              << QString();
}

void TstHostMac::choose()
{
    QFETCH(QVector<HostInterface>, interfaces);
    QFETCH(QString, expected);
    QCOMPARE(chooseHostMac(interfaces), expected);
}

void TstHostMac::randomFallback()
{
    const QString a = randomHostId();
    const QString b = randomHostId();
    QVERIFY2(digitsOnly.match(a).hasMatch(), qPrintable(a));
    QVERIFY(a.size() >= 2 && a.size() <= 10);
    // Two calls in a row must differ, so the fallback cannot be a fixed value.
    QVERIFY2(a != b, "the fallback identity must not repeat");
}

// Requires the host to list a loopback interface named "lo".
void TstHostMac::thisMachine()
{
    const QVector<HostInterface> list = hostInterfaces();
    bool sawLoopback = false;
    for (const HostInterface& i : list)
        sawLoopback = sawLoopback || (i.name == "lo" && i.loopback);
    QVERIFY(sawLoopback);

    const QString mac = gethostMac();
    const QString chosen = chooseHostMac(list);
    // When no interface qualifies, gethostMac must fall back to a digits-only identity; otherwise
    // it must equal the chooser's pick, in colon form.
    if (chosen.isEmpty()) {
        QVERIFY2(digitsOnly.match(mac).hasMatch(), qPrintable(mac));
    } else {
        QCOMPARE(mac, chosen);
        QVERIFY2(macForm.match(mac).hasMatch(), qPrintable(mac));
    }
}

QTEST_GUILESS_MAIN(TstHostMac)
#include "tst_hostmac.moc"
