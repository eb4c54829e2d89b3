#include "imaging/ImageCodec.h"
#include "imaging/PageBitmap.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <random>

namespace {

struct ToolRun {
    int exitCode = -1;
    QString out;
};

ToolRun RunTolvex(const QStringList& args) {
    QProcess p;
    p.start(testenv::InstallDir() + QStringLiteral("/tolvex"), args);
    ToolRun r;
    if (!testenv::FinishProcess(p))
        return r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    return r;
}

// A page drawn by `draw`, turned counter-clockwise by `degrees` about its centre (a clockwise
// turn of that many degrees makes it level again), as a 1-bit bitmap at 200 dpi.
CPageBitmap TurnedPage(double degrees, int width, int height, const std::function<void(QPainter&)>& draw) {
    QImage img(width, height, QImage::Format_RGB32);
    img.fill(Qt::white);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.translate(width / 2.0, height / 2.0);
        p.rotate(-degrees);
        p.translate(-width / 2.0, -height / 2.0);
        draw(p);
    }
    CPageBitmap b;
    b.Allocate(width, height, 1);
    b.SetResolution(200, 200);
    for (int y = 0; y < height; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < width; ++x)
            if (qGray(row[x]) < 128)
                b.SetPixelIndex(x, y, 1);
    }
    return b;
}

// A page of text lines.
CPageBitmap TextPage(double degrees, int width = 1700, int height = 2200) {
    return TurnedPage(degrees, width, height, [](QPainter& p) {
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(34);
        p.setFont(f);
        p.setPen(Qt::black);
        for (int line = 0; line < 40; ++line)
            p.drawText(
                QPointF(220, 260 + line * 44),
                QStringLiteral("Scanned drawings keep their lines level %1 ABCDEFG hijklmn").arg(line));
    });
}

// A line drawing: a frame, a title block, rooms of a plan and a few slanted strokes.
CPageBitmap DrawingPage(double degrees, int width = 1700, int height = 2200) {
    return TurnedPage(degrees, width, height, [](QPainter& p) {
        p.setPen(QPen(Qt::black, 3));
        p.setBrush(Qt::NoBrush);
        p.drawRect(200, 200, 1300, 1800);
        p.drawRect(1000, 1800, 500, 200);
        p.drawLine(1000, 1900, 1500, 1900);
        const int xs[] = {200, 560, 840, 1500};
        const int ys[] = {200, 620, 1000, 1450, 1800};
        for (int x : xs)
            p.drawLine(x, 200, x, 1800);
        for (int y : ys)
            p.drawLine(200, y, 1500, y);
        p.setPen(QPen(Qt::black, 2));
        for (int i = 0; i < 6; ++i) // stairs
            p.drawLine(600, 1050 + i * 30, 800, 1050 + i * 30);
        p.drawLine(250, 700, 520, 950); // slanted strokes: a door swing and a diagonal
        p.drawArc(860, 1470, 200, 200, 0, 90 * 16);
    });
}

int64_t BlackPixels(const CPageBitmap& b) {
    int64_t n = 0;
    for (int64_t y = 0; y < b.Height(); ++y)
        for (int64_t x = 0; x < b.Width(); ++x)
            n += b.PixelIndex(x, y);
    return n;
}

} // namespace

TEST(Tolvex, AnswersTestWithZero) {
    const QString dir = testenv::NewFolder();
    CPageBitmap blank;
    ASSERT_TRUE(blank.Allocate(100, 100, 1));
    const QString path = dir + QStringLiteral("/blank.tif");
    ASSERT_EQ(CImageCodec::SavePage(path, blank, FmtTiffFax4, 1, 0, 0, nullptr), ImgOk);
    EXPECT_EQ(RunTolvex({path, QStringLiteral("TEST")}).exitCode, 0);
    EXPECT_TRUE(QFile::exists(testenv::InstallDir() + QStringLiteral("/tvx/libtolvexbasic.so")));
    EXPECT_NE(RunTolvex({path, QStringLiteral("NONSENSE")}).exitCode, 0);
}

// The skew of a generated text page, in the caller's form 1000 + angle x 100, within 0.05 degree;
// clockwise positive.
TEST(Tolvex, FindsAKnownSkew) {
    const QString dir = testenv::NewFolder();
    for (double degrees : {2.0, -1.5, 0.0, 4.3}) {
        SCOPED_TRACE(degrees);
        const QString path = dir + QStringLiteral("/skew.tif");
        ASSERT_EQ(CImageCodec::SavePage(path, TextPage(degrees), FmtTiffFax4, 1, 0, 0, nullptr), ImgOk);
        const ToolRun r = RunTolvex({path, QStringLiteral("DESKEW")});
        ASSERT_EQ(r.exitCode, 0);
        bool ok = false;
        const int value = r.out.toInt(&ok);
        ASSERT_TRUE(ok) << r.out.toStdString();
        EXPECT_NEAR((value - 1000) / 100.0, degrees, 0.05);
    }
    EXPECT_NE(RunTolvex({dir + QStringLiteral("/missing.tif"), QStringLiteral("DESKEW")}).exitCode, 0);
}

