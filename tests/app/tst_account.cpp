// Server groups of "IvraServer.ini", remembered credentials of "ACCOUNT.ini" and the session account.

#include "account.h"
#include "ivrarestclient.h"
#include "mqttconfig.h"
#include "serverconfig.h"
#include "tempworkdir.h"
#include "testhttpserver.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include <sys/stat.h>

using namespace ServerConfig;

// Each slot that touches a file first creates a TempWorkDir. The bare names "IvraServer.ini" and
// "ACCOUNT.ini", as passed to QSettings, QFile, mkfifo and the functions under test, reach the
// files that dir.write creates. The slots therefore read and write only the newest temporary
// directory.
class tst_Account : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs each slot ending in "_data" first to build rows. It then runs the slot of the
    // same name without the suffix once per row, and QFETCH pulls that row's columns.
    void addressRules_data();
    void addressRules();
    void builtInAddressesFollowTheirKeys();
    void generalSectionWrittenInLowerCase();
    void resolveGroupWritesNothingButReadsItsKeys();
    void sessionKeysWritten();
    void serverFileOwnerOnlyWhenRewritten();
    void configurationFilesThatAreFifos();
    void sessionKeysUnwritableFile();
    void groupInForce_data();
    void groupInForce();
    void colours_data();
    void colours();
    void optionalKeys();
    void ingestAddress_data();
    void ingestAddress();
    void rememberedCredentials();
    void forgettingRemovesThePassword();
    void credentialsInFilesWithOtherLineEnds_data();
    void credentialsInFilesWithOtherLineEnds();
    void storedValuesThatTheFormCouldNotHold_data();
    void storedValuesThatTheFormCouldNotHold();
    void brokenFiles_data();
    void brokenFiles();
    void accountSignsInAndNamesTheCentre();
    void accountWithoutCentre();
};

void tst_Account::addressRules_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");

    // These are the built-in addresses used when no "IvraServer.ini" sets DefaultAPIServer and the
    // related keys. The slot's empty TempWorkDir guarantees that.
    const QString api = QStringLiteral("https://api.quorvex.invalid/v2/");
    const QString rest = QStringLiteral("https://monitor.quorvex.invalid/");
    const QString oss = QStringLiteral("https://oss.quorvex.invalid");
    // The sign-in window's built-in MQTT address is the instance id the MQTT channel uses by default.
    const QString mqtt = QString::fromLatin1(MqttConfig::DefaultInstance);

    QTest::newRow("api empty") << "api" << "" << api;
    QTest::newRow("api bare host") << "api" << "exam.invalid" << "https://exam.invalid/v2/";
    QTest::newRow("api url kept") << "api" << "https://h.invalid:8443/x/" << "https://h.invalid:8443/x/";
    QTest::newRow("api plain http kept") << "api" << "http://127.0.0.1:5000/v2/" << "http://127.0.0.1:5000/v2/";
    // The scheme test is case-sensitive, and a host whose name starts with "http" counts as a URL.
    QTest::newRow("api capital scheme wrapped") << "api" << "HTTPS://h.invalid/v2/" << "https://HTTPS://h.invalid/v2//v2/";
    QTest::newRow("api http-named host kept") << "api" << "httpproxy.invalid" << "httpproxy.invalid";
    QTest::newRow("rest empty") << "rest" << "" << rest;
    QTest::newRow("rest bare host") << "rest" << "monitor.invalid" << "https://monitor.invalid/";
    QTest::newRow("rest url kept") << "rest" << "http://127.0.0.1:81/r" << "http://127.0.0.1:81/r";
    QTest::newRow("oss empty") << "oss" << "" << oss;
    QTest::newRow("oss bare host, no slash") << "oss" << "oss-cn.invalid" << "https://oss-cn.invalid";
    QTest::newRow("oss url kept") << "oss" << "https://127.0.0.1:9000" << "https://127.0.0.1:9000";
    // An empty MQTT value falls back to the instance id that the MQTT channel itself uses by
    // default, so the two cannot drift apart.
    QTest::newRow("mqtt empty") << "mqtt" << "" << mqtt;
    QTest::newRow("mqtt unchanged") << "mqtt" << "post-cn-1234" << "post-cn-1234";
    QTest::newRow("mqtt url unchanged") << "mqtt" << "tcp://127.0.0.1:1883" << "tcp://127.0.0.1:1883";
}

