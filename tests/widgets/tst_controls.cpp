// Shared controls: tool-tip wrapping, placeholders, the project pop-up and the eliding label/button.

#include "autoanswer.h"
#include "childprocess.h"
#include "combobox.h"
#include "comboboxproject.h"
#include "confirmmesg.h"
#include "pushbutton.h"
#include "extendbutton.h"
#include "extendlabel.h"
#include "resource_init.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QtTest>

namespace {

// Pixel width a tool-tip line may reach; the checks below expect each broken line to exceed it
// only because of its last character.
constexpr int kLineLimit = 399;

// Grows `unit` repeated until the text is at least `minWidth` pixels wide in `fm`.
QString textOfWidth(const QFontMetrics &fm, const QString &unit, int minWidth)
{
    // The loop adds whole units, so the result can overshoot `minWidth` by up to one unit. For
    // example, a 30 px unit with minWidth 1000 stops after 34 units, at 1020 px, because 33 units
    // give only 990.
    QString text;
    while (fm.horizontalAdvance(text) < minWidth)
        text += unit;
    return text;
}

QList<QRadioButton *> radios(QWidget *dialog)
{
    // Returns the dialog's descendant radio buttons in Qt's search order. The popup tests index
    // into this list by item number and compare its texts with the item names, so they depend on
    // that order matching the item order.
    return dialog->findChildren<QRadioButton *>();
}

} // namespace

// QtTest runs these private slots in declaration order, and each `_data` slot supplies the rows
// for the slot of the same name.
class TestControls : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void toolTipWrapping_data();
    void toolTipWrapping();
    void addAndClear();

    void placeholder_data();
    void placeholder();
    void placeholderGeometryAndHint();
    void placeholderOpensPopup();

    void projectPopup_data();
    void projectPopup();
    void projectPopupEmpty();

    void extendLabel_data();
    void extendLabel();
    void extendButton();
    void extendButtonStateColour();
};

void TestControls::initTestCase()
{
    // initTestCase runs once before the first test function, so this call happens before any
    // widget below is built.
    initQuorvexResources();
}

void TestControls::toolTipWrapping_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("lines");

    const QFontMetrics fm{QFont()}; // a new item's font is the application's default font
    QTest::newRow("empty") << QString() << 1;
    QTest::newRow("short") << QStringLiteral("期末考试") << 1;
    // Two broken lines each take just over 399 px, about 800 px together, and the rest of the
    // roughly 1000 px text fits a third line under the limit.
    QTest::newRow("latin-1000px") << textOfWidth(fm, QStringLiteral("Wi1 "), 1000) << 3;
    QTest::newRow("chinese-1000px") << textOfWidth(fm, QStringLiteral("全国考试"), 1000) << 3;

    // The last character is the one that takes the line past the limit: the tool tip ends with an
    // empty line.
    QString crossing;
    // The loop stops at the first length whose width exceeds the limit, so the final "m" is the
    // crossing character. Splitting on '\n' then gives two parts, the second empty, which also
    // passes the final width check.
    while (fm.horizontalAdvance(crossing) <= kLineLimit)
        crossing += QStringLiteral("m");
    QTest::newRow("last-char-crosses") << crossing << 2;

    // Starts with one "m" and adds another only while it still fits, so the width stays at or
    // under the limit and the text stays on one line. Starting non-empty keeps this row distinct
    // from "empty".
    QString under = QStringLiteral("m");
    while (fm.horizontalAdvance(under + QStringLiteral("m")) <= kLineLimit)
        under += QStringLiteral("m");
    QTest::newRow("just-fits") << under << 1;
}

