// The clock setter seam. Only the fake sets anything here: the system setter is called
// solely with its disabling variable set, and with the current time.
#include "clocksetter.h"

#include <QtTest>

class TstClockSetter : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void fakeRecordsAndAnswers();
    void processWideSetterCanBeSwapped();
    void applyServerTime_data();
    void applyServerTime();
    void earliestIsTheBuildTime();
    void systemSetterRefusesWhenDisabled();
};

void TstClockSetter::initTestCase()
{
    // The test suite sets it for every test; make sure of it here as well.
    qputenv(SystemClockSetter::DisableVariable, "1");
}

void TstClockSetter::fakeRecordsAndAnswers()
{
    FakeClockSetter fake;
    const QDateTime t1(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::LocalTime);
    QVERIFY(fake.setLocalTime(t1));
    QVERIFY(fake.errorString().isEmpty());

    fake.setResult(false, "not permitted");
    const QDateTime t2 = t1.addSecs(3600);
    QVERIFY(!fake.setLocalTime(t2));
    QCOMPARE(fake.errorString(), QString("not permitted"));
    QCOMPARE(fake.requests(), (QList<QDateTime> { t1, t2 }));
}

void TstClockSetter::processWideSetterCanBeSwapped()
{
    QVERIFY(dynamic_cast<SystemClockSetter*>(&clockSetter()));
    FakeClockSetter fake;
    setClockSetter(&fake);
    QCOMPARE(&clockSetter(), static_cast<ClockSetter*>(&fake));
    const QDateTime t = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    QVERIFY(clockSetter().setLocalTime(t));
    QCOMPARE(fake.requests(), QList<QDateTime> { t });
    setClockSetter(nullptr);
    QVERIFY(dynamic_cast<SystemClockSetter*>(&clockSetter()));
}

void TstClockSetter::applyServerTime_data()
{
    QTest::addColumn<bool>("setResult");
    QTest::addColumn<qint64>("localOffsetMs"); // local clock minus server time
    QTest::addColumn<qint64>("earliestOffsetS"); // earliest clock time minus server time
    QTest::addColumn<bool>("expected");
    QTest::addColumn<bool>("asked"); // the setter was asked at all
    const qint64 dayBefore = -86400;
    QTest::newRow("set, clock far off") << true << qint64(-86400000) << dayBefore << true << true;
    QTest::newRow("refused, clock agrees") << false << qint64(0) << dayBefore << true << true;
    QTest::newRow("refused, 2 s ahead") << false << qint64(2000) << dayBefore << true << true;
    QTest::newRow("refused, 2 s behind") << false << qint64(-2000) << dayBefore << true << true;
    QTest::newRow("refused, just over 2 s ahead") << false << qint64(2001) << dayBefore << false << true;
    QTest::newRow("refused, an hour behind") << false << qint64(-3600000) << dayBefore << false << true;
    // Never earlier than the program's build: such a time is not even handed to the setter.
    QTest::newRow("server time at the build time") << true << qint64(0) << qint64(0) << true << true;
    QTest::newRow("server time a second before the build") << true << qint64(0) << qint64(1) << false << false;
    QTest::newRow("server time years before the build") << true << qint64(86400000) << qint64(5 * 365 * 86400)
                                                        << false << false;
    QTest::newRow("before the build, local clock agrees") << false << qint64(0) << qint64(60) << false << false;
}

void TstClockSetter::applyServerTime()
{
    QFETCH(bool, setResult);
    QFETCH(qint64, localOffsetMs);
    QFETCH(qint64, earliestOffsetS);
    QFETCH(bool, expected);
    QFETCH(bool, asked);
    FakeClockSetter fake(setResult, "not permitted");
    const QDateTime server = QDateTime::fromSecsSinceEpoch(1700000000).toLocalTime();
    const QDateTime localNow = server.addMSecs(localOffsetMs);
    const QDateTime earliest = server.addSecs(earliestOffsetS).toUTC();
    bool set = !setResult;
    QCOMPARE(::applyServerTime(fake, server, localNow, &set, earliest), expected);
    QCOMPARE(set, asked && setResult); // what the setter itself answered, tolerance or not
    QCOMPARE(fake.requests(), asked ? QList<QDateTime> { server } : QList<QDateTime> {});
}

// The floor is this build's time: not in the future, and later than any time that could only come
// from a stale certificate of years ago.
void TstClockSetter::earliestIsTheBuildTime()
{
    const QDateTime earliest = earliestClockTime();
    QVERIFY(earliest.isValid());
    QVERIFY(earliest <= QDateTime::currentDateTimeUtc());
    QVERIFY(earliest > QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC));
    FakeClockSetter fake;
    QVERIFY(!::applyServerTime(fake, earliest.addSecs(-1), earliest.addSecs(-1)));
    QVERIFY(fake.requests().isEmpty());
}

void TstClockSetter::systemSetterRefusesWhenDisabled()
{
    QVERIFY(qEnvironmentVariableIsSet(SystemClockSetter::DisableVariable));
    SystemClockSetter setter;
    QVERIFY(!setter.setLocalTime(QDateTime()));
    QVERIFY(!setter.errorString().isEmpty());
    QVERIFY(!setter.setLocalTime(QDateTime::currentDateTimeUtc()));
    QVERIFY(setter.errorString().contains(SystemClockSetter::DisableVariable));
}

QTEST_GUILESS_MAIN(TstClockSetter)
#include "tst_clocksetter.moc"
