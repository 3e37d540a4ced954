#pragma once

#include <QComboBox>
#include <QStringList>

class QStandardItemModel;

// Combo box whose entries carry their whole text as a tool tip, wrapped at 399 pixels, and whose
// pop-up shortens long entries at the right.
class ComboBoxExtend : public QComboBox
{
    Q_OBJECT
public:
    explicit ComboBoxExtend(QWidget *parent = nullptr);

    void addItem(const QString &text);

    // The tool tip for `text` as addItem builds it: a new line starts after the character that takes
    // the current line's width, in `metrics`, past 399 pixels.
    static QString wrappedToolTip(const QString &text, const QFontMetrics &metrics);

    QStringList list;                       // the texts added, in order
    QStandardItemModel *itemModel = nullptr; // the combo's model, owned by the combo

public slots:
    void clear();
};