void TestControls::toolTipWrapping()
{
    QFETCH(QString, text);
    QFETCH(int, lines);

    QWidget host;
    // Declared after `host`, so it is destroyed first and detaches from its parent before `host`
    // is destroyed.
    ComboBoxExtend combo(&host);
    combo.addItem(text);
    // `itemModel` is the combo's own model (asserted in addAndClear), so row 0 is the item just
    // added.
    QStandardItem *item = combo.itemModel->item(0);
    QVERIFY(item);
    QCOMPARE(item->text(), text);

    const QString tip = item->toolTip();
    // An empty text splits into one empty part, which is why the "empty" row expects one line.
    const QStringList parts = tip.split(QLatin1Char('\n'));
    QCOMPARE(parts.size(), lines);
    // Joining the parts with nothing must give back the text, so the tool tip is the text with
    // only newlines inserted.
    QCOMPARE(parts.join(QString()), text);

    const QFontMetrics fm(item->font());
    // Checks every part except the last: it must be over the limit and fit once its last character
    // is removed.
    for (int i = 0; i + 1 < parts.size(); ++i) {
        // Each broken line ends with the character that crossed the limit.
        QVERIFY2(fm.horizontalAdvance(parts[i]) > kLineLimit, qPrintable(parts[i]));
        QVERIFY2(fm.horizontalAdvance(parts[i].left(parts[i].size() - 1)) <= kLineLimit, qPrintable(parts[i]));
    }
    QVERIFY(fm.horizontalAdvance(parts.last()) <= kLineLimit);
}

void TestControls::addAndClear()
{
    QWidget host;
    ComboBoxExtend combo(&host);
    // The combo shows `itemModel` directly, and its list view elides long entries on the right.
    QCOMPARE(combo.model(), static_cast<QAbstractItemModel *>(combo.itemModel));
    QCOMPARE(combo.view()->textElideMode(), Qt::ElideRight);

    const QStringList texts = {QStringLiteral("一"), QStringLiteral("二"), QStringLiteral("三")};
    for (const QString &t : texts)
        combo.addItem(t);
    // `list` keeps the texts in the order they were added.
    QCOMPARE(combo.list, texts);
    QCOMPARE(combo.count(), 3);
    QCOMPARE(combo.itemText(2), QStringLiteral("三"));

    // After clear, `list`, the model and the count are all empty and nothing is selected. The
    // later addItem shows that `list` starts over rather than keeping old entries.
    combo.clear();
    QVERIFY(combo.list.isEmpty());
    QCOMPARE(combo.count(), 0);
    QCOMPARE(combo.itemModel->rowCount(), 0);
    QCOMPARE(combo.currentIndex(), -1);

    combo.addItem(QStringLiteral("四"));
    QCOMPARE(combo.list, QStringList{QStringLiteral("四")});
    QCOMPARE(combo.count(), 1);
}

void TestControls::placeholder_data()
{
    // Each op is "name:arg", optionally followed by ":plain", and is parsed in placeholder().
    QTest::addColumn<QStringList>("ops");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("index");

    // setIndex(0) followed by setIndex(-1) brings the placeholder back, visible and enabled.
    QTest::newRow("setIndex(-1)") << QStringList{"setIndex:0", "setIndex:-1"} << true << true << -1;
    QTest::newRow("setIndex(0)") << QStringList{"setIndex:0"} << false << false << 0;
    QTest::newRow("setIndex(2)") << QStringList{"setIndex:2"} << false << false << 2;
    // Emitting `activated` directly hides the placeholder but leaves the selection at -1, since no
    // real pick took place.
    QTest::newRow("activated(0)") << QStringList{"activated:0"} << false << true << -1;
    QTest::newRow("activated(2)") << QStringList{"activated:2"} << false << true << -1;
    QTest::newRow("activated(-1)") << QStringList{"setIndex:1", "activated:-1"} << true << false << 1;
    QTest::newRow("shown-again") << QStringList{"setIndex:1", "setIndex:-1:plain", "show"} << true << true << -1;
}

