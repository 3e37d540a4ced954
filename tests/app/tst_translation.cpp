// The English translation: the built "translate_en.qm" against its source file, the texts that matter
// most, and whether the English texts fit the fixed-size widgets they are shown in.
#include "confirmmesg.h"
#include "errormesg.h"
#include "globals.h"
#include "language.h"
#include "tempworkdir.h"
#include "ui_loginwindow.h"
#include "ui_mainapp.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTranslator>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

struct TsMessage {
    QString context;
    QString source;
    QString translation;
    QString type; // the translation's "type" attribute: empty when finished
};

QString qmPath()
{
    return qEnvironmentVariable("QUORVEX_BINARY_DIR") + QStringLiteral("/translate_en.qm");
}

QString tsPath()
{
    return qEnvironmentVariable("QUORVEX_SOURCE_DIR") + QStringLiteral("/resource/translate_en.ts");
}

// Reads every message of a Qt Linguist file; `error` is set when the file cannot be read or parsed.
QList<TsMessage> readTs(const QString &path, QString *error)
{
    QList<TsMessage> messages;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return messages;
    }
    QXmlStreamReader xml(&file);
    QString context;
    TsMessage current;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isEndElement() && xml.name() == QLatin1String("message")) {
            messages.append(current);
        } else if (xml.isStartElement()) {
            const QStringRef name = xml.name();
            if (name == QLatin1String("name")) {
                context = xml.readElementText();
            } else if (name == QLatin1String("message")) {
                current = TsMessage();
                current.context = context;
            } else if (name == QLatin1String("source")) {
                current.source = xml.readElementText();
            } else if (name == QLatin1String("translation")) {
                current.type = xml.attributes().value(QLatin1String("type")).toString();
                current.translation = xml.readElementText(QXmlStreamReader::IncludeChildElements);
            }
        }
    }
    if (xml.hasError())
        *error = xml.errorString();
    return messages;
}

// The installed translation of a text (not named tr: QObject::tr would hide it inside the test class).
QString en(const char *context, const char *source)
{
    return QCoreApplication::translate(context, source);
}

QString en(const QString &context, const QString &source)
{
    return en(context.toUtf8().constData(), source.toUtf8().constData());
}

QStringList placeholders(const QString &text)
{
    QStringList found;
    QRegularExpressionMatchIterator it = QRegularExpression(QStringLiteral("%L?\\d+")).globalMatch(text);
    while (it.hasNext())
        found.append(it.next().captured());
    found.sort();
    return found;
}

// Width the text needs on one line in the widget's (polished) font.
int lineWidth(const QWidget *widget, const QString &text)
{
    return widget->fontMetrics().horizontalAdvance(text);
}

// Every label, button and input hint of a form with a fixed geometry must show its whole text.
void checkFormFits(QWidget *form, QStringList *overflows)
{
    form->show();
    QCoreApplication::processEvents();
    const auto labels = form->findChildren<QLabel *>();
    for (QLabel *label : labels) {
        if (label->text().isEmpty() || !label->isVisibleTo(form))
            continue;
        const bool fits = label->wordWrap() ? label->heightForWidth(label->width()) <= label->height()
                                            : lineWidth(label, label->text()) <= label->contentsRect().width();
        if (!fits)
            overflows->append(label->objectName() + QStringLiteral(": ") + label->text());
    }
    const auto buttons = form->findChildren<QPushButton *>();
    for (QPushButton *button : buttons) {
        if (!button->text().isEmpty() && button->isVisibleTo(form)
            && lineWidth(button, button->text()) > button->width() - 8)
            overflows->append(button->objectName() + QStringLiteral(": ") + button->text());
    }
    const auto edits = form->findChildren<QLineEdit *>();
    for (QLineEdit *edit : edits) {
        // 8-pixel padding at either side plus the frame (the form's style sheet).
        if (!edit->placeholderText().isEmpty() && edit->isVisibleTo(form)
            && lineWidth(edit, edit->placeholderText()) > edit->width() - 18)
            overflows->append(edit->objectName() + QStringLiteral(": ") + edit->placeholderText());
    }
    form->hide();
}

} // namespace

class tst_Translation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void everyMessageIsTranslated();
    void keyTexts_data();
    void keyTexts();
    void formsFit();
    void errorLineFits_data();
    void errorLineFits();
    void messageBoxesFit_data();
    void messageBoxesFit();

private:
    QTranslator direct;
    TempWorkDir *workDir = nullptr;
};

