#pragma once

#include <QColor>
#include <QtGlobal>

// Colours as the program stores them: 0x00BBGGRR (red in the low byte).
using COLORREF = quint32;

constexpr COLORREF MakeColorRef(int r, int g, int b) {
    return COLORREF(r & 0xFF) | (COLORREF(g & 0xFF) << 8) | (COLORREF(b & 0xFF) << 16);
}
inline QColor ColorRefToQColor(COLORREF c) {
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}
inline COLORREF QColorToColorRef(const QColor& c) {
    return MakeColorRef(c.red(), c.green(), c.blue());
}

// Hue in degrees, saturation and lightness in percent, each truncated toward zero.
struct HlsValue {
    int hue = 0;
    int lightness = 0;
    int saturation = 0;
};

HlsValue RgbToHls(COLORREF color);
COLORREF HlsToRgb(int lightness, int saturation, int hue);
// One channel of the HLS to RGB conversion, as a percentage truncated toward zero.
int HueToComponent(float p, float q, float t);
// The colour with its lightness raised by 10 percentage points (at most 100): the selection
// colour of a list that does not have the focus.
COLORREF LightenColor(COLORREF color);