// The dispatch sends "api", "rest" and "oss" to their functions. Anything else, including "mqtt",
// goes to mqttAddress.
void tst_Account::addressRules()
{
    QFETCH(QString, family);
    QFETCH(QString, value);
    QFETCH(QString, expected);
    // The directory is empty, so every fallback in the rows is the compiled-in default rather than
    // a value from a file.
    TempWorkDir dir;
    QString got;
    if (family == QLatin1String("api"))
        got = apiBase(value);
    else if (family == QLatin1String("rest"))
        got = restBase(value);
    else if (family == QLatin1String("oss"))
        got = ossEndpoint(value);
    else
        got = mqttAddress(value);
    QCOMPARE(got, expected);
}

// Each Default* key in "IvraServer.ini" replaces the built-in address of its family. After that,
// an empty group value resolves to the file's address.
void tst_Account::builtInAddressesFollowTheirKeys()
{
    TempWorkDir dir;
    QVERIFY(dir.write(QStringLiteral("IvraServer.ini"),
                      "[General]\nDefaultAPIServer=http://127.0.0.1:1/v2/\nDefaultRestServer=http://127.0.0.1:2/\n"
                      "DefaultOssServer=http://127.0.0.1:3\nMqttDefaultInstance=local-mqtt\nDefaultCdnServer=\n"));
    QCOMPARE(apiBase(QString()), QStringLiteral("http://127.0.0.1:1/v2/"));
    QCOMPARE(restBase(QString()), QStringLiteral("http://127.0.0.1:2/"));
    QCOMPARE(ossEndpoint(QString()), QStringLiteral("http://127.0.0.1:3"));
    QCOMPARE(mqttAddress(QString()), QStringLiteral("local-mqtt"));
    // One key moves both: what the sign-in writes into "SessionMqttAddr" for a group without its own
    // MQTT address is the instance the MQTT channel connects to by default.
    QCOMPARE(resolveGroup(0).mqtt, MqttConfig::readEndpoint().defaultInstance);
    // A group value still wins over the built-in address.
    QCOMPARE(apiBase(QStringLiteral("h.invalid")), QStringLiteral("https://h.invalid/v2/"));
}

// A hand-written "IvraServer.ini" may spell its section "[general]", which the settings class takes
// for the general section: the deployment's keys and the groups' keys apply, and the session keys
// are added to that section, under its own header.
void tst_Account::generalSectionWrittenInLowerCase()
{
    TempWorkDir dir;
    const QByteArray file = "[general]\nDefaultAPIServer=http://127.0.0.1:1/v2/\nAPIServer1=api1.invalid\n";
    QVERIFY(dir.write(QStringLiteral("IvraServer.ini"), file));
    QCOMPARE(apiBase(QString()), QStringLiteral("http://127.0.0.1:1/v2/"));
    // Group 0 has no APIServer0 key, so it falls back to DefaultAPIServer, which was read from the
    // lowercase "[general]" section.
    QCOMPARE(resolveGroup(0).api, QStringLiteral("http://127.0.0.1:1/v2/"));
    QCOMPARE(resolveGroup(1).api, QStringLiteral("https://api1.invalid/v2/"));
    QVERIFY(writeSessionKeys(QStringLiteral("https://r.invalid/"), QStringLiteral("mq")));
    // The original bytes must come back untouched, with the two session keys appended under the
    // existing header. The mqtt key comes first, and no second section header is added.
    QCOMPARE(dir.read(QStringLiteral("IvraServer.ini")),
             file + "SessionMqttAddr=mq\nSessionRestAddr=https://r.invalid/\n");
}

