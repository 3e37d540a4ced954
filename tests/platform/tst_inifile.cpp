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
    void unchangedLinesStayAsTheyStand_data();
    void unchangedLinesStayAsTheyStand();
    void lineEnds_data();
    void lineEnds();
    void sectionNamedGeneral_data();
    void sectionNamedGeneral();
    void readOncePerChange();
    void largeFilesRefused();
    void lockThatIsNoFile_data();
    void lockThatIsNoFile();

private:
    QTemporaryDir m_dir;
    int m_files = 0;
    QString freshPath() { return m_dir.filePath(QStringLiteral("f%1.ini").arg(++m_files)); }
    // Every key of an INI text as the settings class and as we read it (each from a file of its own).
    QVariantMap readByQt(const QByteArray &content);
    QVariantMap readByUs(const QByteArray &content);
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
    QTest::newRow("looks like a byte array") << QStringLiteral("@ByteArray(ab)");
    QTest::newRow("looks like a text with NULs") << QStringLiteral("@String(ab)");
    QTest::newRow("starts with @@") << QStringLiteral("@@ByteArray(ab)");
    QTest::newRow("only @") << QStringLiteral("@");
    QTest::newRow("NULs") << QString::fromLatin1("a\0\0" "1b\0", 6);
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
    QCOMPARE(mine.value(QStringLiteral("key")).userType(), int(QMetaType::QString));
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
    QCOMPARE(IniSettings(byUs).value(QStringLiteral("key")), QVariant(text));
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
    QTest::newRow("doubled @ before a byte array") << QByteArray("x=@@ByteArray(ab)")
                                                   << QVariant(QStringLiteral("@ByteArray(ab)"));
    QTest::newRow("tripled @") << QByteArray("x=@@@ByteArray(ab)") << QVariant(QStringLiteral("@@ByteArray(ab)"));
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
    QCOMPARE(readFile(path), QByteArray("[General]\nold=1\nfirstInstall=false\nServerSelectedTime=1765700000\n"));
}

// A rewrite touches only the lines of the keys set or removed; every other line (comments, spacing,
// a byte array with NULs, an encoded variant, the line ends, a byte-order mark) stays byte for byte.
void TestIniFile::unchangedLinesStayAsTheyStand_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QVariantMap>("set");
    QTest::addColumn<QStringList>("removed");
    QTest::addColumn<QByteArray>("after");
    const QVariantMap addr{{"SessionRestAddr", "https://r.invalid/"}};
    const QByteArray kept = "[General]\n; note\nAPIServer0=@ByteArray(\\0\\0)\nodd = spaced  value \n"
                            "v=@Variant(\\0\\0\\0\\x7f)\nx=\"q\"\n";
    QTest::newRow("new key after the others") << kept << addr << QStringList()
                                              << kept + "SessionRestAddr=https://r.invalid/\n";
    QTest::newRow("changed in place, CRLF") << QByteArray("[General]\r\na=1\r\nb=2\r\n") << QVariantMap{{"a", 3}}
                                            << QStringList() << QByteArray("[General]\r\na=3\r\nb=2\r\n");
    QTest::newRow("duplicate and removed key") << QByteArray("[General]\nk=1\ngone=x\nk=2\nz=0\n")
                                               << QVariantMap{{"k", 5}} << QStringList{"gone"}
                                               << QByteArray("[General]\nk=5\nz=0\n");
    QTest::newRow("new section, no final line end") << QByteArray("[General]\na=1") << QVariantMap{{"grp/b", 2}}
                                                    << QStringList() << QByteArray("[General]\na=1\n\n[grp]\nb=2\n");
    QTest::newRow("General before a section") << QByteArray("[grp]\nb=2\n") << QVariantMap{{"a", 1}} << QStringList()
                                              << QByteArray("[General]\na=1\n\n[grp]\nb=2\n");
    QTest::newRow("into an existing section") << QByteArray("[grp]\nb=2\n\n[other]\nc=3\n")
                                              << QVariantMap{{"grp/d", "x y"}} << QStringList()
                                              << QByteArray("[grp]\nb=2\nd=x y\n\n[other]\nc=3\n");
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF[General]\nname=\xE8\x80\x83\n") << QVariantMap{{"a", 1}}
                                     << QStringList() << QByteArray("\xEF\xBB\xBF[General]\nname=\xE8\x80\x83\na=1\n");
    QTest::newRow("empty file") << QByteArray() << QVariantMap{{"b", 2}, {"a", 1}} << QStringList()
                                << QByteArray("[General]\na=1\nb=2\n");
}