void TestControls::placeholder()
{
    QFETCH(QStringList, ops);
    QFETCH(bool, visible);
    QFETCH(bool, enabled);
    QFETCH(int, index);

    QWidget host;
    // Heap-allocated with `host` as parent, so `host` deletes it when the test ends.
    auto *combo = new ComboBox(&host);
    for (const char *t : {"甲", "乙", "丙"})
        combo->addItem(QString::fromUtf8(t));
    combo->setIndex(-1); // as the pages fill their lists: no selection
    host.show();
    // `host` must be shown first, because isVisible is true only when every ancestor is shown.
    QVERIFY(combo->lblPlaceHolder->isVisible());

    for (const QString &op : ops) {
        // For "setIndex:-1:plain" this gives three parts. p.value(2) returns an empty string when
        // there is no third part, so two-part ops take the plain setIndex branch.
        const QStringList p = op.split(QLatin1Char(':'));
        // QComboBox::setCurrentIndex changes the index without going through setIndex.
        if (p[0] == QLatin1String("setIndex") && p.value(2) == QLatin1String("plain"))
            combo->setCurrentIndex(p[1].toInt()); // as a page does it before showing the placeholder again
        else if (p[0] == QLatin1String("setIndex"))
            combo->setIndex(p[1].toInt());
        else if (p[0] == QLatin1String("activated"))
            emit combo->activated(p[1].toInt());
        else if (p[0] == QLatin1String("show"))
            combo->setPlaceHolderVisible();
    }

    QCOMPARE(combo->lblPlaceHolder->isVisible(), visible);
    QCOMPARE(combo->lblPlaceHolder->isEnabled(), enabled);
    QCOMPARE(combo->currentIndex(), index);
}

void TestControls::placeholderGeometryAndHint()
{
    QWidget host;
    host.resize(400, 300);
    auto *combo = new ComboBox(&host);
    // Both labels are children of `host`, not of the combo, so their geometry is given in `host`
    // coordinates.
    QCOMPARE(combo->lblPlaceHolder->parentWidget(), &host);
    QCOMPARE(combo->lblTips->parentWidget(), &host);
    QCOMPARE(combo->focusPolicy(), Qt::NoFocus);
    host.show();
    QVERIFY(combo->lblTips->isHidden());

    // The test calls synGeometry after each setGeometry before reading the labels.
    combo->setGeometry(10, 20, 200, 30);
    combo->synGeometry();
    // For the combo at (10,20,200,30), the placeholder is at x+10, y+5, width-32, height-10,
    // giving (20,25,168,20). The tips label sits below the combo at y+height with width-28, giving
    // (20,50,172,20).
    QCOMPARE(combo->lblPlaceHolder->geometry(), QRect(20, 25, 168, 20));
    QCOMPARE(combo->lblTips->geometry(), QRect(20, 50, 172, 20));

    combo->setGeometry(50, 60, 150, 40);
    combo->synGeometry();
    // Same rule for (50,60,150,40): 150-32=118 and 40-10=30 for the placeholder; y 60+40=100 and
    // width 150-28=122 for the tips label.
    QCOMPARE(combo->lblPlaceHolder->geometry(), QRect(60, 65, 118, 30));
    QCOMPARE(combo->lblTips->geometry(), QRect(60, 100, 122, 30));

    // One call sets the same text on both the placeholder and the tips label.
    combo->setPlaceHolderText(QStringLiteral("请选择考场"));
    QCOMPARE(combo->lblPlaceHolder->text(), QStringLiteral("请选择考场"));
    QCOMPARE(combo->lblTips->text(), QStringLiteral("请选择考场"));
    QCOMPARE(combo->lblTips->styleSheet(), QStringLiteral("font:12px;color:red;background-color:transparent;"));
    QVERIFY(combo->lblTips->wordWrap());
    combo->setTipVisible(true);
    QVERIFY(combo->lblTips->isVisible());
    combo->setTipVisible(false);
    QVERIFY(combo->lblTips->isHidden());

    // Placeholder and hint go with their combo.
    QPointer<QPushButton> placeholder = combo->lblPlaceHolder.data();
    // QPointer turns null when its object is destroyed. The two checks below show that deleting
    // the combo also deletes both labels, even though their parent is `host`.
    QPointer<QLabel> tips = combo->lblTips.data();
    delete combo;
    QVERIFY(placeholder.isNull());
    QVERIFY(tips.isNull());
}