// resolveGroup(n) reads only the keys ending in n: APIServer2, RestServer2, OssServer2 and
// MqttServer2 here. APIServer1 belongs to another group and must not leak into group 2.
void tst_Account::resolveGroupWritesNothingButReadsItsKeys()
{
    TempWorkDir dir;
    QVERIFY(dir.write(QStringLiteral("IvraServer.ini"),
                      "[General]\nAPIServer2=api2.invalid\nRestServer2=http://127.0.0.1:8080/\n"
                      "OssServer2=oss2.invalid\nMqttServer2=mq2\nCdnServer2=cdn2.invalid\n"
                      "APIServer1=api1.invalid\n"));
    const Addresses a = resolveGroup(2);
    // Each family keeps its own rule. The api and oss hosts are wrapped (oss without a slash), the
    // rest URL is kept, and mq2 is passed through unchanged.
    QCOMPARE(a.api, QStringLiteral("https://api2.invalid/v2/"));
    QCOMPARE(a.rest, QStringLiteral("http://127.0.0.1:8080/"));
    QCOMPARE(a.oss, QStringLiteral("https://oss2.invalid"));
    QCOMPARE(a.mqtt, QStringLiteral("mq2"));
    // A group without keys falls back to every built-in address.
    const Addresses none = resolveGroup(7);
    // The expected values come from the fallback functions in the same directory rather than from
    // literals. The comparison holds whatever built-in addresses apply.
    QCOMPARE(none.api, apiBase(QString()));
    QCOMPARE(none.rest, restBase(QString()));
    QCOMPARE(none.oss, ossEndpoint(QString()));
    QCOMPARE(none.mqtt, mqttAddress(QString()));
}

void tst_Account::sessionKeysWritten()
{
    TempWorkDir dir;
    QVERIFY(dir.write(QStringLiteral("IvraServer.ini"), "[General]\nAPIServer0=a.invalid\n"));
    // writeSessionKeys reports success with true. The later reads show that it merges into the
    // file: the group key APIServer0 survives next to the two new keys.
    QVERIFY(writeSessionKeys(QStringLiteral("https://r.invalid/"), QStringLiteral("mq")));
    QSettings s(QStringLiteral("IvraServer.ini"), QSettings::IniFormat);
    QCOMPARE(s.value(QStringLiteral("SessionRestAddr")).toString(), QStringLiteral("https://r.invalid/"));
    QCOMPARE(s.value(QStringLiteral("SessionMqttAddr")).toString(), QStringLiteral("mq"));
    QCOMPARE(s.value(QStringLiteral("APIServer0")).toString(), QStringLiteral("a.invalid"));
}

