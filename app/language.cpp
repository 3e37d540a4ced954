/*
 * Picks the interface language at start-up and loads compiled translations. loadLanguageMode
 * settles languageMode from the INI file, taking the system locale only on a first install. It
 * then replaces any earlier translator with a fresh one, and installs it in mode 1 when the
 * English file loads. loadTranslationFile keeps each loaded byte buffer in a static list for the
 * process's whole life, because an installed translator reads its texts from those bytes.
 */
#include "language.h"

#include "globals.h"
#include "inifile.h"
#include "inivalue.h"
#include "regularfileqt.h"
#include "startup.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QList>
#include <QLocale>
#include <QTranslator>

namespace {

bool systemIsChinese()
{
    const QLocale::Language language = QLocale::system().language();
    if (language == QLocale::Chinese) {
        qDebug() << "chinese system";
        return true;
    }
    qDebug() << (language == QLocale::English ? "English system" : "other system");
    return false;
}

// The stored mode: missing or empty gives 0 and stores "0"; anything that is not a number gives 0 for
// this run and stays as it is in the file.
int readLanguageMode(IniSettings &settings)
{
    const QVariant stored = settings.value(QStringLiteral("languageMode"));
    if (!stored.isValid() || (stored.type() == QVariant::String && stored.toString().isEmpty())) {
        settings.setValue(QStringLiteral("languageMode"), QStringLiteral("0"));
        return 0;
    }
    bool ok = false;
    // A stored value that is not text (a list, say) leaves ok false and so counts as not a number.
    const int mode = stored.type() == QVariant::String ? stored.toString().toInt(&ok) : 0;
    if (!ok) {
        qDebug() << "languageMode is not a number, the Chinese texts are used:" << stored;
        return 0;
    }
    return mode;
}

} // namespace

bool loadTranslationFile(QTranslator *translator, const QString &fileName)
{
    // A translation of the program's texts is far below this.
    constexpr qint64 maxBytes = 32 * 1024 * 1024;
    static QList<QByteArray> kept; // what installed translators read from
    QByteArray data;
    QString why;
    if (RegularFile::read(fileName, maxBytes, data, nullptr, &why) != RegularFile::Result::Ok) {
        qDebug().noquote() << fileName << "not loaded:" << why;
        return false;
    }
    // When the same bytes load again, the last buffer is reused, so switching back and forth with
    // an unchanged file does not grow the list. Earlier buffers are never dropped, since a
    // translator may still read from them.
    if (kept.isEmpty() || kept.last() != data)
        kept.append(data);
    const QByteArray &stored = kept.last();
    return translator->load(reinterpret_cast<const uchar *>(stored.constData()), stored.size(),
                            QFileInfo(fileName).absolutePath());
}

void loadLanguageMode()
{
    const bool chinese = systemIsChinese();

    // Without a usable working directory the INI file is not touched and the Chinese texts are
    // used.
    if (workingDirectoryUsable()) {
        IniSettings settings(QStringLiteral("IvraMonitor.ini"));
        if (readIniBool(settings, QStringLiteral("firstInstall"), false)) {
            // On a first install the system locale decides: Chinese gives mode 0 and any other
            // language gives mode 1. The flag is then cleared, so this happens only once.
            settings.setValue(QStringLiteral("languageMode"), chinese ? QStringLiteral("0") : QStringLiteral("1"));
            settings.setValue(QStringLiteral("firstInstall"), false);
        }
        languageMode = readLanguageMode(settings);
    } else {
        languageMode = 0;
    }

    // The old translator is removed from the application before it is deleted, so a second call
    // does not leave a deleted translator installed.
    if (translator) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    // A translator object exists after this call even in mode 0, but it stays uninstalled.
    translator = new QTranslator;
    if (languageMode == 1) {
        if (loadTranslationFile(translator, QStringLiteral("translate_en.qm"))) {
            QCoreApplication::installTranslator(translator);
            qDebug() << "tranlate_en.qm load sucess";
        } else {
            qDebug() << "translate_en.qm could not be loaded, the texts stay Chinese";
        }
    }
    qDebug() << "=======QTranslator====";
}