void TestControls::placeholderOpensPopup()
{
    QWidget host;
    host.resize(400, 300);
    auto *plain = new ComboBox(&host);
    auto *project = new ComboBoxProject(&host);
    plain->addItem(QStringLiteral("甲"));
    project->addItem(QStringLiteral("期中考试"));
    host.show();

    QTest::mouseClick(plain->lblPlaceHolder, Qt::LeftButton);
    // For a plain ComboBox, a click on the placeholder opens its ordinary list view.
    QVERIFY(plain->view()->isVisible());
    // The popup is closed before the next click so that the open popup does not take that click.
    plain->hidePopup();

    AutoAnswer answer;
    answer.reject();
    QTest::mouseClick(project->lblPlaceHolder, Qt::LeftButton);
    // For the project combo, the same click opens exactly one ConfirmMesg instead of a list.
    QCOMPARE(answer.answered(), 1);
    QCOMPARE(answer.seenClasses(), QStringList{QStringLiteral("ConfirmMesg")});
}

void TestControls::projectPopup_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("choose"); // radio button to click, -1 for none
    QTest::addColumn<QString>("answer");
    // Named `signals_` because `signals` is a Qt keyword macro.
    QTest::addColumn<QList<int>>("signals_");
    QTest::addColumn<int>("index");

    // Confirming the current item again still emits -1 and then 1, so the combo passes through "no
    // selection" before taking the chosen index.
    QTest::newRow("reselect-current") << 1 << 1 << "confirm" << QList<int>{-1, 1} << 1;
    QTest::newRow("reselect-without-click") << 2 << -1 << "confirm" << QList<int>{-1, 2} << 2;
    QTest::newRow("choose-other") << 0 << 2 << "confirm" << QList<int>{-1, 2} << 2;
    QTest::newRow("from-none") << -1 << 0 << "confirm" << QList<int>{0} << 0;
    // Confirming with no radio checked emits nothing and leaves the selection at -1.
    QTest::newRow("none-checked") << -1 << -1 << "confirm" << QList<int>{} << -1;
    QTest::newRow("cancel") << 1 << 2 << "cancel" << QList<int>{} << 1;
    QTest::newRow("close-button") << 0 << 2 << "close" << QList<int>{} << 0;
}