void TestIniFile::unchangedLinesStayAsTheyStand()
{
    QFETCH(QByteArray, before);
    QFETCH(QVariantMap, set);
    QFETCH(QStringList, removed);
    QFETCH(QByteArray, after);
    const QString path = freshPath();
    QVERIFY(writeFile(path, before));
    {
        IniSettings s(path);
        for (auto it = set.cbegin(); it != set.cend(); ++it)
            s.setValue(it.key(), it.value());
        for (const QString &key : removed)
            s.remove(key);
        s.sync();
        QCOMPARE(s.status(), QSettings::NoError);
    }
    QCOMPARE(readFile(path), after);
    // What the settings class reads from the result: the kept byte array whole, the new values.
    QSettings qt(path, QSettings::IniFormat);
    if (before.contains("APIServer0"))
        QCOMPARE(qt.value("APIServer0").toByteArray(), QByteArray("\0\0", 2));
    for (auto it = set.cbegin(); it != set.cend(); ++it)
        QCOMPARE(qt.value(it.key()).toString(), it.value().toString());
}

// CR LF, LF and a lone CR each end a line, as the settings class reads them, in any mix and with
// empty lines between. A rewrite keeps every key of the file; lines it adds end as the file's LF or
// CR LF lines do (LF when it has none), never in a lone CR taken over from the file.
void TestIniFile::lineEnds_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("eol");
    QTest::newRow("LF") << QByteArray("[General]\na=1\nb=@@ByteArray(x)\n[grp]\nc=3\n") << QByteArray("\n");
    QTest::newRow("CR LF") << QByteArray("[General]\r\na=1\r\nb=@@ByteArray(x)\r\n[grp]\r\nc=3\r\n")
                           << QByteArray("\r\n");
    QTest::newRow("CR") << QByteArray("[General]\ra=1\rb=@@ByteArray(x)\r[grp]\rc=3\r") << QByteArray("\n");
    QTest::newRow("CR, no final line end") << QByteArray("a=1\rb=@@ByteArray(x)\r[grp]\rc=3")
                                          << QByteArray("\n");
    QTest::newRow("mixed") << QByteArray("[General]\ra=1\r\nb=@@ByteArray(x)\n[grp]\rc=3\r")
                           << QByteArray("\r\n");
    QTest::newRow("LF CR") << QByteArray("a=1\n\rb=@@ByteArray(x)\n\r[grp]\n\rc=3\n\r") << QByteArray("\n");
    QTest::newRow("empty lines") << QByteArray("\r\r\n[General]\r\r;\ra=1\n\n\r\rb=@@ByteArray(x)\r[grp]\r\rc=3\r\r")
                                 << QByteArray("\r\n");
}

void TestIniFile::lineEnds()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, eol);
    const QVariantMap read{{"a", "1"}, {"b", "@ByteArray(x)"}, {"grp/c", "3"}};
    const QVariantMap written{{"a", "@@2"}, {"b", "@ByteArray(x)"}, {"grp/c", "3"}, {"n", "@ByteArray(y)"}, {"grp/d", "4"}};
    const QString path = freshPath();
    QVERIFY(writeFile(path, before));
    auto readBack = [&](const QVariantMap &expected) {
        IniSettings mine(path);
        QCOMPARE(mine.status(), QSettings::NoError);
        QCOMPARE(mine.allKeys(), expected.keys());
        QSettings qt(path, QSettings::IniFormat);
        QStringList qtKeys = qt.allKeys();
        qtKeys.sort();
        QCOMPARE(qtKeys, expected.keys());
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            QCOMPARE(mine.value(it.key()), it.value());
            QCOMPARE(qt.value(it.key()), it.value());
        }
    };
    readBack(read);
    if (QTest::currentTestFailed())
        return;

    {
        IniSettings s(path);
        for (const QString &key : {QStringLiteral("a"), QStringLiteral("n"), QStringLiteral("grp/d")})
            s.setValue(key, written.value(key));
        s.sync();
        QCOMPARE(s.status(), QSettings::NoError);
    }
    readBack(written);
    if (QTest::currentTestFailed())
        return;
    const QByteArray after = readFile(path);
    QVERIFY2(after.contains("a=@@@2"), after.constData());
    QVERIFY2(after.contains("n=@@ByteArray(y)" + eol), after.constData());
    QVERIFY2(after.contains("d=4" + eol), after.constData());
    // Lines not set stay as they stood, line ends included.
    for (const QByteArray &kept : {QByteArray("b=@@ByteArray(x)"), QByteArray("c=3")}) {
        const int at = before.indexOf(kept);
        const QByteArray withEnd = before.mid(at, kept.size() + (before.mid(at + kept.size(), 2) == "\r\n" ? 2 : 1));
        QVERIFY2(after.contains(withEnd), after.constData());
    }
}

