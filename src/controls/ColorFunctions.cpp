/*
 * Converts packed colours to hue, lightness and saturation in whole numbers and back, and lightens
 * a colour by a trip through both. Every step truncates, so a round trip may darken: grey 128 has
 * lightness 50 and comes back as 127.
 */
#include "controls/ColorFunctions.h"

#include <algorithm>

HlsValue RgbToHls(COLORREF color) {
    const float r = float(color & 0xFF) / 255.0f;
    const float g = float((color >> 8) & 0xFF) / 255.0f;
    const float b = float((color >> 16) & 0xFF) / 255.0f;
    const float mx = std::max({r, g, b});
    const float mn = std::min({r, g, b});
    const float l = (mx + mn) / 2.0f;
    float s = 0.0f;
    float h = 0.0f;
    // Greys keep hue and saturation 0; this also keeps d from being a zero divisor.
    if (mx != mn) {
        const float d = mx - mn;
        s = l < 0.5f ? d / (mx + mn) : d / (2.0f - mx - mn);
        // Later rules win when two channels share the maximum.
        if (r == mx)
            h = (g - b) / d;
        if (g == mx)
            h = (b - r) / d + 2.0f;
        if (b == mx)
            h = (r - g) / d + 4.0f;
        h *= 60.0f;
        // With red the largest and more blue than green the hue is negative: -30 becomes 330.
        if (h < 0.0f)
            h += 360.0f;
    }
    HlsValue v;
    v.hue = int(h);
    v.saturation = int(s * 100.0f);
    v.lightness = int(l * 100.0f);
    return v;
}

// Over t from 0 to 1 the value climbs from p to q in the first sixth, stays at q up to a half,
// falls back to p at two thirds and stays there.
int HueToComponent(float p, float q, float t) {
    if (6.0f * t < 1.0f)
        return int((p + (q - p) * 6.0f * t) * 100.0f);
    if (2.0f * t < 1.0f)
        return int(q * 100.0f);
    if (3.0f * t < 2.0f)
        return int((p + (q - p) * (0.66666f - t) * 6.0f) * 100.0f);
    return int(p * 100.0f);
}

COLORREF HlsToRgb(int lightness, int saturation, int hue) {
    const float l = float(lightness) / 100.0f;
    const float s = float(saturation) / 100.0f;
    const float h = float(hue) / 360.0f;
    int rp = lightness;
    int gp = lightness;
    int bp = lightness;
    if (saturation != 0) {
        const float q = l < 0.5f ? l * (1.0f + s) : l + s - l * s;
        const float p = 2.0f * l - q;
        // Red and blue read the same curve a third of a turn either side of the hue, wrapped into
        // 0 to 1.
        float tr = h + 0.33333f;
        if (tr > 1.0f)
            tr -= 1.0f;
        float tb = h - 0.33333f;
        if (tb < 0.0f)
            tb += 1.0f;
        rp = HueToComponent(p, q, tr);
        gp = HueToComponent(p, q, h);
        bp = HueToComponent(p, q, tb);
    }
    auto channel = [](int percent) { return int(float(percent) / 100.0f * 255.0f) & 0xFF; };
    return MakeColorRef(channel(rp), channel(gp), channel(bp));
}

COLORREF LightenColor(COLORREF color) {
    const HlsValue v = RgbToHls(color);
    return HlsToRgb(std::min(v.lightness + 10, 100), v.saturation, v.hue);
}
