#include "ThumbTestSupport.h"

#include "base/DiskUtils.h"
#include "support/TestEnvironment.h"
#include "viewer/CThumb.h"
#include "viewer/ThumbnailDib.h"
#include "viewer/ViewerHost.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QtEndian>
#include <gtest/gtest.h>

using thumbtest::CacheFiles;
using thumbtest::Rgb;
using thumbtest::WritePage;

namespace {

// A thumbnail window of 128 x 128 for host kind `kind`, not shown (grab() paints it).
std::unique_ptr<CThumb> MakeThumb(int kind = 0) {
    auto thumb = std::make_unique<CThumb>();
    thumb->m_hostKind = kind;
    thumb->m_controlId = 10000;
    thumb->resize(128, 128);
    return thumb;
}

QImage Painted(CThumb& thumb) {
    return thumb.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Colours of 2 x 2 blocks: every block one colour, so a halving keeps each block's colour.
QRgb BlockColour(int bx, int by) {
    return qRgb((bx * 37) & 0xFF, (by * 53) & 0xFF, ((bx + by) * 11) & 0xFF);
}

class ViewerThumb : public ::testing::Test {
protected:
    void SetUp() override {
        SetViewerHost(nullptr);
        DefaultViewerHost().m_highResThumb[1] = false;
        DefaultViewerHost().m_highResThumb[2] = false;
        SetThumbnailCacheWriteFailure(false);
    }
    void TearDown() override { SetThumbnailCacheWriteFailure(false); }
};

} // namespace

// The page is halved while both sides are at least 1024 pixels; the picture and the reduction
// follow.
TEST_F(ViewerThumb, HalvesWhileBothSidesAreLarge) {
    struct Case {
        int w, h, ew, eh;
        double reduction;
    } cases[] = {
        {4000, 3000, 1000, 750, 4.0},
        {3000, 900, 3000, 900, 1.0},
        {1024, 2048, 512, 1024, 2.0},
        {1023, 4096, 1023, 4096, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        const QString path =
            WritePage(QStringLiteral("halve.tif"), c.w, c.h, [](int x, int y) { return x == y; });
        ASSERT_FALSE(path.isEmpty());
        auto thumb = MakeThumb();
        const QByteArray dib = thumb->CreateThumbDib(path, 1);
        ASSERT_GE(dib.size(), kDibInfoHeaderSize);
        EXPECT_EQ(qFromLittleEndian<qint32>(dib.constData() + 4), c.ew);
        EXPECT_EQ(qFromLittleEndian<qint32>(dib.constData() + 8), c.eh);
        EXPECT_EQ(qFromLittleEndian<quint16>(dib.constData() + 14), 1); // the page's own depth
        EXPECT_DOUBLE_EQ(thumb->m_reduction, c.reduction);
    }
}

// A very long narrow page is reduced too, so its picture never grows as large as the page.
TEST_F(ViewerThumb, LongNarrowPageStaysSmall) {
    const QString path = WritePage(QStringLiteral("narrow.tif"), 600, 40000, {});
    auto thumb = MakeThumb();
    const QByteArray dib = thumb->CreateThumbDib(path, 1);
    ASSERT_FALSE(dib.isEmpty());
    EXPECT_EQ(qFromLittleEndian<qint32>(dib.constData() + 8), 10000);
    EXPECT_EQ(qFromLittleEndian<qint32>(dib.constData() + 4), 150);
    EXPECT_DOUBLE_EQ(thumb->m_reduction, 4.0);
}

// The cache file read back as a BMP is the reduced page: sampled at the page's depth, or
// averaged when the host kind's high-resolution thumbnails are on (never for host kind 0).
TEST_F(ViewerThumb, CacheFileHoldsTheReducedPage) {
    // 1-bit page: 2 x 2 blocks that are all black, all white, or half black (left column).
    auto blackAt = [](int x, int y) {
        const int kind = ((x / 2) + (y / 2) * 3) % 3;
        return kind == 0 || (kind == 2 && x % 2 == 0);
    };
    const QString bilevel = WritePage(QStringLiteral("bilevel.tif"), 2048, 1024, blackAt);
    const QString colour = WritePage(QStringLiteral("colour.tif"), 2048, 1024, {},
                                     [](int x, int y) { return BlockColour(x / 2, y / 2); });
    ASSERT_FALSE(bilevel.isEmpty());
    ASSERT_FALSE(colour.isEmpty());

    struct Case {
        const char* name;
        QString path;
        int hostKind;
        bool highRes;
        std::function<QRgb(int, int)> expected; // at a pixel of the 1024 x 512 picture
    } cases[] = {
        {"1-bit sampled", bilevel, 1, 0,
         [&](int x, int y) { return blackAt(2 * x + 1, 2 * y + 1) ? 0u : 0xFFFFFFu; }},
        {"1-bit averaged", bilevel, 1, 1,
         [](int x, int y) {
             const int kind = (x + y * 3) % 3;
             return kind == 0 ? 0u : kind == 1 ? 0xFFFFFFu : 0x808080u;
         }},
        {"1-bit, host kind 0 never averages", bilevel, 0, 1,
         [&](int x, int y) { return blackAt(2 * x + 1, 2 * y + 1) ? 0u : 0xFFFFFFu; }},
        {"24-bit sampled", colour, 2, 0, [](int x, int y) { return BlockColour(x, y) & 0xFFFFFF; }},
        {"24-bit averaged", colour, 2, 1, [](int x, int y) { return BlockColour(x, y) & 0xFFFFFF; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DefaultViewerHost().m_highResThumb[1] = c.highRes;
        DefaultViewerHost().m_highResThumb[2] = c.highRes;
        auto thumb = MakeThumb(c.hostKind);
        ASSERT_EQ(BuildThumbnailCache(c.path, *thumb, 1), 0);
        const QImage read(thumb->m_cachePath);
        ASSERT_FALSE(read.isNull());
        ASSERT_EQ(read.size(), QSize(1024, 512));
        int wrong = 0;
        for (int y = 0; y < 512; ++y)
            for (int x = 0; x < 1024; ++x)
                if (Rgb(read, x, y) != c.expected(x, y) && ++wrong < 4)
                    ADD_FAILURE() << "pixel " << x << "," << y << std::hex << " " << Rgb(read, x, y)
                                  << " expected " << c.expected(x, y);
        EXPECT_EQ(wrong, 0);
    }
}

// The file header: size = block + 14, pixel offset after the header, the colour table and, for
// bit-field bitmaps, the three masks.
TEST_F(ViewerThumb, BmpFileHeaderPointsAtThePixels) {
    struct Case {
        int bpp;
        quint32 used, compression, offset;
    } cases[] = {
        {1, 0, 0, 14 + 40 + 8},   {4, 0, 0, 14 + 40 + 64}, {8, 0, 0, 14 + 40 + 1024},
        {8, 12, 0, 14 + 40 + 48}, {24, 0, 0, 14 + 40},     {32, 0, 3, 14 + 40 + 12},
    };
    for (const Case& c : cases) {
        QByteArray dib(200, '\0');
        qToLittleEndian<quint32>(40, dib.data());
        qToLittleEndian<quint16>(quint16(c.bpp), dib.data() + 14);
        qToLittleEndian<quint32>(c.compression, dib.data() + 16);
        qToLittleEndian<quint32>(c.used, dib.data() + 32);
        const QByteArray header = BmpFileHeader(dib);
        ASSERT_EQ(header.size(), 14);
        EXPECT_EQ(header.left(2), QByteArray("BM"));
        EXPECT_EQ(qFromLittleEndian<quint32>(header.constData() + 2), 214u);
        EXPECT_EQ(qFromLittleEndian<quint16>(header.constData() + 6), 0);
        EXPECT_EQ(qFromLittleEndian<quint16>(header.constData() + 8), 0);
        EXPECT_EQ(qFromLittleEndian<quint32>(header.constData() + 10), c.offset) << c.bpp << " bpp";
    }
    EXPECT_TRUE(BmpFileHeader(QByteArray(20, '\0')).isEmpty());

    const QString path = testenv::NewFolder() + QStringLiteral("/x.bmp");
    QByteArray dib(40 + 8 + 4, '\0');
    qToLittleEndian<quint32>(40, dib.data());
    qToLittleEndian<quint16>(1, dib.data() + 14);
    ASSERT_EQ(WriteDibAsBmp(dib, path), 1);
    EXPECT_EQ(testenv::ReadFileBytes(path), BmpFileHeader(dib) + dib);
    EXPECT_EQ(WriteDibAsBmp(dib, testenv::Home() + QStringLiteral("/missing/folder/x.bmp")), 0);
}

// Each build makes a new file, exclusively, in VL3WORK/thumbs, and deletes the file before it;
// destroying the thumbnail deletes its file.
TEST_F(ViewerThumb, RebuildReplacesTheCacheFile) {
    const QString path = WritePage(QStringLiteral("page.tif"), 300, 200, [](int x, int) { return x < 10; });
    auto thumb = MakeThumb();
    ASSERT_EQ(BuildThumbnailCache(path, *thumb, 1), 0);
    const QString first = thumb->m_cachePath;
    EXPECT_TRUE(first.startsWith(GetTempWorkPath() + QStringLiteral("thumbs/")));
    EXPECT_TRUE(QFileInfo(first).fileName().startsWith(QStringLiteral("thu")));
    EXPECT_TRUE(first.endsWith(QStringLiteral(".tmp.bmp")));
    EXPECT_EQ(CacheFiles(), QStringList{first});

    ASSERT_EQ(BuildThumbnailCache(path, *thumb, 1), 0);
    EXPECT_NE(thumb->m_cachePath, first);
    EXPECT_FALSE(QFile::exists(first));
    EXPECT_EQ(CacheFiles(), QStringList{thumb->m_cachePath});

    thumb.reset();
    EXPECT_TRUE(CacheFiles().isEmpty());
}

// A page that cannot be read, or a file that cannot be written, leaves no cache file.
TEST_F(ViewerThumb, FailedBuildLeavesNoFile) {
    const QString path = WritePage(QStringLiteral("page.tif"), 300, 200, {});
    auto thumb = MakeThumb();
    EXPECT_EQ(BuildThumbnailCache(path, *thumb, 2), 1); // no page 2
    EXPECT_TRUE(thumb->m_cachePath.isEmpty());
    EXPECT_EQ(BuildThumbnailCache(testenv::Home() + QStringLiteral("/none.tif"), *thumb, 1), 1);
    EXPECT_TRUE(CacheFiles().isEmpty());

    SetThumbnailCacheWriteFailure(true);
    EXPECT_EQ(BuildThumbnailCache(path, *thumb, 1), 1);
    EXPECT_TRUE(CacheFiles().isEmpty());
    // The name stays, the picture is missing: background only (no icon), the hook still runs.
    EXPECT_FALSE(thumb->m_cachePath.isEmpty());
    QSignalSpy hook(thumb.get(), &CThumb::thumbnailPaint);
    const QImage shown = Painted(*thumb);
    EXPECT_EQ(hook.count(), 1);
    EXPECT_EQ(Rgb(shown, 110, 110), CThumb::kBackground & 0xFFFFFF);
    EXPECT_EQ(Rgb(shown, 64, 64), CThumb::kBackground & 0xFFFFFF);
}

// Without a cache file the icon shows near the bottom-right corner and the hook is not called;
// with one the picture is drawn and the hook gets the painter.
TEST_F(ViewerThumb, IconWithoutCacheFileHookWithIt) {
    auto thumb = MakeThumb();
    QSignalSpy hook(thumb.get(), &CThumb::thumbnailPaint);
    QImage shown = Painted(*thumb);
    EXPECT_EQ(hook.count(), 0);
    EXPECT_EQ(Rgb(shown, 10, 10), CThumb::kBackground & 0xFFFFFF);
    int iconPixels = 0;
    for (int y = 88; y < 128; ++y)
        for (int x = 88; x < 128; ++x)
            iconPixels += Rgb(shown, x, y) != (CThumb::kBackground & 0xFFFFFF);
    EXPECT_GT(iconPixels, 50);

    const QString path = WritePage(QStringLiteral("page.tif"), 300, 300, {});
    ASSERT_EQ(BuildThumbnailCache(path, *thumb, 1), 0);
    QObject::connect(thumb.get(), &CThumb::thumbnailPaint, thumb.get(), [](int id, QPainter* painter) {
        EXPECT_EQ(id, 10000);
        painter->fillRect(QRect(60, 60, 4, 4), Qt::red);
    });
    shown = Painted(*thumb);
    EXPECT_EQ(hook.count(), 1);
    EXPECT_EQ(Rgb(shown, 10, 10), 0xFFFFFFu); // the white page
    EXPECT_EQ(Rgb(shown, 61, 61), 0xFF0000u); // drawn by the hook over it
}

// A portrait page is drawn full height from y = 1 and centred; a landscape page full width from
// x = 1 and centred; turning the thumbnail a quarter swaps them.
TEST_F(ViewerThumb, FitsThePictureIntoTheWindow) {
    const QString portrait = WritePage(QStringLiteral("portrait.tif"), 600, 1200, {});
    const QString landscape = WritePage(QStringLiteral("landscape.tif"), 1200, 600, {});
    struct Case {
        const char* name;
        QString path;
        int rotation;
        QRect drawn; // left, top, width, height (right and bottom exclusive)
    } cases[] = {
        {"portrait", portrait, 0, QRect(33, 1, 64, 127)},
        {"landscape", landscape, 0, QRect(1, 33, 128, 64)},
        {"landscape turned 90", landscape, 90, QRect(33, 1, 64, 127)},
    };
    const QRgb bg = CThumb::kBackground & 0xFFFFFF;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto thumb = MakeThumb();
        ASSERT_EQ(BuildThumbnailCache(c.path, *thumb, 1), 0);
        if (c.rotation)
            thumb->Rotate(c.rotation);
        const QImage shown = Painted(*thumb);
        EXPECT_EQ(thumb->m_drawnRect, c.drawn);
        EXPECT_EQ(thumb->m_imageOrigin, c.drawn.topLeft());
        const int midY = c.drawn.y() + c.drawn.height() / 2, midX = c.drawn.x() + c.drawn.width() / 2;
        EXPECT_EQ(Rgb(shown, c.drawn.x(), midY), 0xFFFFFFu);
        EXPECT_EQ(Rgb(shown, std::min(c.drawn.x() + c.drawn.width() - 1, 127), midY), 0xFFFFFFu);
        EXPECT_EQ(Rgb(shown, midX, c.drawn.y()), 0xFFFFFFu);
        if (c.drawn.x() > 1) {
            EXPECT_EQ(Rgb(shown, c.drawn.x() - 1, midY), bg);
            EXPECT_EQ(Rgb(shown, c.drawn.x() + c.drawn.width(), midY), bg);
        } else {
            EXPECT_EQ(Rgb(shown, midX, c.drawn.y() - 1), bg);
            EXPECT_EQ(Rgb(shown, midX, c.drawn.y() + c.drawn.height()), bg);
        }
    }
}

// Turns add up modulo 360 and keep the cache file; other angles change nothing.
TEST_F(ViewerThumb, RotateAddsQuarterTurns) {
    const QString path = WritePage(QStringLiteral("page.tif"), 400, 300, {});
    auto thumb = MakeThumb();
    ASSERT_EQ(BuildThumbnailCache(path, *thumb, 1), 0);
    const QString cache = thumb->m_cachePath;
    Painted(*thumb);
    ASSERT_TRUE(thumb->m_pFittedImage);
    thumb->Rotate(270);
    EXPECT_FALSE(thumb->m_pFittedImage); // fitted again at the next paint
    thumb->Rotate(180);
    EXPECT_EQ(thumb->m_rotation, 90);
    thumb->Rotate(45);
    EXPECT_EQ(thumb->m_rotation, 90);
    thumb->Rotate(270);
    EXPECT_EQ(thumb->m_rotation, 0);
    EXPECT_EQ(thumb->m_cachePath, cache);
    EXPECT_TRUE(QFile::exists(cache));
}

// Page rectangles map onto the drawn picture through the reduction and the fitting.
TEST_F(ViewerThumb, MapsPageRectanglesOntoThePicture) {
    const QString path = WritePage(QStringLiteral("large.tif"), 4000, 3000, {});
    auto thumb = MakeThumb();
    ASSERT_EQ(BuildThumbnailCache(path, *thumb, 1), 0);
    Painted(*thumb);
    ASSERT_EQ(thumb->m_drawnRect, QRect(1, 17, 128, 96));
    EXPECT_EQ(thumb->MapPageRect(QRect(0, 0, 4000, 3000)), QRect(1, 17, 128, 96));
    EXPECT_EQ(thumb->MapPageRect(QRect(1000, 500, 2000, 1000)), QRect(33, 33, 64, 32));
    EXPECT_EQ(thumb->m_viewAreaRect, QRect(33, 33, 64, 32));
}

// Mouse input goes to the strip as signals with the control id and the point.
TEST_F(ViewerThumb, ForwardsMouseInput) {
    QWidget parent;
    auto* thumb = new CThumb(&parent);
    thumb->m_controlId = 10003;
    thumb->resize(64, 64);
    parent.resize(100, 100);
    parent.show();
    QSignalSpy down(thumb, &CThumb::thumbnailLButtonDown), up(thumb, &CThumb::thumbnailLButtonUp),
        move(thumb, &CThumb::thumbnailMouseMove), right(thumb, &CThumb::thumbnailRButtonUp);
    QTest::mousePress(thumb, Qt::LeftButton, {}, QPoint(5, 6));
    QTest::mouseMove(thumb, QPoint(7, 8));
    QTest::mouseRelease(thumb, Qt::LeftButton, {}, QPoint(9, 10));
    QTest::mouseClick(thumb, Qt::RightButton, {}, QPoint(11, 12));
    ASSERT_EQ(down.count(), 1);
    EXPECT_EQ(down[0][0].toInt(), 10003);
    EXPECT_EQ(down[0][1].toPoint(), QPoint(5, 6));
    ASSERT_GE(move.count(), 1);
    EXPECT_EQ(move.last()[1].toPoint(), QPoint(7, 8));
    ASSERT_EQ(up.count(), 1);
    EXPECT_EQ(up[0][1].toPoint(), QPoint(9, 10));
    ASSERT_EQ(right.count(), 1);
    EXPECT_EQ(right[0][1].toPoint(), QPoint(11, 12));
}