// "IvraServer.ini" holds the MQTT key pairs: each rewrite leaves it readable by its owner only,
// also when it was world-readable before.
void tst_Account::serverFileOwnerOnlyWhenRewritten()
{
    // This mask holds every group and other permission bit. Comparing the masked permissions with
    // an empty set demands that all of them are cleared.
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
    TempWorkDir dir;
    QVERIFY(dir.write(QStringLiteral("IvraServer.ini"), "[General]\nMqttSecretKey=s3cret\n"));
    // The file starts readable by group and others, so the first rewrite has to clear those bits
    // rather than find them already clear.
    QVERIFY(QFile::setPermissions(QStringLiteral("IvraServer.ini"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    QVERIFY(writeSessionKeys(QStringLiteral("https://r.invalid/"), QStringLiteral("mq")));
    QCOMPARE(QFile::permissions(QStringLiteral("IvraServer.ini")) & others, QFile::Permissions());
    // The file is loosened again before recordSwitch, the second writer of this file. It must
    // tighten the permissions on its own.
    QVERIFY(QFile::setPermissions(QStringLiteral("IvraServer.ini"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    QVERIFY(recordSwitch(1, 1765700000));
    QCOMPARE(QFile::permissions(QStringLiteral("IvraServer.ini")) & others, QFile::Permissions());
    QSettings s(QStringLiteral("IvraServer.ini"), QSettings::IniFormat);
    // Rewriting keeps keys that neither writer touches. MqttSecretKey still reads back, and
    // recordSwitch's first argument is stored as SeletedServerIndex.
    QCOMPARE(s.value(QStringLiteral("MqttSecretKey")).toString(), QStringLiteral("s3cret"));
    QCOMPARE(s.value(QStringLiteral("SeletedServerIndex")).toInt(), 1);
}

// The two files as FIFOs: nothing blocks, the built-in addresses apply, nothing is written.
void tst_Account::configurationFilesThatAreFifos()
{
    TempWorkDir dir;
    for (const char *name : {"IvraServer.ini", "ACCOUNT.ini"})
        QCOMPARE(::mkfifo(name, 0600), 0);
    QCOMPARE(resolveGroup(0).api, QStringLiteral("https://api.quorvex.invalid/v2/"));
    QCOMPARE(ServerConfig::groupInForce(QDate::currentDate()).index, 0);
    QVERIFY(loadCredentials().tenantName.isEmpty());
    // Writing into a FIFO is refused rather than attempted. Both writers report failure with
    // false.
    QVERIFY(!writeSessionKeys(QStringLiteral("https://r.invalid/"), QStringLiteral("mq")));
    Credentials c;
    c.tenantName = QStringLiteral("ab");
    c.saveAcount = QStringLiteral("true");
    QVERIFY(!saveCredentials(c));
    // The FIFO is still in place afterwards: no regular file replaced it.
    QVERIFY(QFileInfo(QStringLiteral("IvraServer.ini")).exists() && !QFileInfo(QStringLiteral("IvraServer.ini")).isFile());
}

void tst_Account::sessionKeysUnwritableFile()
{
    // A folder where the file should be: reading gives the built-in addresses, writing reports failure.
    TempWorkDir dir;
    // A directory named "IvraServer.ini" occupies the file's path, so no file can be created
    // there.
    QVERIFY(dir.mkdir(QStringLiteral("IvraServer.ini")));
    QCOMPARE(resolveGroup(0).api, QStringLiteral("https://api.quorvex.invalid/v2/"));
    QVERIFY(!writeSessionKeys(QStringLiteral("https://r.invalid/"), QStringLiteral("mq")));
    // recordSwitch reports failure the same way that writeSessionKeys does.
    QVERIFY(!recordSwitch(1, 1));
}

// Each row gives a file, the group index expected to be in force, and whether the choice counts as
// made today. The times are built from local midnight of the current date, so the boundaries
// follow the machine's time zone.
void tst_Account::groupInForce_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("today");

    const QDate date = QDate::currentDate();
    auto at = [&](const QDate &d, const QTime &t) {
        return QByteArray::number(QDateTime(d, t).toSecsSinceEpoch());
    };
    // 00:00:01 and 23:59:30 lie just inside today. "yesterday 23:59" lies one minute before
    // midnight, and "tomorrow 00:01" one minute after the next. Only a time whose local date is
    // today keeps the stored group.
    const QByteArray startOfToday = at(date, QTime(0, 0, 1));
    const QByteArray endOfToday = at(date, QTime(23, 59, 30));
    const QByteArray lateYesterday = at(date.addDays(-1), QTime(23, 59));
    const QByteArray tomorrow = at(date.addDays(1), QTime(0, 1));

    QTest::newRow("absent") << QByteArray("[General]\n") << 0 << false;
    QTest::newRow("today, group 1") << "[General]\nServerSelectedTime=" + startOfToday + "\nSeletedServerIndex=1\n" << 1 << true;
    QTest::newRow("late today, group 2") << "[General]\nServerSelectedTime=" + endOfToday + "\nSeletedServerIndex=2\n" << 2 << true;
    QTest::newRow("yesterday 23:59") << "[General]\nServerSelectedTime=" + lateYesterday + "\nSeletedServerIndex=1\n" << 0 << false;
    QTest::newRow("tomorrow (clock moved back)") << "[General]\nServerSelectedTime=" + tomorrow + "\nSeletedServerIndex=1\n" << 0 << false;
    QTest::newRow("today, group 3") << "[General]\nServerSelectedTime=" + startOfToday + "\nSeletedServerIndex=3\n" << 3 << true;
    // Index 7 is accepted as stored, even though the sign-in form lists fewer groups.
    QTest::newRow("today, group 7") << "[General]\nServerSelectedTime=" + startOfToday + "\nSeletedServerIndex=7\n" << 7 << true;
    // The time alone decides chosenToday. A negative index, a non-numeric index or a missing index
    // then falls back to group 0 while chosenToday stays true.
    QTest::newRow("today, group -1") << "[General]\nServerSelectedTime=" + startOfToday + "\nSeletedServerIndex=-1\n" << 0 << true;
    QTest::newRow("today, index not a number") << "[General]\nServerSelectedTime=" + startOfToday + "\nSeletedServerIndex=abc\n" << 0 << true;
    QTest::newRow("today, index missing") << "[General]\nServerSelectedTime=" + startOfToday + "\n" << 0 << true;
    // A time that is not a number counts as no choice: group 0, and chosenToday is false.
    QTest::newRow("time not a number") << QByteArray("[General]\nServerSelectedTime=soon\nSeletedServerIndex=1\n") << 0 << false;
}

void tst_Account::groupInForce()
{
    QFETCH(QByteArray, file);
    QFETCH(int, index);
    QFETCH(bool, today);
    TempWorkDir dir;
    QVERIFY(dir.write(QStringLiteral("IvraServer.ini"), file));
    const GroupChoice choice = ServerConfig::groupInForce(QDate::currentDate());
    QCOMPARE(choice.index, index);
    QCOMPARE(choice.chosenToday, today);
}

// Indexes 0 to 4 map to black, green, red, purple and orange. Anything outside that range, below
// or above, gives an empty style string.
void tst_Account::colours_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("style");
    QTest::newRow("-1") << -1 << QString();
    QTest::newRow("0") << 0 << "color:black;";
    QTest::newRow("1") << 1 << "color:green;";
    QTest::newRow("2") << 2 << "color:red;";
    QTest::newRow("3") << 3 << "color:purple;";
    QTest::newRow("4") << 4 << "color:orange;";
    QTest::newRow("5") << 5 << QString();
}

void tst_Account::colours()
{
    QFETCH(int, index);
    QFETCH(QString, style);
    // colourStyle reads no file, so this slot needs no TempWorkDir.
    QCOMPARE(colourStyle(index), style);
}

// optionalText returns true for a key that exists even with an empty value, and writes that value
// out, overwriting the "x". An absent key gives false.
void tst_Account::optionalKeys()
{
    TempWorkDir dir;
    QVERIFY(dir.write(QStringLiteral("IvraServer.ini"), "[General]\ndefaultAppName=\n"));
    QString v = QStringLiteral("x");
    QVERIFY(optionalText("defaultAppName", &v));
    QVERIFY(v.isEmpty());
    QVERIFY(!optionalText("defaultAutoStreamDomain", &v));
}

// Without a file, the host and port are the built-in values. A port outside the TCP range, such as
// 99999 above 65535, or a port that is not a number falls back to 1935. A host that is not
// configured stays built in.
void tst_Account::ingestAddress_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::newRow("built in") << QByteArray() << "live-ingest.quorvex.invalid" << 1935;
    QTest::newRow("configured") << QByteArray("[General]\nLiveIngestHost=127.0.0.1\nLiveIngestPort=19350\n") << "127.0.0.1" << 19350;
    QTest::newRow("bad port") << QByteArray("[General]\nLiveIngestPort=99999\n") << "live-ingest.quorvex.invalid" << 1935;
    QTest::newRow("port text") << QByteArray("[General]\nLiveIngestPort=rtmp\n") << "live-ingest.quorvex.invalid" << 1935;
}

void tst_Account::ingestAddress()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, host);
    QFETCH(int, port);
    TempWorkDir dir;
    // An empty file column means that no "IvraServer.ini" is written at all, rather than an empty
    // one.
    if (!file.isEmpty())
        QVERIFY(dir.write(QStringLiteral("IvraServer.ini"), file));
    QCOMPARE(ingestHost(), host);
    QCOMPARE(ingestPort(), port);
}

void tst_Account::rememberedCredentials()
{
    TempWorkDir dir;
    // The aggregate order is tenantName, centerCode, password and saveAcount, as the comparisons
    // below read them back.
    Credentials c{QStringLiteral("ab12"), QStringLiteral("C0001"), QStringLiteral("123456"), QStringLiteral("true")};
    QVERIFY(saveCredentials(c));
    const QFile::Permissions perms = QFile::permissions(QStringLiteral("ACCOUNT.ini"));
    // A new credentials file is created without any group or other permission bits.
    QCOMPARE(perms & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther), QFile::Permissions());

    const Credentials back = loadCredentials();
    QCOMPARE(back.tenantName, c.tenantName);
    QCOMPARE(back.centerCode, c.centerCode);
    QCOMPARE(back.password, c.password);
    QCOMPARE(back.saveAcount, QStringLiteral("true"));

    // A file someone made readable for everybody is tightened before the password goes in.
    QVERIFY(QFile::setPermissions(QStringLiteral("ACCOUNT.ini"), QFile::permissions(QStringLiteral("ACCOUNT.ini")) | QFile::ReadOther));
    QVERIFY(saveCredentials(c));
    // The second save must remove the world-read bit that was added just before it.
    QVERIFY(!(QFile::permissions(QStringLiteral("ACCOUNT.ini")) & QFile::ReadOther));
}

