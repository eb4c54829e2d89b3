/*
 * Sets up the surroundings the document tests run in and supplies their sample files and a
 * recognisable edit. SetUp points process-wide settings at the test build and creates the host
 * link, folder and template that Open relies on; TearDown takes them down in reverse dependency.
 * The writers return the path they were given, so a call can be passed straight to Open. DrawMarks
 * and HasMarks share fixed coordinates and must be changed together.
 */
#include "ImageDocTestSupport.h"

#include "formats/CKVDDecoder.h"
#include "formats/FormatSettings.h"
#include "imagedoc/ChildViewTIFF.h"
#include "imagedoc/ViewTIFF.h"
#include "platform/AtomicFileWriter.h"
#include "platform/SettingsStore.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <tiffio.h>

namespace doctest {

void ImageDocTestBase::SetUp() {
    SetImageDocHost(&host);
    // Our KVD library of the test build, found through the installation folder.
    CSettingsStore(CSettingsStore::Machine)
        .PutString(QString(), QStringLiteral("installpath"),
                   testenv::BuildDir() + QStringLiteral("/kvdapi-test"));
    // A value left in the environment would make library calls fail in tests that expect them to
    // work.
    qunsetenv("KVDAPI_FAIL");
    KVDCONVERTER::KvdSettings kvd;
    kvd.kd6Compatible = 0;
    kvd.kvdNewApi = 1;
    KVDCONVERTER::SetKvdSettings(kvd);
    CFormatSettings formats;
    formats.toolsFolder = QDir(testenv::InstallDir()).filePath(QStringLiteral("tools"));
    SetFormatSettings(formats);
    dir = testenv::NewFolder(QStringLiteral("doc"));
    area = std::make_unique<QMdiArea>();
    tmpl = std::make_unique<CDocTemplate>(
        382, [] { return new CRQ9TIFFDoc; }, [] { return new CChildViewTIFF; },
        [](CDocument* d) { return new CViewTIFF(d); });
}

void ImageDocTestBase::TearDown() {
    // Template and windows go first, while the host is still set, so that code run by their
    // destruction can reach it.
    tmpl.reset();
    area.reset();
    // deleteLater needs an event loop, and none runs here, so the pending deletions are carried
    // out by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    SetImageDocHost(nullptr);
    CRQ9TIFFDoc::SetProbeWaitForTest({});
    CRQ9TIFFDoc::SetFreeSpaceForTest({});
    CAtomicFileWriter::ClearFailureForTest();
    qunsetenv("KVDAPI_FAIL");
    SetFormatSettings(CFormatSettings());
}

CRQ9TIFFDoc* ImageDocTestBase::Open(const QString& path) {
    // Null when opening fails or yields another document class, so callers check it first.
    return qobject_cast<CRQ9TIFFDoc*>(tmpl->OpenDocumentFile(path, area.get()));
}

void ImageDocTestBase::Close(CRQ9TIFFDoc* doc) {
    doc->OnCloseDocument();
    // Pending deletions run at once; doc must not be used after Close.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QString WriteTiffFile(const QString& path, const std::vector<fixtures::Page>& pages) {
    // EXPECT, because a googletest ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(fixtures::WriteTiff(path, pages));
    return path;
}

QString WriteJpegFile(const QString& path, int width, int height) {
    EXPECT_TRUE(
        fixtures::WriteJpeg(path, fixtures::MakePage(fixtures::Kind::Rgb, width, height, 1, 3, 200.0)));
    return path;
}

QString WriteRedLayerPdf(const QString& path, int width, int height) {
    return fixtures::WriteRedLayerPdf(
        path, fixtures::MakePage(fixtures::Kind::Bilevel, width, height, COMPRESSION_NONE, 1, 300),
        fixtures::MakePage(fixtures::Kind::Bilevel, width, height, COMPRESSION_NONE, 2, 300));
}

QString WriteKvdFile(const QString& path, const std::vector<fixtures::Page>& pages) {
    // The intermediate TIFF gets its own folder, so it does not appear in listings of the test's
    // folder.
    const QString tiff = testenv::NewFolder(QStringLiteral("kvdsrc")) + QStringLiteral("/src.tif");
    EXPECT_TRUE(fixtures::WriteTiff(tiff, pages));
    KVDCONVERTER::CKVDDecoder decoder;
    QString source = tiff;
    EXPECT_EQ(decoder.CreateFromImage(source, path), 0);
    return path;
}

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    // An unreadable file reads as empty, so Checksum gives a missing file the hash of no bytes.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray Checksum(const QString& path) {
    return QCryptographicHash::hash(ReadAll(path), QCryptographicHash::Sha256).toHex();
}

namespace {
void SetColour(CPageBitmap& bmp, int64_t x, int64_t y, bool black) {
    switch (bmp.BitsPerPixel()) {
    case 1:
        bmp.SetPixelIndex(x, y, black ? 1 : 0);
        break;
    case 8: {
        // The palette entry nearest to the colour.
        int best = 0, bestDistance = 1 << 30;
        for (int i = 0; i < int(bmp.Palette().size()); ++i) {
            const RgbQuad& q = bmp.Palette()[size_t(i)];
            const int target = black ? 0 : 255;
            const int d = std::abs(q.red - target) + std::abs(q.green - target) + std::abs(q.blue - target);
            // The strict comparison keeps the lowest index on a tie. Pure red is 255 away from
            // black and 510 from white, so a real black entry at distance 0 wins.
            if (d < bestDistance) {
                best = i;
                bestDistance = d;
            }
        }
        bmp.SetPixelIndex(x, y, best);
        break;
    }
    default: {
        uint8_t* p = bmp.Row(y) + x * 3;
        // Equal bytes make the channel order irrelevant.
        p[0] = p[1] = p[2] = black ? 0 : 255;
    }
    }
}
int Luma(const RgbQuad& q) {
    return Luminance(q.red, q.green, q.blue);
}
} // namespace

// Draws a black square at x 8 to 15 and a white one at x 24 to 31, both in rows 8 to 15. The page
// must be at least 32 by 16, as nothing here checks its size.
void DrawMarks(CPageBitmap& bmp) {
    for (int y = 8; y < 16; ++y)
        for (int x = 0; x < 8; ++x) {
            SetColour(bmp, 8 + x, y, true);
            SetColour(bmp, 24 + x, y, false);
        }
}

bool HasMarks(const CPageBitmap& bmp) {
    if (!bmp.IsAllocated())
        return false;
    // Leaves out the outer ring of both squares and accepts luminance up to 60 as black and from
    // 195 as white, so blurred JPEG edges still pass. Needing both squares rules out a plain page.
    for (int y = 9; y < 15; ++y)
        for (int x = 1; x < 7; ++x)
            if (Luma(bmp.PixelColour(8 + x, y)) > 60 || Luma(bmp.PixelColour(24 + x, y)) < 195)
                return false;
    return true;
}

} // namespace doctest