void TestControls::projectPopup()
{
    QFETCH(int, start);
    QFETCH(int, choose);
    QFETCH(QString, answer);
    QFETCH(QList<int>, signals_);
    QFETCH(int, index);

    QWidget host;
    host.resize(400, 300);
    auto *combo = new ComboBoxProject(&host);
    const QStringList names = {QStringLiteral("期中考试"), QStringLiteral("期末考试"), QStringLiteral("补考")};
    for (const QString &n : names)
        combo->addItem(n);
    combo->setIndex(start);
    host.show();
    // The placeholder is visible only when the start index is negative.
    QCOMPARE(combo->lblPlaceHolder->isVisible(), start < 0);

    QStringList radioTexts;
    QList<bool> radioChecked;
    QString title;
    bool buttonsReachable = false;
    AutoAnswer auto_;
    // The callback runs while the dialog is up, inside showPopup. Its results are read after
    // showPopup returns.
    auto_.next([&](QWidget *dialog) {
        auto *box = qobject_cast<ConfirmMesg *>(dialog);
        // A failing QVERIFY returns only from this lambda. The checks after showPopup then catch
        // the missing values.
        QVERIFY(box);
        title = box->lblTitle->text();
        for (QRadioButton *r : radios(dialog)) {
            radioTexts << r->text();
            radioChecked << r->isChecked();
        }
        // Compares the widget found at each button's centre with the button, which shows nothing
        // covers it and a click there reaches it.
        buttonsReachable = box->childAt(box->btnConfirm->geometry().center()) == box->btnConfirm
            && box->childAt(box->btnCancel->geometry().center()) == box->btnCancel;
        if (choose >= 0)
            QTest::mouseClick(radios(dialog).at(choose), Qt::LeftButton);
        if (answer == QLatin1String("confirm"))
            QTest::mouseClick(box->btnConfirm, Qt::LeftButton);
        else if (answer == QLatin1String("cancel"))
            QTest::mouseClick(box->btnCancel, Qt::LeftButton);
        else
            QTest::mouseClick(box->btnCloseWin, Qt::LeftButton);
    });

    // The spy is created after setIndex(start), so it records only changes made through the popup.
    QSignalSpy changed(combo, QOverload<int>::of(&QComboBox::currentIndexChanged));
    combo->showPopup();

    QCOMPARE(auto_.answered(), 1);
    QCOMPARE(title, QStringLiteral(" 考试名称"));
    QCOMPARE(radioTexts, names);
    for (int i = 0; i < radioChecked.size(); ++i)
        QCOMPARE(radioChecked[i], i == start);
    QVERIFY(buttonsReachable);
    QVERIFY(auto_.seenTexts().contains(QStringLiteral("请选择考试名称")));

    QList<int> seen;
    for (const QList<QVariant> &args : changed)
        seen << args.first().toInt();
    QCOMPARE(seen, signals_);
    QCOMPARE(combo->currentIndex(), index);
    QCOMPARE(combo->lblPlaceHolder->isVisible(), index < 0);
}

void TestControls::projectPopupEmpty()
{
    QWidget host;
    auto *combo = new ComboBoxProject(&host);
    combo->setIndex(-1);
    host.show();

    // Starts at -1 so that a callback that never ran fails the comparison with 0.
    int radioCount = -1;
    QRect tipRect;
    bool tipVisible = false;
    bool tipOnTop = false;
    AutoAnswer auto_;
    auto_.next([&](QWidget *dialog) {
        auto *box = qobject_cast<ConfirmMesg *>(dialog);
        QVERIFY(box);
        radioCount = radios(dialog).size();
        tipRect = box->lblTipInfo->geometry();
        tipVisible = box->lblTipInfo->isVisible();
        tipOnTop = box->childAt(tipRect.center()) == box->lblTipInfo;
        QTest::mouseClick(box->btnConfirm, Qt::LeftButton);
    });

    QSignalSpy changed(combo, QOverload<int>::of(&QComboBox::currentIndexChanged));
    combo->showPopup();

    QCOMPARE(auto_.answered(), 1);
    QVERIFY(auto_.seenTexts().contains(QStringLiteral("当前无考试项目")));
    QCOMPARE(radioCount, 0);
    // With no items, the tip label is expected at (50,100,300,50), visible and uncovered.
    QCOMPARE(tipRect, QRect(50, 100, 300, 50));
    QVERIFY(tipVisible);
    QVERIFY(tipOnTop);
    // Confirming an empty list emits no change and keeps the placeholder.
    QCOMPARE(changed.count(), 0);
    QCOMPARE(combo->currentIndex(), -1);
    QVERIFY(combo->lblPlaceHolder->isVisible());
}

void TestControls::extendLabel_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("elided");

    QTest::newRow("path-fits") << QStringLiteral("/tmp/a/b") << 300 << false;
    QTest::newRow("file-name") << QStringLiteral("2024-06-01_第3考场.mp4") << 300 << false;
    QTest::newRow("long-path") << QStringLiteral("/home/exam/videos/第101考场/2024-06-01/上午场/监控录像.mp4") << 120 << true;
    QTest::newRow("empty") << QString() << 100 << false;
}