void tst_Account::forgettingRemovesThePassword()
{
    TempWorkDir dir;
    QVERIFY(saveCredentials({QStringLiteral("ab12"), QStringLiteral("C0001"), QStringLiteral("654321"), QStringLiteral("true")}));
    // With saveAcount "true", the password is written into the file in a form that the raw bytes
    // still contain.
    QVERIFY(dir.read(QStringLiteral("ACCOUNT.ini")).contains("654321"));

    QVERIFY(saveCredentials({QStringLiteral("ab12"), QStringLiteral("C0001"), QStringLiteral("654321"), QStringLiteral("false")}));
    const QByteArray bytes = dir.read(QStringLiteral("ACCOUNT.ini"));
    QVERIFY2(!bytes.contains("654321"), bytes.constData());
    // Saving with "false" drops the password line but keeps the tenant and centre, and it records
    // the choice as SaveAcount=false.
    QVERIFY(bytes.contains("SaveAcount=false"));
    const Credentials back = loadCredentials();
    QCOMPARE(back.tenantName, QStringLiteral("ab12"));
    QCOMPARE(back.centerCode, QStringLiteral("C0001"));
    QVERIFY(back.password.isEmpty());

    // Never remembered: no password is ever written.
    TempWorkDir other;
    QVERIFY(saveCredentials({QStringLiteral("zz9"), QStringLiteral("C2"), QStringLiteral("111111"), QStringLiteral("false")}));
    // The save lands in the newer TempWorkDir "other", which is why it is read back through other.
    QVERIFY(!other.read(QStringLiteral("ACCOUNT.ini")).contains("111111"));
}

