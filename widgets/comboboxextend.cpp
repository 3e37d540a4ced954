/*
 * Fills the combo's own item model so that each entry carries its whole text as a tool tip,
 * wrapped by pixel width, while list keeps the added texts in order; clear() empties both together
 * so they stay in step.
 */
#include "comboboxextend.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QStandardItem>
#include <QStandardItemModel>

namespace {
constexpr int kToolTipLineWidth = 399;
}

ComboBoxExtend::ComboBoxExtend(QWidget *parent)
    : QComboBox(parent)
    , itemModel(new QStandardItemModel(this))
{
    itemModel->clear();
    setModel(itemModel);
    view()->setTextElideMode(Qt::ElideRight);
}

QString ComboBoxExtend::wrappedToolTip(const QString &text, const QFontMetrics &metrics)
{
    QString tip;
    QString line;
    for (int i = 0; i < text.size(); ++i) {
        line += text.at(i);
        // Keep a surrogate pair together: it is one character.
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            line += text.at(++i);
        // A line ends only once it is already wider than 399 pixels, so each line but the last is
        // just past that width; with characters 100 pixels wide the break comes after the fourth
        // (400 > 399).
        if (metrics.horizontalAdvance(line) > kToolTipLineWidth) {
            tip += line + QLatin1Char('\n');
            line.clear();
        }
    }
    return tip + line;
}

void ComboBoxExtend::addItem(const QString &text)
{
    list.append(text);
    auto *item = new QStandardItem(text);
    item->setToolTip(wrappedToolTip(text, QFontMetrics(item->font())));
    itemModel->appendRow(item);
}

void ComboBoxExtend::clear()
{
    list.clear();
    itemModel->clear();
}