// Specks up to the level's size go, text stays.
TEST(Tolvex, DespeckleRemovesSpecksAndKeepsText) {
    const QString dir = testenv::NewFolder();
    CPageBitmap page = TextPage(0, 1200, 900);
    const int64_t textPixels = BlackPixels(page);
    std::mt19937 rng(7);
    std::vector<QPoint> specks;
    for (int i = 0; i < 300; ++i) {
        // Specks of 1x1 to 3x3 on a grid above the text, none touching another.
        const int x = 10 + (i % 58) * 20 + static_cast<int>(rng() % 8),
                  y = 10 + (i / 58) * 40 + static_cast<int>(rng() % 8);
        const int s = 1 + static_cast<int>(rng() % 3);
        for (int dy = 0; dy < s; ++dy)
            for (int dx = 0; dx < s; ++dx)
                page.SetPixelIndex(x + dx, y + dy, 1);
        specks.push_back({x, y});
    }
    const QString path = dir + QStringLiteral("/speckled.tif");
    ASSERT_EQ(CImageCodec::SavePage(path, page, FmtTiffFax4, 1, 0, 0, nullptr), ImgOk);
    ASSERT_EQ(RunTolvex({path, QStringLiteral("DESPECK"), QStringLiteral("3")}).exitCode, 0);
    CPageBitmap cleaned;
    ASSERT_EQ(CImageCodec::LoadPage(path + QStringLiteral(".dst.tif"), 1, 0, LoadNormal, cleaned), ImgOk);
    ASSERT_EQ(cleaned.Width(), 1200);
    for (const QPoint& s : specks)
        EXPECT_EQ(cleaned.PixelIndex(s.x(), s.y()), 0) << s.x() << "," << s.y();
    const int64_t kept = BlackPixels(cleaned);
    EXPECT_GE(kept, textPixels * 99 / 100);
    EXPECT_LE(kept, textPixels);
    EXPECT_EQ(cleaned.XResolution(), 200);
}

// The tool never reports a skew the page does not have. A text page and a line drawing turned by
// angles up to 12 degrees either way: within 5 degrees the answer is the angle to 0.1 degree;
// beyond, the angle or 0 (no correction), never anything else. A blank page and a page of noise
// give 0.
TEST(Tolvex, ReportsTheSkewOrNothing) {
    const QString dir = testenv::NewFolder();
    const QString path = dir + QStringLiteral("/page.tif");
    auto skewOf = [&](const CPageBitmap& page) {
        EXPECT_EQ(CImageCodec::SavePage(path, page, FmtTiffFax4, 1, 0, 0, nullptr), ImgOk);
        const ToolRun r = RunTolvex({path, QStringLiteral("DESKEW")});
        EXPECT_EQ(r.exitCode, 0);
        bool ok = false;
        const int value = r.out.toInt(&ok);
        EXPECT_TRUE(ok) << r.out.toStdString();
        return (value - 1000) / 100.0;
    };
    const double angles[] = {-12, -10.5, -9, -7.5, -5, -3.2, -0.5, 0, 1, 2.5, 4.9, 6, 7.5, 9, 10.5, 12};
    for (const bool drawing : {false, true}) {
        for (double degrees : angles) {
            SCOPED_TRACE((drawing ? "drawing turned by " : "text turned by ") + std::to_string(degrees));
            const double found = skewOf(drawing ? DrawingPage(degrees) : TextPage(degrees));
            if (std::fabs(degrees) <= 5 || found != 0) {
                EXPECT_NEAR(found, degrees, 0.1);
            }
        }
    }
    CPageBitmap blank;
    ASSERT_TRUE(blank.Allocate(1700, 2200, 1));
    EXPECT_EQ(skewOf(blank), 0);
    for (int percent : {5, 50}) {
        SCOPED_TRACE(std::to_string(percent) + " % noise");
        CPageBitmap noise;
        ASSERT_TRUE(noise.Allocate(1700, 2200, 1));
        std::mt19937 rng{static_cast<uint32_t>(percent)};
        for (int y = 0; y < 2200; ++y)
            for (int x = 0; x < 1700; ++x)
                if (int(rng() % 100) < percent)
                    noise.SetPixelIndex(x, y, 1);
        EXPECT_EQ(skewOf(noise), 0);
    }
}
