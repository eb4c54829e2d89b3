#include "controls/ColorFunctions.h"
#include "controls/TextFit.h"

#include <QApplication>
#include <QFontMetrics>
#include <gtest/gtest.h>

TEST(ColorFunctions, LightenColorRaisesLightnessByTenPoints) {
    struct Case {
        COLORREF in;
        COLORREF out;
    };
    const Case cases[] = {
        {MakeColorRef(128, 128, 128), MakeColorRef(153, 153, 153)},
        {MakeColorRef(0, 0, 0), MakeColorRef(25, 25, 25)},
        {MakeColorRef(255, 255, 255), MakeColorRef(255, 255, 255)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LightenColor(c.in), c.out) << std::hex << c.in;
}

TEST(ColorFunctions, RgbToHlsTruncatesAndFollowsTheLaterMaximumRule) {
    // Pure red: hue 0, full saturation, half lightness.
    HlsValue red = RgbToHls(MakeColorRef(255, 0, 0));
    EXPECT_EQ(red.hue, 0);
    EXPECT_EQ(red.saturation, 100);
    EXPECT_EQ(red.lightness, 50);
    // Blue is the maximum: hue = ((r - g) / d + 4) x 60 = 240.
    HlsValue blue = RgbToHls(MakeColorRef(0, 0, 255));
    EXPECT_EQ(blue.hue, 240);
    // Red and green share the maximum: the green rule wins, hue 60 (not 0 x 60 + ... of red).
    HlsValue yellow = RgbToHls(MakeColorRef(255, 255, 0));
    EXPECT_EQ(yellow.hue, 60);
    // Negative hue is brought into range: magenta-red gives 300 + ...
    HlsValue pinkish = RgbToHls(MakeColorRef(255, 0, 128));
    EXPECT_GT(pinkish.hue, 300);
    EXPECT_LT(pinkish.hue, 360);
}

TEST(ColorFunctions, HlsToRgbRoundTripsAndUsesTheTruncatedThirds) {
    EXPECT_EQ(HlsToRgb(50, 0, 0), MakeColorRef(127, 127, 127));
    EXPECT_EQ(HlsToRgb(50, 100, 0), MakeColorRef(255, 0, 0));
    EXPECT_EQ(HlsToRgb(50, 100, 120), MakeColorRef(0, 255, 0));
    // 0.66666 instead of 2/3: the component at t = 0.5 is (p + (q-p) x 0.16666 x 6) x 100.
    EXPECT_EQ(HueToComponent(0.0f, 1.0f, 0.5f), 99);
    EXPECT_EQ(HueToComponent(0.0f, 1.0f, 0.1f), 60);
    EXPECT_EQ(HueToComponent(0.2f, 1.0f, 0.9f), 20);
    // A typical highlight colour becomes visibly lighter but keeps its hue.
    const COLORREF highlight = MakeColorRef(48, 140, 198);
    const COLORREF light = LightenColor(highlight);
    EXPECT_GT(ColorRefToQColor(light).lightness(), ColorRefToQColor(highlight).lightness());
    EXPECT_NEAR(RgbToHls(light).hue, RgbToHls(highlight).hue, 2);
}

TEST(TextFit, KeepsFittingTextAndCutsWholeCharacters) {
    const QFontMetrics fm(QApplication::font());
    const QString text = QStringLiteral("Scanned page 0001");
    const int w = fm.horizontalAdvance(text);
    EXPECT_EQ(FitTextWithEllipsis(fm, text, w + 2), text);
    const QString cut = FitTextWithEllipsis(fm, text, w + 1);
    ASSERT_TRUE(cut.endsWith(QLatin1String("...")));
    EXPECT_LT(cut.size(), text.size() + 3);
    EXPECT_TRUE(text.startsWith(cut.chopped(3)));
    EXPECT_LE(fm.horizontalAdvance(cut) + 2, w + 1);
    // The longest start that fits is taken: one more character would not fit.
    const QString start = cut.chopped(3);
    EXPECT_GT(fm.horizontalAdvance(text.left(start.size() + 1)) +
                  fm.horizontalAdvance(QStringLiteral("...")) + 2,
              w + 1);
    // A character that does not fit at all stays, followed by "...".
    EXPECT_EQ(FitTextWithEllipsis(fm, QStringLiteral("W"), 1), QStringLiteral("W..."));
    EXPECT_EQ(FitTextWithEllipsis(fm, QString(), 0), QString());
    // Characters outside the basic plane are never split.
    const QString wide = QStringLiteral("\U0001F600\U0001F600\U0001F600\U0001F600");
    const QString wideCut = FitTextWithEllipsis(fm, wide, fm.horizontalAdvance(wide) / 2);
    EXPECT_EQ(wideCut.chopped(3).size() % 2, 0);
}

TEST(TextFit, LineBreaksBecomeBlanks) {
    EXPECT_EQ(FlattenCellText(QStringLiteral("a\r\nb\nc")), QStringLiteral("a b\nc"));
    EXPECT_EQ(FlattenCellText(QStringLiteral("a\nb\nc")), QStringLiteral("a b c"));
}