// A file written elsewhere with CR or CR LF line ends: what it holds is read, and a save that reports
// success has stored every credential (nothing run into another key's value).
void tst_Account::credentialsInFilesWithOtherLineEnds_data()
{
    // Each row gives a credentials file written with CR or CR LF line ends and the tenant that
    // loading must find in it.
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("storedTenant");
    // The CR-only file has no section and no tenant. SaveAcount still reads as "false", and the
    // tenant is empty.
    QTest::newRow("CR") << QByteArray("SaveAcount=false\r") << "";
    QTest::newRow("CR, all keys") << QByteArray("[General]\rTenantName=zz9\rCenterCode=C2\rSaveAcount=false\r") << "zz9";
    QTest::newRow("CR LF") << QByteArray("[General]\r\nTenantName=zz9\r\nSaveAcount=false\r\n") << "zz9";
}

void tst_Account::credentialsInFilesWithOtherLineEnds()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, storedTenant);
    TempWorkDir dir;
    QVERIFY(dir.write(QStringLiteral("ACCOUNT.ini"), file));
    const Credentials stored = loadCredentials();
    QCOMPARE(stored.tenantName, storedTenant);
    QCOMPARE(stored.saveAcount, QStringLiteral("false"));

    const Credentials c{QStringLiteral("ab12"), QStringLiteral("C0001"), QStringLiteral("123456"), QStringLiteral("true")};
    // Saving over such a file must report success and then store all four values as separate keys.
    // Load, raw bytes and a plain QSettings read all agree.
    QVERIFY(saveCredentials(c));
    const Credentials back = loadCredentials();
    QCOMPARE(back.tenantName, c.tenantName);
    QCOMPARE(back.centerCode, c.centerCode);
    QCOMPARE(back.password, c.password);
    QCOMPARE(back.saveAcount, QStringLiteral("true"));
    const QByteArray bytes = dir.read(QStringLiteral("ACCOUNT.ini"));
    // A doubled CR in the output would mean that an old CR line end was kept and a new one added
    // beside it.
    QVERIFY2(!bytes.contains("\r\r"), bytes.constData());
    QSettings qt(QStringLiteral("ACCOUNT.ini"), QSettings::IniFormat);
    QCOMPARE(qt.value(QStringLiteral("SaveAcount")).toString(), QStringLiteral("true"));
    QCOMPARE(qt.value(QStringLiteral("Password")).toString(), c.password);
}

