// The language choice: first install from the system locale, the stored mode, and whether the English
// translator ends up installed.
#include "childprocess.h"
#include "globals.h"
#include "language.h"
#include "tempworkdir.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTranslator>
#include <QtTest>

// The case runs in a child process, so the locale variables apply from its start. Its languageMode
// and translator globals also never mix with the parent's. It prints one RESULT line that the
// parent parses.
QUORVEX_CHILD_CASE(chooseLanguage)
{
    loadLanguageMode();
    // The probe text only changes if a loaded translation file holds it. The parent supplies that
    // file by copying LANGPROBE_QM in as "translate_en.qm".
    const bool translated = QCoreApplication::translate("LanguageProbe", "探针") == QLatin1String("probe");
    std::printf("RESULT mode=%d translator=%d translated=%d\n", languageMode, translator != nullptr, translated);
    return 0;
}

class TestLanguage : public QObject
{
    Q_OBJECT

private slots:
    void choose_data();
    void choose();
    void firstInstallIsUsedOnce();
};

namespace {

// kMissing marks a key that is absent. iniWith leaves such a key out of the file, and iniValue
// returns kMissing for a key that the file lacks.
const char kMissing[] = "<missing>";

QByteArray iniWith(const QString &firstInstall, const QString &mode)
{
    // Every generated "IvraMonitor.ini" has EnableLOG=false, whatever the row sets.
    QByteArray ini = "[General]\nEnableLOG=false\n";
    if (firstInstall != QLatin1String(kMissing))
        ini += "firstInstall=" + firstInstall.toUtf8() + '\n';
    if (mode != QLatin1String(kMissing))
        ini += "languageMode=" + mode.toUtf8() + '\n';
    return ini;
}

ChildResult runChoice(const QString &workDir, const QString &locale)
{
    // The child gets the row's locale through both LANG and LC_ALL.
    return runChildCase(QStringLiteral("chooseLanguage"), workDir,
                        {QStringLiteral("LANG=") + locale, QStringLiteral("LC_ALL=") + locale,
                         QStringLiteral("LC_MESSAGES"), QStringLiteral("LANGUAGE")});
}

QString iniValue(const QString &workDir, const QString &key)
{
    QSettings settings(workDir + QStringLiteral("/IvraMonitor.ini"), QSettings::IniFormat);
    const QVariant value = settings.value(key);
    if (!value.isValid())
        return QString::fromLatin1(kMissing);
    // A value such as "1, 2" is read by QSettings as a string list. Joining it with ", " lets the
    // row compare against the text it wrote.
    return value.type() == QVariant::StringList ? value.toStringList().join(QLatin1String(", ")) : value.toString();
}

} // namespace

// Each row gives the stored firstInstall and languageMode, the system locale and whether the
// translation file exists. It then gives the mode expected, the languageMode stored afterwards and
// whether the probe got translated.
void TestLanguage::choose_data()
{
    QTest::addColumn<QString>("firstInstall");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("qmPresent");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("storedAfter");
    QTest::addColumn<bool>("translated");

    const QString missing = QString::fromLatin1(kMissing);
    const QString zh = QStringLiteral("zh_CN.UTF-8");
    const QString en = QStringLiteral("en_US.UTF-8");
    const QString de = QStringLiteral("de_DE.UTF-8");
    // On a first install, a Chinese locale gives mode 0 and any other locale gives mode 1. "TRUE"
    // also counts, and the stored mode is overwritten with the chosen one.
    QTest::newRow("first install, Chinese system") << "true" << zh << "1" << true << 0 << "0" << false;
    QTest::newRow("first install, English system") << "true" << en << "0" << true << 1 << "1" << true;
    QTest::newRow("first install, other system") << "TRUE" << de << missing << true << 1 << "1" << true;
    // When the key is absent or empty, mode 0 applies and "0" is written back.
    QTest::newRow("mode missing") << missing << en << missing << true << 0 << "0" << false;
    QTest::newRow("mode empty") << "false" << en << "" << true << 0 << "0" << false;
    QTest::newRow("mode 1") << "false" << zh << "1" << true << 1 << "1" << true;
    // Mode 1 without the .qm file keeps mode 1, but nothing gets translated.
    QTest::newRow("mode 1 without qm") << "false" << en << "1" << false << 1 << "1" << false;
    QTest::newRow("mode 2") << "false" << en << "2" << true << 2 << "2" << false;
    // A stored value that is not a number, or that is a list, gives mode 0, but the file keeps
    // what it had.
    QTest::newRow("mode abc kept") << "false" << en << "abc" << true << 0 << "abc" << false;
    QTest::newRow("mode is a list") << "false" << en << "1, 2" << true << 0 << "1, 2" << false;
    // A firstInstall list is not taken as "true", so the stored mode 0 holds even on an English
    // system.
    QTest::newRow("firstInstall is a list") << "true, true" << en << "0" << true << 0 << "0" << false;
}

void TestLanguage::choose()
{
    QFETCH(QString, firstInstall);
    QFETCH(QString, locale);
    QFETCH(QString, stored);
    QFETCH(bool, qmPresent);
    QFETCH(int, mode);
    QFETCH(QString, storedAfter);
    QFETCH(bool, translated);

    TempWorkDir dir;
    // The generated file is written before the optional .qm copy. Both must be in place before the
    // child starts.
    QVERIFY(dir.write(QStringLiteral("IvraMonitor.ini"), iniWith(firstInstall, stored)));
    if (qmPresent)
        QVERIFY(QFile::copy(QStringLiteral(LANGPROBE_QM), dir.filePath(QStringLiteral("translate_en.qm"))));

    const ChildResult r = runChoice(dir.path(), locale);
    QCOMPARE(r.exitCode, 0);
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("RESULT mode=(-?\\d+) translator=(\\d) translated=(\\d)")).match(QString::fromUtf8(r.out));
    QVERIFY2(m.hasMatch(), r.out.constData());
    QCOMPARE(m.captured(1).toInt(), mode);
    QCOMPARE(m.captured(2), QStringLiteral("1")); // the translator object exists in every mode
    QCOMPARE(m.captured(3) == QLatin1String("1"), translated);
    QCOMPARE(iniValue(dir.path(), QStringLiteral("languageMode")), storedAfter);
    // Once a first install has been handled, firstInstall is rewritten to "false". The locale is
    // then read only once.
    if (firstInstall.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        QCOMPARE(iniValue(dir.path(), QStringLiteral("firstInstall")), QStringLiteral("false"));
    if (translated)
        QVERIFY(r.err.contains("tranlate_en.qm load sucess"));
}

void TestLanguage::firstInstallIsUsedOnce()
{
    TempWorkDir dir;
    QVERIFY(dir.write(QStringLiteral("IvraMonitor.ini"), iniWith(QStringLiteral("true"), QString::fromLatin1(kMissing))));
    QVERIFY(QFile::copy(QStringLiteral(LANGPROBE_QM), dir.filePath(QStringLiteral("translate_en.qm"))));

    // The first run turns firstInstall off and stores mode 1. The second run, with a Chinese
    // locale, keeps that stored mode.
    QVERIFY(runChoice(dir.path(), QStringLiteral("en_US.UTF-8")).out.contains("RESULT mode=1 "));
    // A later change of the system language no longer matters.
    QVERIFY(runChoice(dir.path(), QStringLiteral("zh_CN.UTF-8")).out.contains("RESULT mode=1 "));
    QCOMPARE(iniValue(dir.path(), QStringLiteral("languageMode")), QStringLiteral("1"));
}

QUORVEX_TEST_MAIN(TestLanguage)
#include "tst_language.moc"
