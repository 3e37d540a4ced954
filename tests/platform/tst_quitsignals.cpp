// SIGTERM, SIGINT and SIGHUP reach the event loop as quitRequested instead of ending the process,
// and the handlers that were there before come back with the object.
#include "quitsignals.h"

#include <QSignalSpy>
#include <QtTest>

#include <csignal>
#include <memory>

class TestQuitSignals : public QObject
{
    Q_OBJECT
private slots:
    void signalsReachTheEventLoop_data();
    void signalsReachTheEventLoop();
    void previousHandlersComeBack();
};

void TestQuitSignals::signalsReachTheEventLoop_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void TestQuitSignals::signalsReachTheEventLoop()
{
    QFETCH(int, signalNumber);
    std::unique_ptr<QuitSignals> quit(QuitSignals::install());
    QVERIFY(quit);
    QVERIFY(!QuitSignals::install()); // one at a time
    QSignalSpy spy(quit.get(), &QuitSignals::quitRequested);
    QCOMPARE(::raise(signalNumber), 0);
    QCOMPARE(::raise(signalNumber), 0);
    QTRY_COMPARE(spy.count(), 2);
    QCOMPARE(spy.at(0).at(0).toInt(), signalNumber);
}

void TestQuitSignals::previousHandlersComeBack()
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before {};
    QCOMPARE(::sigaction(SIGHUP, &ignore, &before), 0);
    {
        std::unique_ptr<QuitSignals> quit(QuitSignals::install());
        QVERIFY(quit);
        struct sigaction now {};
        ::sigaction(SIGHUP, nullptr, &now);
        QVERIFY(now.sa_handler != SIG_IGN);
    }
    struct sigaction after {};
    ::sigaction(SIGHUP, &before, &after);
    QVERIFY(after.sa_handler == SIG_IGN);
}

QTEST_MAIN(TestQuitSignals)
#include "tst_quitsignals.moc"