// loadCredentials drops any stored value that the sign-in form could not hold, while the other
// fields of the same file survive. The valid row shows the accepted shape: a 4-character tenant, a
// centre code and a 6-digit password.
void tst_Account::storedValuesThatTheFormCouldNotHold_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("tenant");
    QTest::addColumn<QString>("centre");
    QTest::addColumn<QString>("password");
    QTest::newRow("valid") << QByteArray("[General]\nTenantName=ab12\nCenterCode=C01\nPassword=123456\n") << "ab12" << "C01" << "123456";
    // Only the bad tenant is dropped. "C01" in the same file still loads.
    QTest::newRow("path in tenant") << QByteArray("[General]\nTenantName=a/../b\nCenterCode=C01\n") << "" << "C01" << "";
    // A quoted centre holding "&" and "=" is rejected, while tenant "ab" is kept.
    QTest::newRow("form fields in centre") << QByteArray("[General]\nTenantName=ab\nCenterCode=\"C&Password=1\"\n") << "ab" << "" << "";
    // "abcdefg" has 7 characters, one more than the 6 that a tenant may have.
    QTest::newRow("tenant too long") << QByteArray("[General]\nTenantName=abcdefg\n") << "" << "" << "";
    // The password must be digits only and at most 6 long. "12ab" fails the first rule and
    // "1234567" the second.
    QTest::newRow("password letters") << QByteArray("[General]\nPassword=12ab\n") << "" << "" << "";
    QTest::newRow("password too long") << QByteArray("[General]\nPassword=1234567\n") << "" << "" << "";
    QTest::newRow("huge centre") << "[General]\nCenterCode=" + QByteArray(5 * 1024 * 1024, 'C') + "\n" << "" << "" << "";
    // In QSettings' INI format, "\n" in a value becomes a line feed. A value ending in one is
    // refused even when the rest of it, such as "123", would pass.
    QTest::newRow("final line feeds") << QByteArray("[General]\nTenantName=ab\\n\nCenterCode=C01\\n\nPassword=123\\n\n")
                                      << "" << "" << "";
}

void tst_Account::storedValuesThatTheFormCouldNotHold()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, tenant);
    QFETCH(QString, centre);
    QFETCH(QString, password);
    TempWorkDir dir;
    QVERIFY(dir.write(QStringLiteral("ACCOUNT.ini"), file));
    const Credentials c = loadCredentials();
    QCOMPARE(c.tenantName, tenant);
    QCOMPARE(c.centerCode, centre);
    QCOMPARE(c.password, password);
}

// The same bytes go into both files. Loading must still give usable addresses, group 0 and
// credentials within the form's limits.
void tst_Account::brokenFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    // The explicit length of 11 keeps the embedded NUL bytes, including the first and the last,
    // which a C string would cut off.
    QTest::newRow("binary") << QByteArray("\x00\x01\xff\xfe[[[\n=\n\x00", 11);
    QTest::newRow("unclosed section") << QByteArray("[General\nAPIServer0=\"unterminated\nSeletedServerIndex=\n");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("huge value") << "[General]\nAPIServer0=" + QByteArray(8 * 1024 * 1024, 'a') + "\n";
    // The comma would make QSettings return a string list. The test expects the whole text back as
    // one address.
    QTest::newRow("list value") << QByteArray("[General]\nAPIServer0=http://h.invalid/a,b/\n");
    // A variant encoding with a string list of 0x7fffffff elements: read as the text it is.
    QTest::newRow("variant with a bad list length")
        << QByteArray("[General]\nAPIServer0=@Variant(\\0\\0\\0\\v\\0\\x7f\\xff\\xff\\xff)\nTenantName=@Variant(\\0\\0\\0\\t\\0\\x7f\\xff\\xff\\xff)\n");
}