QVariantMap TestIniFile::readByQt(const QByteArray &content)
{
    const QString path = freshPath();
    if (!writeFile(path, content))
        return {{"<unwritable>", path}};
    QSettings s(path, QSettings::IniFormat);
    QVariantMap keys;
    for (const QString &key : s.allKeys())
        keys.insert(key, s.value(key));
    return keys;
}

QVariantMap TestIniFile::readByUs(const QByteArray &content)
{
    const QString path = freshPath();
    if (!writeFile(path, content))
        return {{"<unwritable>", path}};
    IniSettings s(path);
    QVariantMap keys;
    for (const QString &key : s.allKeys())
        keys.insert(key, s.value(key));
    return keys;
}

// A section header "general" in any letter case is the General section, as the settings class
// reads it; "%general" in any letter case names the section spelled after the "%". Both read a
// hand-written file the same; a rewrite sets each key on its line, adds new keys under the
// section's own header (kept as the file spells it) and adds no other header; a section named
// "general" in any spelling, written into a new file, reads back under that name on both sides.
void TestIniFile::sectionNamedGeneral_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QString>("section"); // empty: the General section
    QTest::newRow("[general]") << QByteArray("general") << QString();
    QTest::newRow("[GEneral]") << QByteArray("GEneral") << QString();
    QTest::newRow("[General]") << QByteArray("General") << QString();
    QTest::newRow("[GENERAL]") << QByteArray("GENERAL") << QString();
    QTest::newRow("[ general ]") << QByteArray(" general ") << QString();
    QTest::newRow("[%General]") << QByteArray("%General") << QStringLiteral("General");
    QTest::newRow("[%general]") << QByteArray("%general") << QStringLiteral("general");
    QTest::newRow("[%GEneral]") << QByteArray("%GEneral") << QStringLiteral("GEneral");
    QTest::newRow("[ %GENERAL ]") << QByteArray(" %GENERAL ") << QStringLiteral("GENERAL");
    QTest::newRow("[Gen%65ral] (escaped)") << QByteArray("Gen%65ral") << QStringLiteral("General");
    QTest::newRow("[general2]") << QByteArray("general2") << QStringLiteral("general2");
}

void TestIniFile::sectionNamedGeneral()
{
    QFETCH(QByteArray, header);
    QFETCH(QString, section);
    const QString in = section.isEmpty() ? QString() : section + QLatin1Char('/');
    const QByteArray before = "top=0\n[" + header + "]\nk=1\n\n[grp]\nb=2\n";
    const QVariantMap read{{"top", "0"}, {in + "k", "1"}, {"grp/b", "2"}};
    QCOMPARE(readByQt(before), read);
    QCOMPARE(readByUs(before), read);

    const QString path = freshPath();
    QVERIFY(writeFile(path, before));
    {
        IniSettings s(path);
        s.setValue(in + "k", "2");
        s.setValue(in + "added", "3");
        s.setValue("new", "4");
        s.sync();
        QCOMPARE(s.status(), QSettings::NoError);
    }
    const QByteArray after = readFile(path);
    const QVariantMap written{{"top", "0"}, {in + "k", "2"}, {in + "added", "3"}, {"new", "4"}, {"grp/b", "2"}};
    QCOMPARE(readByQt(after), written);
    QCOMPARE(readByUs(after), written);
    auto headers = [](const QByteArray &text) {
        QByteArrayList lines;
        for (const QByteArray &line : text.split('\n'))
            if (line.trimmed().startsWith('['))
                lines << line;
        return lines;
    };
    QCOMPARE(headers(after), headers(before));

    const QVariantMap created{{"x", "1"}, {in + "y", "2"}};
    const QString fresh = freshPath();
    {
        IniSettings s(fresh);
        for (auto it = created.cbegin(); it != created.cend(); ++it)
            s.setValue(it.key(), it.value());
    }
    QCOMPARE(readByQt(readFile(fresh)), created);
    QCOMPARE(readByUs(readFile(fresh)), created);
}