void tst_Translation::initTestCase()
{
    QVERIFY2(QFile::exists(qmPath()), qPrintable(qmPath() + QStringLiteral(" was not built")));
    QVERIFY2(direct.load(qmPath()), qPrintable(qmPath()));
    QVERIFY(!direct.isEmpty());

    // As the program does it: language mode 1 loads "translate_en.qm" from the working directory.
    workDir = new TempWorkDir;
    QVERIFY(workDir->isValid());
    QVERIFY(QFile::copy(qmPath(), workDir->filePath(QStringLiteral("translate_en.qm"))));
    QVERIFY(workDir->write(QStringLiteral("IvraMonitor.ini"), "[General]\nfirstInstall=false\nlanguageMode=1\n"));
    loadLanguageMode();
    QCOMPARE(languageMode, 1);
    QVERIFY(translator);
    QCOMPARE(en("ConfirmMesg", "确认"), QStringLiteral("OK"));
}

void tst_Translation::cleanupTestCase()
{
    if (translator) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
        translator = nullptr;
    }
    delete workDir;
    workDir = nullptr;
}

// Every message of the source file is finished, non-empty, keeps the source's placeholders and line
// breaks, and the built file holds exactly that translation (a stale build would not).
void tst_Translation::everyMessageIsTranslated()
{
    QString error;
    const QList<TsMessage> messages = readTs(tsPath(), &error);
    QVERIFY2(error.isEmpty(), qPrintable(tsPath() + QStringLiteral(": ") + error));
    QVERIFY(!messages.isEmpty());

    QStringList faults;
    for (const TsMessage &m : messages) {
        const QString where = m.context + QStringLiteral(" \"") + m.source + QStringLiteral("\": ");
        if (!m.type.isEmpty())
            faults.append(where + m.type);
        if (m.translation.trimmed().isEmpty()) {
            faults.append(where + QStringLiteral("no translation"));
            continue;
        }
        if (placeholders(m.source) != placeholders(m.translation))
            faults.append(where + QStringLiteral("placeholders differ"));
        if (m.source.count(QLatin1Char('\n')) != m.translation.count(QLatin1Char('\n')))
            faults.append(where + QStringLiteral("line breaks differ"));
        const QString built = direct.translate(m.context.toUtf8().constData(), m.source.toUtf8().constData());
        if (built != m.translation)
            faults.append(where + QStringLiteral("built file has \"") + built + QLatin1Char('"'));
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

void tst_Translation::keyTexts_data()
{
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("english");

    auto row = [](const char *context, const char *source, const char *english) {
        QTest::addRow("%s %s", context, english)
            << QString::fromUtf8(context) << QString::fromUtf8(source) << QString::fromUtf8(english);
    };
    row("ConfirmMesg", "确认", "OK");
    row("ConfirmMesg", "取消", "Cancel");
    row("ErrorMesg", "确认", "OK");
    row("LoginWindow", "更新", "Update");
    row("BaseWindow", "请确认退出程序？", "Are you sure you want to exit the program?");
    row("LoginWindow", "在线录制", "Online Recording");
    row("LoginWindow", "离线录制", "Offline Recording");
    row("LoginWindow", "所有检测通过，请登录", "All checks passed, please sign in");
    // The product name stays as it is in every window title.
    row("LoginWindow", "Quorvex", "Quorvex");
    row("MainApp", "Quorvex", "Quorvex");
    row("BaseMsg", "Quorvex", "Quorvex");
    row("Startup", "Quorvex", "Quorvex");
    // Texts placed in front of a value keep their spacing.
    row("MainApp", "  容量：", "  Capacity: ");
    row("MainApp", "版本号:", "Version: ");
    // The view-angle names match the record page's English names.
    row("IvraRESTClient", "正前视角", "Front");
    row("IvraRESTClient", "中心视角", "Central");
    row("QObject", "租户名无效", "Invalid tenant name");
}

void tst_Translation::keyTexts()
{
    QFETCH(QString, context);
    QFETCH(QString, source);
    QFETCH(QString, english);
    QCOMPARE(en(context, source), english);
}

// The sign-in and main window forms in English: the texts of their fixed-size controls fit.
void tst_Translation::formsFit()
{
    QStringList overflows;
    QDialog login;
    Ui::LoginWindow loginUi;
    loginUi.setupUi(&login);
    QCOMPARE(loginUi.btnLogin->text(), QStringLiteral("Online Recording"));
    loginUi.lblInfo->setText(en("LoginWindow", "请等待联网验证账号"));
    loginUi.lblRev->setText(en("LoginWindow", "版本号:") + QStringLiteral("1.0.0.1234"));
    checkFormFits(&login, &overflows);
    loginUi.stackedWidget->setCurrentIndex(1);
    checkFormFits(&login, &overflows);

    QDialog main;
    Ui::MainApp mainUi;
    mainUi.setupUi(&main);
    mainUi.btnLogin->setText(en("MainApp", "登录"));
    mainUi.lblRecordInfo->setText(en("MainApp", "当前网速：") + QStringLiteral("99999KB/S"));
    mainUi.lblRevInfo->setText(en("MainApp", "版本号:") + QStringLiteral("1.0.0.1234"));
    checkFormFits(&main, &overflows);

    QVERIFY2(overflows.isEmpty(), qPrintable(overflows.join(QLatin1Char('\n'))));
}

// The sign-in window's red error line (one line of 295 pixels) holds every error shown in it.
void tst_Translation::errorLineFits_data()
{
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("source");
    const char *const login[] = {"无法打开直播端口，请检查1935是否被屏蔽", "网络访问异常，请确定可访问外网",
                                 "连接NTP服务器失败，请确认网络连接状态及系统时间是否正确", "获取更新失败！",
                                 "请输入完整账号信息"};
    for (const char *s : login)
        QTest::addRow("%s", s) << QStringLiteral("LoginWindow") << QString::fromUtf8(s);
    const char *const answers[] = {"网络错误: 请连接网络", "服务器发生错误，请重试或关闭程序后再试。", "考点编号无效",
                                   "考点密码不正确", "租户名无效"};
    for (const char *s : answers)
        QTest::addRow("%s", s) << QStringLiteral("QObject") << QString::fromUtf8(s);
}

void tst_Translation::errorLineFits()
{
    QFETCH(QString, context);
    QFETCH(QString, source);
    QDialog login;
    Ui::LoginWindow ui;
    ui.setupUi(&login);
    login.show();
    const QString text = en(context, source);
    QVERIFY(text != source);
    ui.lblErrorAcount->setText(text);
    QVERIFY2(lineWidth(ui.lblErrorAcount, text) <= ui.lblErrorAcount->width(), qPrintable(text));
}

// Message boxes: the wrapped text ends above the buttons, and the buttons and title hold their words.
void tst_Translation::messageBoxesFit_data()
{
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<int>("leftMargin");

    auto row = [](bool confirm, const char *context, const char *source, const QString &prefix = QString(),
                  int leftMargin = 0) {
        QTest::addRow("%s %s", context, source)
            << confirm << QString::fromUtf8(context) << QString::fromUtf8(source) << prefix << leftMargin;
    };
    row(true, "BaseWindow", "请确认退出程序？");
    row(true, "LoginWindow", "请确认要离线录制");
    row(true, "MainApp", "视频正在录制中，请确认是否要退出录制？");
    row(false, "BaseWindow", "视频正在录制中，请先停止录制，再退出系统！");
    row(false, "MainApp", "请登录后上传文件！");
    row(false, "MainApp", "硬盘空间不足,自动终止录制；\n请更换存储路径，再次开始！");
    row(false, "LoginWindow", "软件版本有更新，请更新后使用。");
    row(false, "WaitingItem", "没有可以播放此视频的程序！");
    row(false, "LoginWindow", "服务器发生错误，请重试或关闭程序后再试。", QString(), 60);
    // The unavailable server group is named in front of the text; the longest name is used.
    row(false, "LoginWindow", "当前不可用，请选择正确的服务器。\n如果您无法确认服务器，请选择默认服务器或联系客服人员。",
        en("LoginWindow", "中国大陆备用服务器组"), 60);
}

void tst_Translation::messageBoxesFit()
{
    QFETCH(bool, confirm);
    QFETCH(QString, context);
    QFETCH(QString, source);
    QFETCH(QString, prefix);
    QFETCH(int, leftMargin);

    const QString text = prefix + en(context, source);
    QScopedPointer<BaseMsg> box;
    QLabel *tip = nullptr;
    QList<QPushButton *> buttons;
    if (confirm) {
        auto *b = new ConfirmMesg(0);
        b->setContentText(text);
        tip = b->lblTipInfo;
        buttons = {b->btnConfirm, b->btnCancel};
        box.reset(b);
    } else {
        auto *b = new ErrorMesg(200);
        b->setContentText(text);
        // The update notice's title and button word, the widest an error box shows.
        b->lblTitle->setText(en("LoginWindow", "更新提示"));
        b->btnConfirm->setText(en("LoginWindow", "更新"));
        tip = b->lblTipInfo;
        buttons = {b->btnConfirm};
        box.reset(b);
    }
    tip->setContentsMargins(leftMargin, 0, 0, 0);
    box->show();
    QCoreApplication::processEvents();

    // Wrapped text starts at the top of the tip area and must end above the buttons' row.
    const int used = tip->heightForWidth(tip->width());
    QVERIFY2(used > 0 && used <= tip->height(), qPrintable(text));
    QVERIFY2(tip->y() + used <= buttons.first()->y(), qPrintable(text));
    for (QPushButton *button : buttons)
        QVERIFY2(lineWidth(button, button->text()) <= button->width() - 8, qPrintable(button->text()));
    QVERIFY2(lineWidth(box->lblTitle, box->lblTitle->text()) <= box->width() / 2, qPrintable(box->lblTitle->text()));
}

QTEST_MAIN(tst_Translation)
#include "tst_translation.moc"