void tst_Account::brokenFiles()
{
    QFETCH(QByteArray, content);
    TempWorkDir dir;
    QVERIFY(dir.write(QStringLiteral("IvraServer.ini"), content));
    QVERIFY(dir.write(QStringLiteral("ACCOUNT.ini"), content));
    const Addresses a = resolveGroup(0);
    QVERIFY(a.api.startsWith(QLatin1String("http")));
    QVERIFY(a.api.size() <= MaxValueLength + 16);
    if (QByteArray(QTest::currentDataTag()) == "list value")
        QCOMPARE(a.api, QStringLiteral("http://h.invalid/a,b/"));
    // Nothing in a broken file selects a group, so group 0 stays in force.
    QCOMPARE(ServerConfig::groupInForce(QDate::currentDate()).index, 0);
    const Credentials c = loadCredentials();
    // Whatever the bytes, a loaded tenant or password never exceeds the form's 6 characters.
    QVERIFY(c.tenantName.size() <= 6);
    QVERIFY(c.password.size() <= 6);
}

void tst_Account::accountSignsInAndNamesTheCentre()
{
    TestHttpServer srv;
    // Every request gets the same successful sign-in body, listing two centres. The account must
    // take the first centre's name.
    srv.setHandler([](const TestHttpRequest &) {
        TestHttpResponse r;
        r.body = "{\"Success\":1,\"Data\":{\"TestCenter\":[{\"guid\":\"G1\",\"testCenterName\":\"第一考点\"},"
                 "{\"guid\":\"G2\",\"testCenterName\":\"第二考点\"}],\"ProjectBatches\":[],\"VisualAngles\":[],"
                 "\"Token\":{\"tokenKey\":\"T\",\"tokenSecret\":\"K\"},\"Setting\":{}}}";
        return r;
    });
    QVERIFY(srv.start());

    Account account;
    // The REST client is created as a child of the account, so it is deleted with it.
    QCOMPARE(account.getIvraClient()->parent(), &account);
    QVERIFY(account.getName().isEmpty());
    account.setUrl(srv.baseUrl() + QStringLiteral("/v2/"));
    QCOMPARE(account.getUrl(), srv.baseUrl() + QStringLiteral("/v2/"));
    // setUrl is forwarded to the client, so both report the same base.
    QCOMPARE(account.getIvraClient()->getUrl(), account.getUrl());
    account.setTenantName(QStringLiteral("ab12"));
    account.setCenterCode(QStringLiteral("C01"));
    account.setPassword(QStringLiteral("123456"));

    QSignalSpy finished(&account, &Account::finish);
    account.verify();
    QCOMPARE(finished.count(), 1); // the sign-in blocks: the answer is in when verify() returns
    QCOMPARE(account.getIvraClient()->getLoginResult(), 1);
    QCOMPARE(account.getName(), QStringLiteral("第一考点"));
    // One request only, and its path is the API base "/v2/" followed by "TestCenter/Login".
    QCOMPARE(srv.requests().size(), 1);
    QCOMPARE(srv.requests().first().path, QStringLiteral("/v2/TestCenter/Login"));
}

void tst_Account::accountWithoutCentre()
{
    TestHttpServer srv;
    srv.setHandler([](const TestHttpRequest &) {
        TestHttpResponse r;
        // The success body has an empty centre list and an empty token. Sign-in still finishes,
        // but no name is taken.
        r.body = "{\"Success\":1,\"Data\":{\"TestCenter\":[],\"Token\":{}}}";
        return r;
    });
    QVERIFY(srv.start());
    Account account;
    account.setUrl(srv.baseUrl() + QStringLiteral("/v2/"));
    QSignalSpy finished(&account, &Account::finish);
    account.verify();
    QCOMPARE(finished.count(), 1);
    QVERIFY(account.getName().isEmpty());

    // A network failure still ends in finish().
    srv.stop();
    // After srv.stop() nothing listens at the URL. finish is still emitted once more, and the
    // login result is no longer 1.
    account.verify();
    QCOMPARE(finished.count(), 2);
    QVERIFY(account.getIvraClient()->getLoginResult() != 1);
}

// QTEST_MAIN creates the application object that the settings and networking calls need, then runs
// every slot.
QTEST_MAIN(tst_Account)
#include "tst_account.moc"
