#pragma once

#include <QFrame>
#include <QString>

// The alternate shading of the upload page's rows: odd rows #F6F9FC, the others white. The colour
// is added to the form's own style sheet (kept in `base`), so the row's other styles stay.
inline void applyRowShade(QFrame *row, const QString &base, bool odd)
{
    row->setStyleSheet(base + QStringLiteral("\nQFrame#%1 { background-color:%2; }")
                                  .arg(row->objectName(), odd ? QStringLiteral("#F6F9FC") : QStringLiteral("#FFFFFF")));
}
