// The program's INI files: values as plain text (the settings class's variant encodings are never
// decoded), the same texts as the settings class reads and writes, regular files only, owner-only
// rewrites, and changes merged into the file as it is.
#include "inifile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

class TestIniFile : public QObject
{
    Q_OBJECT
private slots:
    void sameTextsAsTheSettingsClass_data();
    void sameTextsAsTheSettingsClass();
    void valuesAreReadAsPlainText_data();
    void valuesAreReadAsPlainText();
    void onlyRegularFiles_data();
    void onlyRegularFiles();
    void ownerOnlyRewrite();
    void changesMergeIntoTheFile();

private:
    QTemporaryDir m_dir;
    int m_files = 0;
    QString freshPath() { return m_dir.filePath(QStringLiteral("f%1.ini").arg(++m_files)); }
};

// Each text written by one side reads back the same on the other (a fresh file per direction, so
// the settings class's cache plays no part).
void TestIniFile::sameTextsAsTheSettingsClass_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("plain") << QStringLiteral("https://api.example.invalid/v2/");
    QTest::newRow("empty") << QString();
    QTest::newRow("comma and semicolon") << QStringLiteral("a, b;c=d");
    QTest::newRow("quotes and backslashes") << QStringLiteral("C:\\dir\\\"x\"");
    QTest::newRow("spaces around") << QStringLiteral("  padded  ");
    QTest::newRow("control characters") << QStringLiteral("line1\nline2\t\r");
    QTest::newRow("Chinese") << QStringLiteral("考点 第一 ½");
    QTest::newRow("hex digit after an escape") << QString::fromUtf8("中a1");
    QTest::newRow("starts with @") << QStringLiteral("@Variant(text)");
}

void TestIniFile::sameTextsAsTheSettingsClass()
{
    QFETCH(QString, text);
    const QString byQt = freshPath();
    {
        QSettings s(byQt, QSettings::IniFormat);
        s.setValue(QStringLiteral("key"), text);
        s.setValue(QStringLiteral("grp/inner"), text);
        s.setValue(QStringLiteral("list"), QStringList{text, QStringLiteral("z")});
        s.setValue(QStringLiteral("bytes"), text.toUtf8());
    }
    IniSettings mine(byQt);
    QCOMPARE(mine.value(QStringLiteral("key")).toString(), text);
    QCOMPARE(mine.value(QStringLiteral("grp/inner")).toString(), text);
    QCOMPARE(mine.value(QStringLiteral("list")).toStringList(), (QStringList{text, QStringLiteral("z")}));
    QCOMPARE(mine.value(QStringLiteral("bytes")).toByteArray(), text.toUtf8());
    QCOMPARE(mine.status(), QSettings::NoError);

    const QString byUs = freshPath();
    {
        IniSettings s(byUs);
        s.setValue(QStringLiteral("key"), text);
        s.setValue(QStringLiteral("grp/inner"), text);
        s.setValue(QStringLiteral("list"), QStringList{text, QStringLiteral("z")});
        s.setValue(QStringLiteral("bytes"), text.toUtf8());
    }
    QSettings qt(byUs, QSettings::IniFormat);
    QCOMPARE(qt.value(QStringLiteral("list")).toStringList(), (QStringList{text, QStringLiteral("z")}));
    QCOMPARE(qt.value(QStringLiteral("bytes")).toByteArray(), text.toUtf8());
    QCOMPARE(qt.value(QStringLiteral("key")).toString(), text);
    QCOMPARE(qt.value(QStringLiteral("grp/inner")).toString(), text);
    QCOMPARE(IniSettings(byUs).value(QStringLiteral("key")).toString(), text);
}

// Lines as they stand in a file, and the text each value reads as; the key after the damaged one is
// read as well.
void TestIniFile::valuesAreReadAsPlainText_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QVariant>("value");
    const QChar nul(0);
    // A string list of 0x7fffffff elements with nothing after the count.
    QTest::newRow("variant with a bad list length")
        << QByteArray("x=@Variant(\\0\\0\\0\\v\\0\\x7f\\xff\\xff\\xff)")
        << QVariant(QString(QStringLiteral("@Variant(") + nul + nul + nul + QChar(0x0b) + nul + QChar(0x7f)
                            + QChar(0xff) + QChar(0xff) + QChar(0xff) + QLatin1Char(')')));
    QTest::newRow("byte array") << QByteArray("x=@ByteArray(ab\\0c)") << QVariant(QByteArray("ab\0c", 4));
    QTest::newRow("invalid marker") << QByteArray("x=@Invalid()") << QVariant(QStringLiteral("@Invalid()"));
    QTest::newRow("doubled @") << QByteArray("x=@@home") << QVariant(QStringLiteral("@home"));
    QTest::newRow("list with an encoded variant")
        << QByteArray("x=@Variant(\\0\\0\\0\\t), @@b")
        << QVariant(QStringList{QString(QStringLiteral("@Variant(") + nul + nul + nul + QChar(9) + QLatin1Char(')')),
                                QStringLiteral("@b")});
    QTest::newRow("unquoted list") << QByteArray("x=a, b,c ") << QVariant(QStringList{"a", "b", "c"});
    QTest::newRow("quoted comma") << QByteArray("x=\"a, b\"") << QVariant(QStringLiteral("a, b"));
    QTest::newRow("quoted with a comment") << QByteArray("x=\"q;1\" ; note") << QVariant(QStringLiteral("q;1"));
    QTest::newRow("comment after a value") << QByteArray("x=1 ; note") << QVariant(QStringLiteral("1"));
    QTest::newRow("unterminated quote") << QByteArray("x=\"open") << QVariant(QStringLiteral("open"));
    QTest::newRow("escape at the end") << QByteArray("x=abc\\") << QVariant(QStringLiteral("abc"));
    QTest::newRow("wide hex escape") << QByteArray("x=\\x8003\\x70b9") << QVariant(QStringLiteral("考点"));
}

