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
    QTest::addColumn<bool>("expected");
    QTest::newRow("set, clock far off") << true << qint64(-86400000) << true;
    QTest::newRow("refused, clock agrees") << false << qint64(0) << true;
    QTest::newRow("refused, 2 s ahead") << false << qint64(2000) << true;
    QTest::newRow("refused, 2 s behind") << false << qint64(-2000) << true;
    QTest::newRow("refused, just over 2 s ahead") << false << qint64(2001) << false;
    QTest::newRow("refused, an hour behind") << false << qint64(-3600000) << false;
}

void TstClockSetter::applyServerTime()
{
    QFETCH(bool, setResult);
    QFETCH(qint64, localOffsetMs);
    QFETCH(bool, expected);
    FakeClockSetter fake(setResult, "not permitted");
    const QDateTime server = QDateTime::fromSecsSinceEpoch(1700000000).toLocalTime();
    const QDateTime localNow = server.addMSecs(localOffsetMs);
    bool set = !setResult;
    QCOMPARE(::applyServerTime(fake, server, localNow, &set), expected);
    QCOMPARE(set, setResult); // what the setter itself answered, tolerance or not
    QCOMPARE(fake.requests(), QList<QDateTime> { server });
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
