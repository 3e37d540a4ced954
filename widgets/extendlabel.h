#pragma once

#include <QLabel>
#include <QString>

// Label for paths and file names: shows its text with native separators, shortened at the right
// with an ellipsis when it does not fit. text() returns exactly what setText() stored.
class ExtendLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ExtendLabel(QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return fullText; }

    // What the label draws at its current width and font.
    QString displayText() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString fullText;
};