void TestIniFile::valuesAreReadAsPlainText()
{
    QFETCH(QByteArray, line);
    QFETCH(QVariant, value);
    const QString path = freshPath();
    QVERIFY(writeFile(path, "[General]\nbefore=1\n" + line + "\nafter=2\n"));
    IniSettings s(path);
    QCOMPARE(s.value(QStringLiteral("x")).userType(), value.userType());
    QCOMPARE(s.value(QStringLiteral("x")), value);
    QCOMPARE(s.value(QStringLiteral("before")).toString(), QStringLiteral("1"));
    QCOMPARE(s.value(QStringLiteral("after")).toString(), QStringLiteral("2"));
}

// A FIFO would block the reader until someone writes into it; a folder cannot be read. Neither is
// opened: nothing is read, nothing can be written, and the path is left as it was.
void TestIniFile::onlyRegularFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO") << QStringLiteral("fifo");
    QTest::newRow("folder") << QStringLiteral("folder");
    QTest::newRow("link to a FIFO") << QStringLiteral("link");
}

void TestIniFile::onlyRegularFiles()
{
    QFETCH(QString, kind);
    const QString path = freshPath();
    const QString target = path + QStringLiteral(".target");
    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(path));
    } else if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else {
        QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
        QVERIFY(QFile::link(target, path));
    }

    IniSettings s(path);
    QVERIFY(s.allKeys().isEmpty());
    QCOMPARE(s.status(), QSettings::AccessError);
    s.setValue(QStringLiteral("SessionRestAddr"), QStringLiteral("https://x.invalid/"));
    s.sync();
    QCOMPARE(s.status(), QSettings::AccessError);

    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    QVERIFY(kind == QLatin1String("folder") ? S_ISDIR(st.st_mode) : S_ISFIFO(st.st_mode));
    QVERIFY(!QFile::exists(path + QStringLiteral(".lock")));
}

// A file that holds secrets is readable by its owner only once rewritten, also when it was
// world-readable before; other files keep their permissions.
void TestIniFile::ownerOnlyRewrite()
{
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const QFileDevice::Permissions everyone = ownerOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    const QString secret = freshPath();
    const QString plain = freshPath();
    for (const QString &path : {secret, plain}) {
        QVERIFY(writeFile(path, "[General]\nkept=1\n"));
        QVERIFY(QFile::setPermissions(path, everyone));
    }
    {
        IniSettings s(secret);
        s.setOwnerOnly(true);
        s.setValue(QStringLiteral("SessionMqttAddr"), QStringLiteral("mqtt.invalid"));
    }
    {
        IniSettings s(plain);
        s.setValue(QStringLiteral("SessionMqttAddr"), QStringLiteral("mqtt.invalid"));
    }
    QCOMPARE(QFile::permissions(secret) & (everyone | QFileDevice::WriteGroup | QFileDevice::WriteOther), ownerOnly);
    QCOMPARE(QFile::permissions(plain) & everyone, everyone);
    QCOMPARE(IniSettings(secret).value(QStringLiteral("kept")).toString(), QStringLiteral("1"));

    const QString created = freshPath();
    {
        IniSettings s(created);
        s.setOwnerOnly(true);
        s.setValue(QStringLiteral("a"), 1);
    }
    QCOMPARE(QFile::permissions(created) & (everyone | QFileDevice::WriteGroup | QFileDevice::WriteOther), ownerOnly);
}

// Two users of one file: each one's changes reach the file without undoing the other's; a removed
// key goes; types written read back as text.
void TestIniFile::changesMergeIntoTheFile()
{
    const QString path = freshPath();
    QVERIFY(writeFile(path, "[General]\nold=1\ngone=2\n"));
    IniSettings first(path);
    IniSettings second(path);
    first.setValue(QStringLiteral("firstInstall"), false);
    first.remove(QStringLiteral("gone"));
    first.sync();
    QCOMPARE(first.status(), QSettings::NoError);
    second.setValue(QStringLiteral("ServerSelectedTime"), qint64(1765700000));
    second.sync();
    QCOMPARE(second.value(QStringLiteral("firstInstall")).toString(), QStringLiteral("false"));
    QVERIFY(!second.contains(QStringLiteral("gone")));
    QCOMPARE(readFile(path), QByteArray("[General]\nServerSelectedTime=1765700000\nfirstInstall=false\nold=1\n"));
}

QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