void TestControls::extendLabel()
{
    QFETCH(QString, text);
    QFETCH(int, width);
    QFETCH(bool, elided);

    QWidget host;
    auto *label = new ExtendLabel(&host);
    // A new label starts with empty text.
    QVERIFY(label->text().isEmpty());
    label->setGeometry(0, 0, width, 20);
    label->setText(text);
    host.show();

    QVERIFY(!label->grab().isNull()); // paint it, more than once
    QVERIFY(!label->grab().isNull());
    // Painting never changes the stored text: callers build file paths from it.
    QCOMPARE(label->text(), text);

    // Expected shown text is the stored text after QDir::toNativeSeparators, elided on the right
    // if it is too wide.
    const QString shown = label->displayText();
    const QString native = QDir::toNativeSeparators(text);
    QVERIFY(label->fontMetrics().horizontalAdvance(shown) <= width);
    if (elided) {
        // An elided text ends in U+2026, the horizontal ellipsis, and what precedes it is a prefix
        // of the native-separator text.
        QVERIFY(shown.endsWith(QChar(0x2026)));
        QVERIFY(native.startsWith(shown.left(shown.size() - 1)));
    } else {
        QCOMPARE(shown, native);
    }
}

void TestControls::extendButton()
{
    QWidget host;
    auto *button = new ExtendButton(&host);
    button->setGeometry(0, 0, 80, 30);
    host.show();

    button->setText(QStringLiteral("张"));
    // At 80 px, a one-character text is shown unchanged.
    QCOMPARE(button->displayText(), QStringLiteral("张"));

    const QString longName = QStringLiteral("监考老师张三丰（第一百零一考场）");
    button->setText(longName);
    QVERIFY(!button->grab().isNull());
    // The full name is kept in text(), while displayText() holds the elided form.
    QCOMPARE(button->text(), longName);
    const QString shown = button->displayText();
    QVERIFY(shown.endsWith(QChar(0x2026)));
    QVERIFY(button->fontMetrics().horizontalAdvance(shown) <= 80);
    QVERIFY(longName.startsWith(shown.left(shown.size() - 1)));
}

void TestControls::extendButtonStateColour()
{
    // The text takes the style sheet's colour for the button's state (as the account button's hover
    // colour), not only the palette's. A checked state stands in for the hover, which the offscreen
    // platform cannot produce.
    QWidget host;
    auto *button = new ExtendButton(&host);
    button->setGeometry(0, 0, 120, 30);
    button->setCheckable(true);
    // White background and bold 20 px text, so exact blue or red pixels can come only from the
    // glyph strokes. The `:checked` rule switches the colour to red.
    button->setStyleSheet(QStringLiteral("QPushButton { background: white; color: blue; border: none; text-align: left;"
                                         " font-size: 20px; font-weight: bold; }\n"
                                         "QPushButton:checked { color: red; }"));
    button->setText(QStringLiteral("HHHH"));
    host.show();
    // Grabs the button, converts the image to RGB32, and counts pixels whose RGB equals `want`.
    // The 0xffffff mask drops alpha from the comparison.
    const auto count = [button](QRgb want) {
        const QImage image = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += (image.pixel(x, y) & 0xffffff) == (want & 0xffffff);
        return n;
    };
    // The checks use a threshold of more than 20 matching pixels rather than an exact count,
    // because only the solid inner parts of the strokes match exactly.
    QVERIFY(count(qRgb(0, 0, 255)) > 20);
    QCOMPARE(count(qRgb(255, 0, 0)), 0);
    button->setChecked(true);
    // After setChecked, the red state colour replaces blue entirely, so no blue pixel remains.
    QVERIFY(count(qRgb(255, 0, 0)) > 20);
    QCOMPARE(count(qRgb(0, 0, 255)), 0);
}

QUORVEX_TEST_MAIN(TestControls)
#include "tst_controls.moc"