// However many users open a file, it is read once until it changes; a change (also one of the same
// size right after the last) is seen at once.
void TestIniFile::readOncePerChange()
{
    const QString path = freshPath();
    QVERIFY(writeFile(path, "[General]\nAPIServer0=one\n"));
    QTest::qWait(150); // past the time a fresh change is not trusted to show in the stamp
    const int before = IniFile::fileReads();
    for (int i = 0; i < 16; ++i)
        QCOMPARE(IniSettings(path).value("APIServer0").toString(), QStringLiteral("one"));
    QCOMPARE(IniFile::fileReads() - before, 1);

    QVERIFY(writeFile(path, "[General]\nAPIServer0=two\n"));
    QCOMPARE(IniSettings(path).value("APIServer0").toString(), QStringLiteral("two"));
    {
        IniSettings s(path);
        s.setValue("APIServer0", "six");
    }
    QCOMPARE(IniSettings(path).value("APIServer0").toString(), QStringLiteral("six"));
}

// A file beyond 1 MiB is neither read nor rewritten (a rewrite would drop what could not be read);
// one of exactly 1 MiB is read.
void TestIniFile::largeFilesRefused()
{
    const QString path = freshPath();
    QByteArray big = "[General]\nAPIServer0=a\n;";
    big += QByteArray(int(IniFile::MaxFileBytes) - big.size(), 'x');
    QVERIFY(writeFile(path, big));
    QCOMPARE(IniSettings(path).value("APIServer0").toString(), QStringLiteral("a"));

    big += "y";
    QVERIFY(writeFile(path, big));
    QTest::ignoreMessage(QtWarningMsg, qPrintable(path + " is larger than 1048576 bytes and is not used"));
    IniSettings s(path);
    QVERIFY(s.allKeys().isEmpty());
    QCOMPARE(s.status(), QSettings::AccessError);
    s.setValue("SessionRestAddr", "https://r.invalid/");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("could not be written"));
    s.sync();
    QCOMPARE(s.status(), QSettings::AccessError);
    QCOMPARE(readFile(path), big);
}

// A lock file that is a FIFO (which the lock class would read and wait on for ever) or a folder:
// the file is not written, the caller hears of it, and nothing waits.
void TestIniFile::lockThatIsNoFile_data()
{
    QTest::addColumn<bool>("fifo");
    QTest::newRow("FIFO") << true;
    QTest::newRow("folder") << false;
}

void TestIniFile::lockThatIsNoFile()
{
    QFETCH(bool, fifo);
    const QString path = freshPath();
    const QString lock = path + QStringLiteral(".lock");
    QVERIFY(writeFile(path, "[General]\nkept=1\n"));
    if (fifo)
        QCOMPARE(::mkfifo(QFile::encodeName(lock).constData(), 0600), 0);
    else
        QVERIFY(QDir().mkdir(lock));
    IniSettings s(path);
    s.setValue("SessionMqttAddr", "mqtt.invalid");
    QTest::ignoreMessage(QtWarningMsg, qPrintable(lock + " is not a regular file: the lock cannot be taken and " + path
                                                  + " is not written"));
    s.sync();
    QCOMPARE(s.status(), QSettings::AccessError);
    QCOMPARE(readFile(path), QByteArray("[General]\nkept=1\n"));
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(lock).constData(), &st), 0);
    QVERIFY(fifo ? S_ISFIFO(st.st_mode) : S_ISDIR(st.st_mode));
}

QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
