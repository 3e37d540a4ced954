// Checks of values from the servers that become parts of URLs, file names and object keys: each
// pattern must hold up to the very end of the text (a final line feed included).

#include "valuecheck.h"

#include <QTest>

class TestValueCheck : public QObject
{
    Q_OBJECT
private slots:
    void checks_data();
    void checks();
};

// An identifier may be empty but may not start with "..". A host may carry a port, but not port 0.
// A URL word must not be empty. Every kind rejects a final line feed, and identifiers also reject
// a final carriage return and a line feed inside the text.
void TestValueCheck::checks_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("identifier") << "identifier" << "TC-1" << true;
    QTest::newRow("identifier, GUID") << "identifier" << "{6F9619FF-8B86-D011-B42D-00C04FC964FF}" << true;
    QTest::newRow("identifier, empty") << "identifier" << "" << true;
    QTest::newRow("identifier, final line feed") << "identifier" << "TC-1\n" << false;
    QTest::newRow("identifier, final carriage return") << "identifier" << "TC-1\r" << false;
    QTest::newRow("identifier, line feed only") << "identifier" << "\n" << false;
    QTest::newRow("identifier, inner line feed") << "identifier" << "TC\n-1" << false;
    QTest::newRow("identifier, leading dot") << "identifier" << "..x" << false;
    QTest::newRow("host") << "host" << "live.example.invalid:1935" << true;
    QTest::newRow("host, final line feed") << "host" << "live.example.invalid\n" << false;
    QTest::newRow("host, port and final line feed") << "host" << "live.example.invalid:1935\n" << false;
    QTest::newRow("host, port 0") << "host" << "h:0" << false;
    QTest::newRow("url word") << "word" << "nvr" << true;
    QTest::newRow("url word, final line feed") << "word" << "nvr\n" << false;
    QTest::newRow("url word, empty") << "word" << "" << false;
}

void TestValueCheck::checks()
{
    QFETCH(QString, kind);
    QFETCH(QString, value);
    QFETCH(bool, accepted);
    bool result = false;
    // Any kind other than "identifier" or "host" is checked as a URL word.
    if (kind == "identifier")
        result = ValueCheck::isIdentifier(value);
    else if (kind == "host")
        result = ValueCheck::isHost(value);
    else
        result = ValueCheck::isUrlWord(value);
    QCOMPARE(result, accepted);
}

QTEST_GUILESS_MAIN(TestValueCheck)
#include "tst_valuecheck.moc"
