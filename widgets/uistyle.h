#pragma once

#include <QString>

// Style-sheet pieces shared by the windows, message boxes and controls.
namespace UiStyle {

// The light Chinese UI font at the given pixel size, as a style-sheet declaration.
inline QString lightFont(int px)
{
    return QStringLiteral("font-family:\"WenQuanYi Micro Hei\"; font-size:%1px; font-weight:300;").arg(px);
}

inline const char *accentColor() { return "#6772E5"; }

} // namespace UiStyle
