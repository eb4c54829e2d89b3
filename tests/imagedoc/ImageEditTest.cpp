// The image view's page edits, selection edits and one-level undo, on a five-page working copy:
// each edit reaches the working copy at once and its thumbnail, undo gives the page back, and a
// failing edit leaves the page in memory and in the working copy as it was.

#include "ImageDocTestSupport.h"
#include "support/StatusBarRecorder.h"

#include "controls/CMyCustomEdit.h"
#include "docparts/CInputAngleDlg.h"
#include "docparts/rgnRec.h"
#include "formats/RedBlackPlanes.h"
#include "formats/TextStamp.h"
#include "imagedoc/CInserpageDlg.h"
#include "imagedoc/ChildViewTIFF.h"
#include "imagedoc/ImageViewPages.h"
#include "imagedoc/RQ9Thumb.h"
#include "imagedoc/ViewTIFF.h"
#include "imagedoc/ViewThumbnail.h"
#include "imaging/AllocationLimit.h"
#include "imaging/PageEditOps.h"
#include "imaging/RegionOps.h"
#include "platform/MessageBox.h"
#include "platform/SettingsStore.h"
#include "platform/StringTable.h"
#include "support/TestEnvironment.h"
#include "support/TestPictures.h"

#include <QApplication>
#include <QClipboard>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <functional>
#include <tiffio.h>

using doctest::ImageDocTestBase;
using fixtures::Kind;
using fixtures::MakePage;

namespace {

// Page size shared by the fixtures and the expected coordinates. H has to stay above 1000, since
// the progress test waits for the bar's move at row 1000, and both sizes are even so that the
// stamp test can cut the page into four equal quadrants.
constexpr int W = 1600, H = 1200;

// Writes straight into the pixel buffer without a bounds check, so the point must lie on the page.
// A 1-bit page packs eight pixels to a byte, leftmost in the high bit: x = 10 goes to byte 1 with
// mask 0x80 >> 2 = 0x20. Other kinds hold one byte per pixel, where black is 0 on grey and index 2
// in the palette.
void SetBlack(fixtures::Page& p, int x, int y) {
    if (p.kind == Kind::Bilevel)
        p.pixels[size_t(y * p.BytesPerRow() + x / 8)] |= uint8_t(0x80 >> (x % 8));
    else
        p.pixels[size_t(y * p.BytesPerRow() + x)] = p.kind == Kind::Grey ? 0 : 2;
}
// Needs a page with one byte per pixel and the white-red-black palette; on a 1-bit page the same
// index would address a group of eight pixels instead of one.
void SetRed(fixtures::Page& p, int x, int y) {
    p.pixels[size_t(y * p.BytesPerRow() + x)] = 1; // index 1 of the white-red-black palette
}
// QRect's right() and bottom() are the last pixels inside the rectangle, hence the inclusive
// loops: QRect(200, 200, 60, 40) paints columns 200 to 259 and rows 200 to 239.
void FillRect(fixtures::Page& p, const QRect& r, bool red = false) {
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            red ? SetRed(p, x, y) : SetBlack(p, x, y);
}

// A white page with a black block, a long rule and single-pixel specks; seed moves the block so
// that the five pages differ.
fixtures::Page ContentPage(Kind kind, int seed = 0) {
    // MakePage supplies the size and format; its pixels are then overwritten completely, so the
    // content depends on nothing but kind and seed. At 200 dpi the 1600 columns make 203 mm.
    fixtures::Page p = MakePage(kind, W, H, COMPRESSION_NONE, 0, 200.0);
    // White is 255 on a grey page but 0 on the others: a clear bit on a 1-bit page, palette index
    // 0 on a red-black one.
    std::fill(p.pixels.begin(), p.pixels.end(), uint8_t(kind == Kind::Grey ? 255 : 0));
    // Seed 0 puts the block at columns 200 to 259 and seed 4 at 360 to 419, so for the seeds in
    // use it stays clear of the rule and the specks.
    FillRect(p, QRect(200 + seed * 40, 200, 60, 40));
    FillRect(p, QRect(300, 900, 1000, 3));
    // These points must stay the same as kSpecks below, which the despeckle checks read back.
    for (const QPoint& s : {QPoint(500, 500), QPoint(1300, 400), QPoint(700, 1100)})
        SetBlack(p, s.x(), s.y());
    return p;
}
// Two specks lie left of x = 800 and one right of it, which lets a selection of the left half show
// that despeckling stops at its edge.
const QPoint kSpecks[] = {QPoint(500, 500), QPoint(1300, 400), QPoint(700, 1100)};

// One page of a TIFF file as libtiff reads it.
struct TiffPage {
    // The defaults survive when the file or the page cannot be read: photometric -1 matches no
    // real tag value and the image stays null.
    int bitsPerSample = 0, samplesPerPixel = 0, photometric = -1;
    // Plain 0 has a zero alpha byte, whereas qRgb() sets alpha to 255, so a page without a colour
    // map cannot be taken for one whose entry 1 is a real colour.
    QRgb paletteEntry1 = 0; // entry 1 of a colour map
    QImage image;           // RGB32, top-left first
};

// Reads the page through libtiff instead of the program's own reader, so the tests compare what
// was really written to the file. Pages count from 1, and a file that does not open or a page that
// does not exist gives the defaults of TiffPage.
TiffPage ReadTiffPage(const QString& path, int page) {
    TiffPage out;
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif)
        return out;
    // libtiff counts directories from 0, so page 1 is directory 0.
    if (TIFFSetDirectory(tif, tdir_t(page - 1))) {
        uint32_t w = 0, h = 0;
        uint16_t bps = 1, spp = 1, photometric = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        // The defaulted getter gives the TIFF default of 1 when a file leaves the tag out, which
        // is allowed for 1-bit pages.
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        out.bitsPerSample = bps;
        out.samplesPerPixel = spp;
        out.photometric = photometric;
        uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        // Colour map entries are 16 bits wide, so the shift brings 65535 down to 255. The three
        // arrays belong to libtiff and are valid only while the file is open, so entry 1 is copied
        // out here.
        if (photometric == PHOTOMETRIC_PALETTE && TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b))
            out.paletteEntry1 = qRgb(r[1] >> 8, g[1] >> 8, b[1] >> 8);
        std::vector<uint32_t> raster(size_t(w) * h);
        // libtiff converts any supported depth and palette to RGBA, which gives pages of different
        // formats one comparable form. Its plain variant starts at the bottom row; asking for
        // top-left makes row 0 the top one, as in QImage.
        if (TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0)) {
            out.image = QImage(int(w), int(h), QImage::Format_RGB32);
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x) {
                    // libtiff packs red in the lowest byte while QRgb has blue there, so the
                    // channels are taken apart and put together again instead of copying the word.
                    const uint32_t v = raster[size_t(y) * w + x];
                    out.image.setPixel(int(x), int(y), qRgb(TIFFGetR(v), TIFFGetG(v), TIFFGetB(v)));
                }
        }
    }
    TIFFClose(tif);
    return out;
}

// Brings a page of any depth to RGB32, the format ReadTiffPage produces, so that the page in
// memory and the page in the file can be compared by hash.
QImage Rgb(const CPageBitmap& b) {
    return ViewedImage(b).convertToFormat(QImage::Format_RGB32);
}
// Hashes row by row and takes only the pixel bytes, so padding at the end of a scan line cannot
// make equal pictures differ. Two hashes can be compared only if both images have the same format;
// the tests pass RGB32, where 1600 pixels make 6400 bytes a row.
QByteArray Hash(const QImage& image) {
    QCryptographicHash h(QCryptographicHash::Sha1);
    for (int y = 0; y < image.height(); ++y)
        h.addData(QByteArrayView(reinterpret_cast<const char*>(image.constScanLine(y)),
                                 image.width() * image.depth() / 8));
    return h.result();
}

// A stand-in raster tool: prints `answer` for DESKEW and, for DESPECK, copies its input to the
// result unless told to write nothing; exits with `code`.
QString StandInTool(const QString& folder, const QString& answer, int code = 0, bool writeResult = true) {
    // The caller passes a folder of its own, because the name is fixed and a second tool in the
    // same folder would replace the first.
    const QString path = folder + QStringLiteral("/tolvex");
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    // The script gets the input file as $1 and the operation as $2, and leaves a despeckled page
    // beside the input with .dst.tif added to the name. The answer is echoed for any operation,
    // and the exit code comes last, so a tool can write a result and still report failure.
    f.write(QStringLiteral("#!/bin/sh\n"
                           "if [ \"$2\" = DESPECK ] && [ %1 = 1 ]; then cp \"$1\" \"$1.dst.tif\"; fi\n"
                           "echo %2\n"
                           "exit %3\n")
                .arg(writeResult ? 1 : 0)
                .arg(answer)
                .arg(code)
                .toUtf8());
    // Closing flushes the script and releases the write handle; a system may refuse to start a
    // file that is still open for writing. The execute permission is needed because a newly
    // created file does not have it.
    f.close();
    f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    return path;
}

// Common ground of the edit tests: an editable host, lossless storage, recorded message boxes and
// a stamp the test can change. Tests call OpenFive, mark a selection with Select or SelectPolygon,
// send a command to the view, then compare the page in memory, the working copy and the thumbnail.
// What SetUp installs globally, TearDown takes out again.
class ImageEditBase : public ImageDocTestBase {
protected:
    void SetUp() override {
        ImageDocTestBase::SetUp();
        // The base host refuses editing by default, so without this the edit commands would meet a
        // read-only document.
        host.canEdit = true;
        host.highResThumb = true; // thumbnails average the page, so thin hatch lines show
        // Grey and colour pages kept lossless (LZW), so pixels read back exactly.
        CSettingsStore().PutInt(QStringLiteral("Settings"), QStringLiteral("TIFF_COMPRESSIONTYPE_GRAY"), 2);
        // Message boxes are answered here with 1 instead of waiting for a user, and their string
        // ids are kept so that a test can require a certain message or none.
        SetMessageBoxResponder([this](const MessageBoxRequest& r) {
            messages.push_back(r.stringId);
            return 1;
        });
        stamp.corner = 0;
        stamp.dateOn = false;
        stamp.fileNameOn = false;
        stamp.text = QStringLiteral("STAMP");
        stamp.fontName = QStringLiteral("DejaVu Sans");
        // The provider reads the member at the time of the call, so a test may change the stamp
        // after SetUp and the next stamp command uses the new values.
        SetViewerStampRecordProvider([this] { return stamp; });
        area->resize(1000, 760);
        area->show();
    }
    void TearDown() override {
        // Lifted here as well as in the test, because a failed ASSERT leaves the test body before
        // its own reset.
        SetPageAllocationLimit(0);
        // The responder and the stamp provider hold this fixture's pointer and must be gone before
        // the fixture is destroyed, or a later test would call into a dead object.
        SetMessageBoxResponder({});
        SetViewerStampRecordProvider({});
        CSettingsStore().Remove(QStringLiteral("Settings"), QStringLiteral("TIFF_COMPRESSIONTYPE_GRAY"));
        ImageDocTestBase::TearDown();
    }

    // Opens a five-page working copy of `first` followed by four 1-bit content pages, on page
    // `page`, its thumbnails built.
    CRQ9TIFFDoc* OpenFive(const fixtures::Page& first, int page = 1) {
        // The first page has seed 0 or the caller's content and the others have seeds 1 to 4, so
        // an edit that lands on the wrong page changes a picture that can be told apart.
        std::vector<fixtures::Page> pages = {first};
        for (int i = 1; i < 5; ++i)
            pages.push_back(ContentPage(Kind::Bilevel, i));
        // The counter gives each call in a test its own file, five1.tif, five2.tif and so on, so a
        // loop over cases never reopens a file used by an earlier case.
        CRQ9TIFFDoc* doc =
            Open(doctest::WriteTiffFile(Path(QStringLiteral("five%1.tif").arg(++opened)), pages));
        if (!doc)
            return nullptr;
        // The frame is an ancestor of the view, so the walk goes up the parent chain until it
        // finds the frame to maximize.
        for (QWidget* w = doc->m_pView; w; w = w->parentWidget())
            if (auto* frame = qobject_cast<CChildViewTIFF*>(w))
                frame->showMaximized();
        // Lets the event loop handle the resize and paint events before the test goes on.
        QTest::qWait(30);
        if (page != 1)
            doc->m_pView->GoToPage(page);
        CViewThumbnail* pane = qobject_cast<CViewThumbnail*>(doc->m_pThumbnailPane);
        QElapsedTimer t;
        t.start();
        // Waits until the thumbnail pane has finished its first pass. Otherwise a thumbnail could
        // still be missing, or its first build could be mistaken for the rebuild after an edit. At
        // the deadline the document is returned all the same.
        while (pane && pane->m_completedPasses == 0 && t.elapsed() < testenv::kWaitDeadlineMs)
            QTest::qWait(20);
        return doc;
    }
    // Adds a rectangle to the view's regions as a drawn selection would; a second call adds
    // another region and does not replace the first.
    static void Select(CViewTIFF* v, const QRect& r) {
        auto rec = std::make_unique<rgnRec>();
        // The record keeps the edges one past the last pixel while QRect's right() is the last
        // pixel itself, hence the + 1: QRect(0, 0, 800, 1200) is stored with right edge 800 and
        // covers columns 0 to 799.
        rec->rect.setCoords(r.left(), r.top(), r.right() + 1, r.bottom() + 1);
        v->m_regions.push_back(std::move(rec));
        // The region list alone does not reach the page; this hands the selection to the bitmap,
        // where the edits look for it.
        v->ApplySelectionToBitmap();
    }
    static void SelectPolygon(CViewTIFF* v, const QPolygon& polygon) {
        auto rec = std::make_unique<rgnRec>();
        // Marks the record as an outline, so that its point list counts instead of its rectangle.
        rec->isRectangle = 0;
        rec->points = std::vector<QPoint>(polygon.begin(), polygon.end());
        // The point list is closed by an end marker and not by its length, so the marker has to
        // follow the last corner.
        rec->points.push_back(OutlineEnd());
        v->m_regions.push_back(std::move(rec));
        v->ApplySelectionToBitmap();
    }
    // Asks the view for the state of a command as a menu would. Both flags start as false, so a
    // command the view does not touch reads as disabled.
    static bool Enabled(CViewTIFF* v, int id) {
        bool enabled = false, checked = false;
        v->UpdateCommand(id, enabled, checked);
        return enabled;
    }
    // Returns the bytes of the current page's cached thumbnail file, so equal results mean the
    // same thumbnail and different ones mean it was rebuilt from other content. Entries count from
    // 0 while m_currentPage counts from 1. No pane, entry or thumbnail gives an empty array, which
    // callers must rule out before they compare.
    QByteArray ThumbBytes(CRQ9TIFFDoc* doc) {
        auto* pane = qobject_cast<CViewThumbnail*>(doc->m_pThumbnailPane);
        thumbInfoRec* e = pane ? pane->Entry(doc->m_currentPage - 1) : nullptr;
        return e && e->pThumb ? doctest::ReadAll(e->pThumb->m_cacheFile) : QByteArray();
    }

    // String ids of the message boxes in the order shown. A test that loops over failing cases has
    // to clear it before each case.
    std::vector<int> messages;
    TextStampRecord stamp;
    int opened = 0;
};

// These classes add nothing to the base; they give the tests their suite names, so that a group
// can be run by itself.
class ImageEditPage : public ImageEditBase {};
class ImageEditDeskew : public ImageEditBase {};
class ImageEditDepth : public ImageEditBase {};
class ImageEditSelection : public ImageEditBase {};
class ImageEditFailure : public ImageEditBase {};
class ImageEditUndo : public ImageEditBase {};
class ProgressDisplay : public ImageEditBase {};

} // namespace

// ---------------------------------------------------------------- every edit, written and undone

TEST_F(ImageEditPage, EachEditIsInTheWorkingCopyRebuildsItsThumbnailAndUndoes) {
    const QString tool = testenv::InstallDir() + QStringLiteral("/tolvex");
    struct Case {
        const char* name;
        // Run on the open view; edits go through OnCommand where there is a command for them, so
        // the dispatch is tested too.
        std::function<void(CViewTIFF*)> edit;
        // The page the edit must make from the page before it (null: checked by `check`).
        std::function<void(CPageBitmap&)> expected;
        std::function<void(const QImage& before, const QImage& after)> check;
    };
    // Makes the expected page by calling the imaging operation directly on a copy, so the
    // comparison shows whether the view chose the right turn. Degrees are clockwise: a left turn
    // is 270.
    auto turned = [](int degrees) { return [degrees](CPageBitmap& b) { RotatePageRightAngle(b, degrees); }; };
    // Angles are hundredths of a degree within a full turn of 36000, so -1.5 degrees is written as
    // 36000 - 150 = 35850.
    auto kept = [](int hundredths) {
        return [hundredths](CPageBitmap& b) { RotatePageKeepSize(b, hundredths); };
    };
    // Takes the place of drawing a line with the mouse: the first command starts the line tool,
    // the two members are set as after a finished line (state 2), and the second command turns the
    // page by it.
    auto line = [](QRect coords) {
        return [coords](CViewTIFF* v) {
            v->OnCommand(32811);
            v->m_skewLine = coords;
            v->m_skewLineState = 2;
            v->OnCommand(32817);
        };
    };
    auto specksGone = [](bool onlyLeft) {
        return [onlyLeft](const QImage& before, const QImage& after) {
            // The condition groups as (!onlyLeft || x < 800) ? white : black. With onlyLeft set,
            // the speck at x = 1300 must still be black and those at 500 and 700 must be white.
            for (const QPoint& s : kSpecks)
                EXPECT_EQ(qGray(after.pixel(s)), !onlyLeft || s.x() < 800 ? 255 : 0) << s.x() << "," << s.y();
            EXPECT_EQ(qGray(after.pixel(270, 220)), 0); // the block stays
            EXPECT_EQ(qGray(before.pixel(270, 220)), 0);
        };
    };
    // The stamp's exact pixels depend on the font, so the check is on place only: more than 50
    // pixels must change inside the expected quadrant and none outside it.
    auto stampIn = [](QRect quadrant) {
        return [quadrant](const QImage& before, const QImage& after) {
            int inside = 0, outside = 0;
            for (int y = 0; y < after.height(); ++y)
                for (int x = 0; x < after.width(); ++x)
                    if (after.pixel(x, y) != before.pixel(x, y))
                        ++(quadrant.contains(x, y) ? inside : outside);
            EXPECT_GT(inside, 50);
            EXPECT_EQ(outside, 0);
        };
    };
    // Each entry names an edit and how to judge it, by an exact expected page or by a check. In
    // the slanted line, a drop of 17 over 1000 pixels is 0.97 degrees, so the page must turn back
    // by that much: 36000 - 97.39, cut to 35902.
    std::vector<Case> cases = {
        {"rotate left", [](CViewTIFF* v) { v->OnCommand(32300); }, turned(270), {}},
        {"rotate right", [](CViewTIFF* v) { v->OnCommand(32301); }, turned(90), {}},
        {"rotate 180", [](CViewTIFF* v) { v->OnCommand(32302); }, turned(180), {}},
        {"deskew by a line drawn down", line(QRect(QPoint(600, 100), QPoint(600, 700))), kept(27000), {}},
        {"deskew by a line drawn up", line(QRect(QPoint(600, 700), QPoint(600, 100))), kept(9000), {}},
        {"deskew by a slanted line",
         line(QRect(QPoint(100, 100), QPoint(1100, 117))),
         kept(int(std::atan(17.0 / 1000) * -18000 / M_PI + 36000)),
         {}},
        {"deskew by angle -1.5", [](CViewTIFF* v) { v->Edits().DeskewByAngle(-1.5); }, kept(35850), {}},
        {"despeckle the page", [](CViewTIFF* v) { v->Despeckle(3); }, {}, specksGone(false)},
        {"despeckle inside a selection",
         [](CViewTIFF* v) {
             // Covers columns 0 to 799 over the full height, so the speck at x = 1300 lies
             // outside.
             Select(v, QRect(0, 0, 800, 1200));
             v->Despeckle(3);
         },
         {},
         specksGone(true)},
        {"hatch",
         [](CViewTIFF* v) {
             Select(v, QRect(400, 300, 800, 600));
             v->OnCommand(32307);
         },
         [](CPageBitmap& b) {
             // Uses the same rectangle as the selection above; the two must change together, or
             // the expected hatch covers another area.
             HatchRegion(b, CPageRegion(QRect(400, 300, 800, 600)), HatchBDiagonal, qRgb(0, 0, 0));
         },
         {}},
    };
    // Indexed by the stamp's corner number: 0 top left, 1 top right, 2 bottom left, 3 bottom
    // right.
    const QRect quadrants[] = {QRect(0, 0, W / 2, H / 2), QRect(W / 2, 0, W / 2, H / 2),
                               QRect(0, H / 2, W / 2, H / 2), QRect(W / 2, H / 2, W / 2, H / 2)};
    for (int corner = 0; corner < 4; ++corner)
        cases.push_back({"stamp",
                         [this, corner](CViewTIFF* v) {
                             // Set when the edit runs and not when the case is built, because the
                             // four cases share one stamp record; corner is captured by value so
                             // that each keeps its own number.
                             stamp.corner = corner;
                             v->OnCommand(32826);
                         },
                         {},
                         stampIn(quadrants[corner])});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        // Page 2 and not page 1, so an edit that ignored the current page would show. Its seed is
        // 1, which puts the block at columns 240 to 299, around the point (270, 220) that the
        // despeckle check reads.
        CRQ9TIFFDoc* doc = OpenFive(ContentPage(Kind::Bilevel, 0), 2);
        ASSERT_NE(doc, nullptr);
        CViewTIFF* v = doc->m_pView;
        v->Edits().m_toolPath = tool;
        ASSERT_EQ(doc->m_currentPage, 2);
        const QImage before = Rgb(doc->m_bitmap);
        // The neighbouring page, kept to show that writing page 2 leaves other pages alone.
        const QImage otherBefore = ReadTiffPage(doc->m_workFile, 3).image;
        CPageBitmap expected;
        // Copied before the edit, since the expected page is made from the state the edit started
        // with.
        ASSERT_TRUE(expected.CopyFrom(doc->m_bitmap));
        const QByteArray thumbBefore = ThumbBytes(doc);
        // An empty array would make the later comparison for a changed thumbnail pass without a
        // thumbnail to compare.
        ASSERT_FALSE(thumbBefore.isEmpty());
        EXPECT_FALSE(Enabled(v, 57643));

        c.edit(v);
        EXPECT_TRUE(messages.empty());
        const QImage after = Rgb(doc->m_bitmap);
        // Guards the checks below: if the edit did nothing, the file would equal the page and undo
        // would seem to work.
        ASSERT_NE(Hash(after), Hash(before));
        if (c.expected) {
            c.expected(expected);
            EXPECT_EQ(Hash(Rgb(expected)), Hash(after));
        } else {
            c.check(before, after);
        }
        // In the working copy at once, the other pages untouched, the thumbnail rebuilt.
        EXPECT_EQ(Hash(ReadTiffPage(doc->m_workFile, 2).image), Hash(after));
        EXPECT_EQ(Hash(ReadTiffPage(doc->m_workFile, 3).image), Hash(otherBefore));
        EXPECT_NE(ThumbBytes(doc), thumbBefore);
        EXPECT_TRUE(doc->IsModified());

        ASSERT_TRUE(Enabled(v, 57643));
        v->OnCommand(57643);
        EXPECT_EQ(Hash(Rgb(doc->m_bitmap)), Hash(before));
        EXPECT_EQ(Hash(ReadTiffPage(doc->m_workFile, 2).image), Hash(before));
        // Undo has to rebuild the thumbnail too, and the same page must give the same bytes.
        EXPECT_EQ(ThumbBytes(doc), thumbBefore);
        EXPECT_FALSE(Enabled(v, 57643)); // one level only
        Close(doc);
    }
}

// ---------------------------------------------------------------- automatic deskew

TEST_F(ImageEditDeskew, OnlyAnglesFromSevenHundredthsToFiveDegreesTurnThePage) {
    struct Case {
        const char* answer;
        int turn; // hundredths, 0 = none
    };
    // The cases sit around both limits: 5 hundredths is too small to act on, 7 is the smallest
    // that turns, 500 is still accepted and 600 is too much.
    for (const Case& c : {Case{"1005", 0}, Case{"1007", 7}, Case{"1500", 500}, Case{"1600", 0}}) {
        SCOPED_TRACE(c.answer);
        CRQ9TIFFDoc* doc = OpenFive(ContentPage(Kind::Bilevel));
        ASSERT_NE(doc, nullptr);
        CViewTIFF* v = doc->m_pView;
        v->Edits().m_toolPath =
            StandInTool(testenv::NewFolder(QStringLiteral("tool")), QString::fromLatin1(c.answer));
        CPageBitmap expected;
        ASSERT_TRUE(expected.CopyFrom(doc->m_bitmap));
        // For the answers that must not turn the page, the expected page stays an unchanged copy.
        if (c.turn)
            RotatePageKeepSize(expected, c.turn);
        v->OnCommand(32303);
        EXPECT_TRUE(messages.empty());
        EXPECT_EQ(Hash(Rgb(doc->m_bitmap)), Hash(Rgb(expected)));
        EXPECT_EQ(Hash(ReadTiffPage(doc->m_workFile, 1).image), Hash(Rgb(expected)));
        // The busy counter must be back at 0 whether or not the page was turned, or the view would
        // go on counting itself as busy.
        EXPECT_EQ(v->m_busy, 0);
        Close(doc);
    }
}

// The angle of the long rule between two columns (degrees, clockwise positive as the y axis runs
// down): the first black row of each column below y0.
double RuleAngle(const QImage& page, int x0, int x1, int y0) {
    // Searches downwards from y0, so content above that row is not taken for the rule; y0 must lie
    // above the rule in both columns. A column without black gives -1.
    auto firstBlack = [&](int x) {
        for (int y = y0; y < page.height(); ++y)
            if (qGray(page.pixel(x, y)) < 128)
                return y;
        return -1;
    };
    // Rows grow downwards, so a positive result means the rule falls to the right. Over the 600
    // columns from 500 to 1100, a rise of 21 rows gives about -2 degrees.
    return std::atan(double(firstBlack(x1) - firstBlack(x0)) / (x1 - x0)) * 180.0 / M_PI;
}

TEST_F(ImageEditDeskew, TheRealToolLevelsAPageTurnedByTwoDegrees) {
    const QImage img = fixtures::TurnedPlan(W, H, QRect(300, 300, 1000, 700), 800, -2.0);
    fixtures::Page page = MakePage(Kind::Bilevel, W, H, COMPRESSION_NONE, 0, 200.0);
    // Clears what MakePage drew, since SetBlack can only add black and the loop sets nothing but
    // the dark pixels of the turned plan.
    std::fill(page.pixels.begin(), page.pixels.end(), 0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (qGray(img.pixel(x, y)) < 128)
                SetBlack(page, x, y);
    CRQ9TIFFDoc* doc = OpenFive(page);
    ASSERT_NE(doc, nullptr);
    CViewTIFF* v = doc->m_pView;
    // Makes sure that the page starts out tilted, so the level result below must come from the
    // edit.
    ASSERT_NEAR(RuleAngle(Rgb(doc->m_bitmap), 500, 1100, 760), -2.0, 0.2);
    v->Edits().m_toolPath = testenv::InstallDir() + QStringLiteral("/tolvex");
    v->OnCommand(32303);
    EXPECT_TRUE(messages.empty());
    // A tolerance of 0.1 degree over 600 columns is about one pixel row, the finest step this
    // measurement can resolve.
    EXPECT_NEAR(RuleAngle(Rgb(doc->m_bitmap), 500, 1100, 760), 0.0, 0.1);
    EXPECT_NEAR(RuleAngle(ReadTiffPage(doc->m_workFile, 1).image, 500, 1100, 760), 0.0, 0.1);
}

// ---------------------------------------------------------------- depths and colours

TEST_F(ImageEditDepth, HatchAndStampTakeThePageToTheDepthTheirColourNeeds) {
    const QRgb red = qRgb(255, 0, 0);
    struct Case {
        const char* name;
        Kind kind;
        bool hatch; // else a stamp
        int colour; // hatch pattern or stamp colour
        // Bits per sample times samples per pixel, so an RGB page counts as 24.
        int bits;   // of the working copy's page
        int photometric;
        QRgb expectedColour; // of a changed pixel
    };
    // The page takes the smallest format that can hold its old content and the new colour. One red
    // on black and white fits a palette and grey on 1-bit fits an 8-bit grey page, but red on a
    // grey page needs full RGB.
    const Case cases[] = {
        {"red hatch on 1-bit", Kind::Bilevel, true, 3, 8, PHOTOMETRIC_PALETTE, red},
        {"red hatch on grey", Kind::Grey, true, 3, 8 * 3, PHOTOMETRIC_RGB, red},
        {"grey stamp on 1-bit", Kind::Bilevel, false, 2, 8, PHOTOMETRIC_MINISBLACK, qRgb(128, 128, 128)},
        {"red stamp on grey", Kind::Grey, false, 1, 8 * 3, PHOTOMETRIC_RGB, red},
        {"red stamp on 1-bit", Kind::Bilevel, false, 1, 8, PHOTOMETRIC_PALETTE, red},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRQ9TIFFDoc* doc = OpenFive(ContentPage(c.kind));
        ASSERT_NE(doc, nullptr);
        CViewTIFF* v = doc->m_pView;
        const QImage before = Rgb(doc->m_bitmap);
        if (c.hatch) {
            Select(v, QRect(400, 300, 800, 500));
            doc->m_hatchPattern = c.colour;
            v->OnCommand(32307);
        } else {
            doc->m_stampColor = c.colour;
            v->OnCommand(32826);
        }
        EXPECT_TRUE(messages.empty());
        const TiffPage written = ReadTiffPage(doc->m_workFile, 1);
        // Checked in the file as libtiff reports it; the same number is compared with the
        // document's own depth further down, so the two cannot drift apart.
        EXPECT_EQ(written.bitsPerSample * written.samplesPerPixel, c.bits);
        EXPECT_EQ(written.photometric, c.photometric);
        // Other formats have no colour map, so entry 1 says something only for a palette page.
        if (c.photometric == PHOTOMETRIC_PALETTE) {
            EXPECT_EQ(written.paletteEntry1, red);
        }
        EXPECT_EQ(doc->m_bitsPerPixel, c.bits);
        // The changed pixels show the colour, as libtiff reads it and as the page holds it; text
        // on a 24-bit page is smoothed, so its edge pixels only lie between the colour and white.
        auto ofTone = [&](QRgb p) {
            // For red, full red with equal green and blue passes, so a smoothed edge such as (255,
            // 120, 120) is accepted and a blue or dark tint is not. For grey, any pixel with three
            // equal channels passes.
            return c.expectedColour == red ? qRed(p) == 255 && qGreen(p) == qBlue(p)
                                           : qRed(p) == qGreen(p) && qGreen(p) == qBlue(p);
        };
        int changed = 0;
        const QImage after = Rgb(doc->m_bitmap);
        // Shows that the conversion to the new depth came out the same in memory and in the file.
        EXPECT_EQ(Hash(after), Hash(written.image));
        for (int y = 0; y < H; y += 1)
            for (int x = 0; x < W; ++x)
                if (written.image.pixel(x, y) != before.pixel(x, y)) {
                    // Counts only pixels with exactly the wanted colour, so smoothed edges alone
                    // cannot satisfy the minimum below.
                    changed += written.image.pixel(x, y) == c.expectedColour;
                    ASSERT_TRUE(ofTone(written.image.pixel(x, y))) << x << "," << y;
                }
        EXPECT_GT(changed, 50);
        Close(doc);
    }
}

TEST_F(ImageEditDepth, AStampOutsideThePageShowsItsMessageAndLeavesThePage) {
    CRQ9TIFFDoc* doc = OpenFive(ContentPage(Kind::Bilevel));
    ASSERT_NE(doc, nullptr);
    CViewTIFF* v = doc->m_pView;
    // The checksum covers the whole file, so even a rewrite of the page with equal pixels could
    // show up as a change.
    const QByteArray memory = Hash(Rgb(doc->m_bitmap)), file = doctest::Checksum(doc->m_workFile);
    // At 200 dpi an offset of 400 mm is about 3150 pixels, far to the right of the 1600-pixel
    // page.
    stamp.xOffsetMm = 400; // the page is 203 mm wide
    doc->m_stampColor = 1;
    v->OnCommand(32826);
    EXPECT_EQ(messages, std::vector<int>{2058});
    EXPECT_EQ(Hash(Rgb(doc->m_bitmap)), memory);
    // A red stamp would need 8 bits, so a depth still at 1 shows that the refused stamp did not
    // leave the page converted.
    EXPECT_EQ(doc->m_bitmap.BitsPerPixel(), 1);
    EXPECT_EQ(doctest::Checksum(doc->m_workFile), file);
    EXPECT_FALSE(Enabled(v, 57643));
}

TEST_F(ImageEditDepth, DespeckleOfARedBlackPageKeepsRedRedAndBlackBlack) {
    fixtures::Page page = ContentPage(Kind::RedBlackPalette);
    FillRect(page, QRect(900, 200, 60, 40), true);
    // Single red pixels beside the black specks of ContentPage: cleaning has to work on the red
    // content as well as on the black.
    for (const QPoint& s : {QPoint(1000, 600), QPoint(1200, 700)})
        SetRed(page, s.x(), s.y());
    for (bool selection : {false, true}) {
        SCOPED_TRACE(selection ? "inside a selection" : "whole page");
        CRQ9TIFFDoc* doc = OpenFive(page);
        ASSERT_NE(doc, nullptr);
        CViewTIFF* v = doc->m_pView;
        ASSERT_TRUE(doc->IsRedBlackPage());
        v->Edits().m_toolPath = testenv::InstallDir() + QStringLiteral("/tolvex");
        // The selection ends before x = 1100, so it holds the red speck at x = 1000 but not the
        // one at 1200.
        if (selection)
            Select(v, QRect(0, 0, 1100, 1200)); // the red speck at 1200 stays
        v->Despeckle(3);
        EXPECT_TRUE(messages.empty());
        // The page must stay a red-black page after cleaning; the colours below are then checked
        // in memory and in the file.
        ASSERT_TRUE(doc->IsRedBlackPage());
        for (const QImage& img : {Rgb(doc->m_bitmap), ReadTiffPage(doc->m_workFile, 1).image}) {
            EXPECT_EQ(img.pixel(920, 220), qRgb(255, 0, 0)); // red block
            EXPECT_EQ(img.pixel(220, 220), qRgb(0, 0, 0));   // black block
            EXPECT_EQ(img.pixel(1000, 600), qRgb(255, 255, 255));
            EXPECT_EQ(img.pixel(1200, 700), selection ? qRgb(255, 0, 0) : qRgb(255, 255, 255));
            EXPECT_EQ(img.pixel(500, 500), qRgb(255, 255, 255));
        }
        Close(doc);
    }
}

// ---------------------------------------------------------------- selection edits

TEST_F(ImageEditSelection, DeletePasteAndRecolourTheSelection) {
    const QRgb white = qRgb(255, 255, 255), black = qRgb(0, 0, 0), red = qRgb(255, 0, 0);
    fixtures::Page full = ContentPage(Kind::Bilevel);
    // Each set bit is black, so on this page whitening shows at any point and the polygon's whole
    // outline can be checked.
    std::fill(full.pixels.begin(), full.pixels.end(), uint8_t(0xFF)); // all black
    const QPolygon triangle({QPoint(100, 100), QPoint(500, 100), QPoint(100, 500)});
    // Larger than the room left on the page: pasted at (1200, 1000), only its left 400 columns and
    // top 200 rows fit. The bar on its top edge shows that the picture starts at the selection's
    // corner and is neither centred nor scaled.
    const QImage pasted = [] {
        QImage img(700, 300, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        p.fillRect(0, 0, 700, 10, Qt::black); // a bar along its top edge
        return img;
    }();
    struct Case {
        const char* name;
        fixtures::Page page;
        bool editable;
        std::function<void(CViewTIFF*)> edit;
        // Gives the wanted colour from the position and the colour before the edit. The value
        // qRgb(1, 2, 3) is a marker for pixels that are not judged.
        std::function<QRgb(int x, int y, QRgb before)> expected;
    };
    const std::vector<Case> cases = {
        {"delete with a polygon whitens exactly the polygon", full, true,
         [&](CViewTIFF* v) {
             SelectPolygon(v, triangle);
             v->OnCommand(32810);
         },
         // The triangle's edges lie on x = 100, y = 100 and x + y = 600; pixels within two of an
         // edge are not judged.
         [&](int x, int y, QRgb before) {
             if (x > 101 && y > 101 && x + y < 598)
                 return white;
             // Outside the triangle the page must be as before; the band between the two tests is
             // returned as the marker, since edge pixels may fall on either side.
             return x < 99 || y < 99 || x + y > 602 ? before : qRgb(1, 2, 3);
         }},
        {"a paste larger than the selection covers the page from its corner", ContentPage(Kind::Bilevel),
         true,
         [&](CViewTIFF* v) {
             QApplication::clipboard()->setImage(pasted);
             Select(v, QRect(1200, 1000, 50, 50));
             v->OnCommand(57637);
         },
         [](int x, int y, QRgb before) {
             // The bar is ten rows high, so rows 1000 to 1009 are black and the rest of the pasted
             // area is white, whatever was there before.
             if (x >= 1200 && y >= 1000)
                 return y < 1010 ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
             return before;
         }},
        {"paste on a read-only document does nothing", ContentPage(Kind::Bilevel), false,
         [&](CViewTIFF* v) {
             QApplication::clipboard()->setImage(pasted);
             Select(v, QRect(100, 100, 50, 50));
             // The paste command is offered on a read-only document too, so the refusal has to
             // come when the command runs.
             EXPECT_TRUE(Enabled(v, 57637));
             v->OnCommand(57637);
         },
         [](int, int, QRgb before) { return before; }},
        {"to white-red on a 1-bit rectangle", ContentPage(Kind::Bilevel), true,
         [&](CViewTIFF* v) {
             Select(v, QRect(0, 0, 800, 1200));
             // On a 1-bit page only the change to white-red makes sense, so the opposite command
             // must be disabled.
             EXPECT_TRUE(Enabled(v, 32868));
             EXPECT_FALSE(Enabled(v, 32867));
             v->OnCommand(32868);
         },
         [&](int x, int, QRgb before) { return x < 800 && before == black ? red : before; }},
        {"to black-and-white with two rectangles covers their bounding rectangle",
         [] {
             fixtures::Page p = ContentPage(Kind::RedBlackPalette);
             // The band covers columns 100 to 1299 and rows 600 to 799, so it runs on past the
             // right edge of the selections' bounding rectangle at 1100.
             FillRect(p, QRect(100, 600, 1200, 200), true); // a red band
             return p;
         }(),
         true,
         [&](CViewTIFF* v) {
             // The two rectangles touch neither each other nor the middle of the band. Their
             // common bounds are columns 50 to 1099 and rows 550 to 799, and the band must turn
             // black there, also between the selections.
             Select(v, QRect(50, 550, 100, 100));
             Select(v, QRect(1000, 700, 100, 100));
             EXPECT_TRUE(Enabled(v, 32867));
             v->OnCommand(32867);
         },
         [&](int x, int y, QRgb before) {
             // White stays white, red becomes black and black stays black inside the bounds; the
             // band right of column 1100 must still be red.
             return x >= 50 && x < 1100 && y >= 550 && y < 800 && before != white ? black : before;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the document is opened, so opening and editing see the same permission.
        host.canEdit = c.editable;
        CRQ9TIFFDoc* doc = OpenFive(c.page);
        ASSERT_NE(doc, nullptr);
        CViewTIFF* v = doc->m_pView;
        const QImage before = Rgb(doc->m_bitmap);
        const QString titleBefore = doc->GetTitle();
        c.edit(v);
        EXPECT_TRUE(messages.empty());
        const QImage after = Rgb(doc->m_bitmap);
        EXPECT_EQ(Hash(ReadTiffPage(doc->m_workFile, 1).image), Hash(after));
        int mismatches = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const QRgb want = c.expected(x, y, before.pixel(x, y));
                // The count rises only for judged pixels that differ, and the first four positions
                // are reported; a wholly wrong page would otherwise print nearly two million
                // lines.
                if (want != qRgb(1, 2, 3) && want != after.pixel(x, y) && ++mismatches < 5)
                    ADD_FAILURE() << x << "," << y;
            }
        EXPECT_EQ(mismatches, 0);
        // Only this case takes the page from black-and-white to red-black, and the title has to
        // follow the new kind.
        if (std::string(c.name).rfind("to white-red", 0) == 0) {
            EXPECT_TRUE(doc->IsRedBlackPage());
            EXPECT_TRUE(titleBefore.contains(LoadResString(606)));
            EXPECT_TRUE(doc->GetTitle().contains(LoadResString(607)));
        }
        Close(doc);
    }
}

// ---------------------------------------------------------------- failures

TEST_F(ImageEditFailure, AFailingEditLeavesThePageAndTheWorkingCopy) {
    struct Case {
        const char* name;
        // Runs after the page and the file were recorded and just before the command, so it can
        // break the tool, the memory limit or the undo path without disturbing the opening of the
        // document.
        std::function<void(CViewTIFF*, const QString& folder)> prepare;
        int command;
        // The exact list of message ids in order; an empty list means that the edit must end
        // without a message.
        std::vector<int> messages;
    };
    // A despeckle without a usable result shows a message, even if the tool wrote one but exited
    // with 1. An automatic deskew that gets no angle stays silent and leaves the page as it is.
    const std::vector<Case> cases = {
        {"despeckle with a tool that writes nothing",
         [](CViewTIFF* v, const QString& f) { v->Edits().m_toolPath = StandInTool(f, QString(), 0, false); },
         32305,
         {2006}},
        {"despeckle with a tool that exits 1",
         [](CViewTIFF* v, const QString& f) { v->Edits().m_toolPath = StandInTool(f, QString(), 1, true); },
         32305,
         {2006}},
        {"despeckle without a tool",
         [](CViewTIFF* v, const QString& f) { v->Edits().m_toolPath = f + QStringLiteral("/missing"); },
         32305,
         {2006}},
        {"auto deskew without a tool measures no angle",
         [](CViewTIFF* v, const QString& f) { v->Edits().m_toolPath = f + QStringLiteral("/missing"); },
         32303,
         {}},
        {"auto deskew with a tool that exits 1",
         [](CViewTIFF* v, const QString& f) { v->Edits().m_toolPath = StandInTool(f, QString(), 1); },
         32303,
         {}},
        {"a right-angle turn without memory",
         [](CViewTIFF*, const QString&) { SetPageAllocationLimit(100000); },
         32301,
         {2006}},
        {"a deskew line without memory",
         [](CViewTIFF* v, const QString&) {
             // Set after the document is open, so the limit hits the allocation for the turned
             // page and not the loading.
             SetPageAllocationLimit(100000);
             v->m_skewLine = QRect(QPoint(100, 100), QPoint(900, 130));
             v->m_skewLineState = 2;
         },
         32817,
         {2006}},
        {"a deskew line of no length",
         [](CViewTIFF* v, const QString&) {
             // Start and end are the same point, so the line has no direction to turn by.
             v->m_skewLine = QRect(QPoint(300, 300), QPoint(300, 300));
             v->m_skewLineState = 2;
         },
         32817,
         {}},
        {"an undo copy that cannot be written",
         [](CViewTIFF* v, const QString& f) {
             // The folder does not exist, so creating the undo copy fails; an edit must then stop
             // before it touches the page.
             v->m_undoFile = f + QStringLiteral("/no/such/folder/undo.tif");
         },
         32302,
         {2003}},
        {"a hatch whose undo copy cannot be written",
         [](CViewTIFF* v, const QString& f) {
             Select(v, QRect(10, 10, 500, 500));
             v->m_undoFile = f + QStringLiteral("/no/such/folder/undo.tif");
         },
         32307,
         {2003}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        CRQ9TIFFDoc* doc = OpenFive(ContentPage(Kind::Bilevel));
        ASSERT_NE(doc, nullptr);
        CViewTIFF* v = doc->m_pView;
        const QByteArray memory = Hash(Rgb(doc->m_bitmap)), file = doctest::Checksum(doc->m_workFile);
        c.prepare(v, testenv::NewFolder(QStringLiteral("fail")));
        v->OnCommand(c.command);
        // Lifted before the checks, so that they and the closing of the document work without the
        // limit.
        SetPageAllocationLimit(0);
        EXPECT_EQ(messages, c.messages);
        EXPECT_EQ(Hash(Rgb(doc->m_bitmap)), memory);
        EXPECT_TRUE(doc->m_bitmap.IsAllocated());
        EXPECT_EQ(v->m_busy, 0);
        // The line tool must be finished after a failure as well, or the next command would find
        // an old line waiting.
        EXPECT_EQ(v->m_skewLineState, 0);
        // The deskew commands may write the page again with the same pixels, which can change the
        // file's bytes, so for them the decoded picture is compared and not the checksum.
        if (c.command == 32303 || c.command == 32817) // measured no angle or none: committed unchanged
            EXPECT_EQ(Hash(ReadTiffPage(doc->m_workFile, 1).image), memory);
        else
            EXPECT_EQ(doctest::Checksum(doc->m_workFile), file);
        Close(doc);
    }
}

TEST_F(ImageEditFailure, AnUnreadableUndoCopyLeavesThePageShownAndTheCopyInPlace) {
    CRQ9TIFFDoc* doc = OpenFive(ContentPage(Kind::Bilevel));
    ASSERT_NE(doc, nullptr);
    CViewTIFF* v = doc->m_pView;
    v->OnCommand(32302);
    ASSERT_TRUE(Enabled(v, 57643));
    const QByteArray memory = Hash(Rgb(doc->m_bitmap)), file = doctest::Checksum(doc->m_workFile);
    {
        // The inner block closes the file before the undo command reads it, so the damaged content
        // is really on disk.
        QFile undo(v->m_undoFile);
        ASSERT_TRUE(undo.open(QIODevice::WriteOnly | QIODevice::Truncate));
        undo.write("not a TIFF file");
    }
    v->OnCommand(57643);
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(doc->m_bitmap.IsAllocated());
    EXPECT_EQ(Hash(Rgb(doc->m_bitmap)), memory);
    EXPECT_EQ(doctest::Checksum(doc->m_workFile), file);
    // The undo must not use up or rewrite the copy it could not read.
    EXPECT_EQ(doctest::ReadAll(v->m_undoFile), QByteArray("not a TIFF file"));
}

TEST_F(ImageEditFailure, AFailedStampOnAllPagesPutsTheWholeWorkingCopyBack) {
    // Page 3 is too small for the stamp, so the stamp stops there after pages 1 and 2.
    std::vector<fixtures::Page> pages = {ContentPage(Kind::Bilevel, 0), ContentPage(Kind::Bilevel, 1),
                                         MakePage(Kind::Bilevel, 120, 90), ContentPage(Kind::Bilevel, 3)};
    CRQ9TIFFDoc* doc = Open(doctest::WriteTiffFile(Path(QStringLiteral("small.tif")), pages));
    ASSERT_NE(doc, nullptr);
    CViewTIFF* v = doc->m_pView;
    const QByteArray file = doctest::Checksum(doc->m_workFile), memory = Hash(Rgb(doc->m_bitmap));
    // About 236 pixels at 200 dpi: the 1600-pixel pages have room for that, so the stamp succeeds
    // there first.
    stamp.xOffsetMm = 30;
    v->OnCommand(32870);
    // The test requires a message but leaves its id open.
    EXPECT_FALSE(messages.empty());
    EXPECT_EQ(doctest::Checksum(doc->m_workFile), file);
    EXPECT_EQ(Hash(Rgb(doc->m_bitmap)), memory);
    // An empty path means that the backup was used and given up, so neither undo nor closing tries
    // to use it again.
    EXPECT_TRUE(v->m_allPagesBackup.isEmpty());
    EXPECT_FALSE(Enabled(v, 57643));
    // Putting the file back must not leave temporary files beside the working copy; the names are
    // printed if any are found.
    const QStringList left = QDir(QFileInfo(doc->m_workFile).absolutePath()).entryList(QDir::Files);
    EXPECT_EQ(left.filter(QStringLiteral(".tmp")).size(), 0) << left.join(u',').toStdString();
}

// ---------------------------------------------------------------- undo

TEST_F(ImageEditUndo, UndoAfterTheStampOnAllPagesRestoresEveryPage) {
    CRQ9TIFFDoc* doc = OpenFive(ContentPage(Kind::Bilevel), 3);
    ASSERT_NE(doc, nullptr);
    CViewTIFF* v = doc->m_pView;
    // Page n is stored at index n - 1, so the page shown, page 3, is before[2].
    std::vector<QByteArray> before;
    for (int page = 1; page <= 5; ++page)
        before.push_back(Hash(ReadTiffPage(doc->m_workFile, page).image));
    const QByteArray thumbBefore = ThumbBytes(doc);
    v->OnCommand(32870);
    EXPECT_TRUE(messages.empty());
    for (int page = 1; page <= 5; ++page)
        EXPECT_NE(Hash(ReadTiffPage(doc->m_workFile, page).image), before[size_t(page - 1)]) << page;
    // The stamp on all pages works on the file, so the page in memory must be brought up to date
    // with it.
    EXPECT_EQ(Hash(Rgb(doc->m_bitmap)), Hash(ReadTiffPage(doc->m_workFile, 3).image));
    EXPECT_NE(ThumbBytes(doc), thumbBefore);
    ASSERT_TRUE(Enabled(v, 57643));
    v->OnCommand(57643);
    for (int page = 1; page <= 5; ++page)
        EXPECT_EQ(Hash(ReadTiffPage(doc->m_workFile, page).image), before[size_t(page - 1)]) << page;
    EXPECT_EQ(Hash(Rgb(doc->m_bitmap)), before[2]);
    EXPECT_EQ(ThumbBytes(doc), thumbBefore);
    EXPECT_FALSE(Enabled(v, 57643));
    // A later page edit makes the page undo available again.
    v->OnCommand(32302);
    EXPECT_TRUE(Enabled(v, 57643));
    // Closing the window removes the copy of the whole file.
    v->OnCommand(32870);
    // The path is copied out while the view exists, because closing the document destroys the view
    // that holds it.
    const QString backup = v->m_allPagesBackup;
    ASSERT_TRUE(QFile::exists(backup));
    Close(doc);
    EXPECT_FALSE(QFile::exists(backup));
}

TEST_F(ImageEditUndo, UndoIsOneLevelAndAPageChangeEndsIt) {
    CRQ9TIFFDoc* doc = OpenFive(ContentPage(Kind::Bilevel));
    ASSERT_NE(doc, nullptr);
    CViewTIFF* v = doc->m_pView;
    const QByteArray original = Hash(Rgb(doc->m_bitmap));
    v->OnCommand(32301);
    const QByteArray once = Hash(Rgb(doc->m_bitmap));
    v->OnCommand(32302);
    // Two edits came before this undo: the page must return to the state after the first one, not
    // to the original.
    v->OnCommand(57643);
    EXPECT_EQ(Hash(Rgb(doc->m_bitmap)), once); // the second edit only
    EXPECT_NE(once, original);
    EXPECT_FALSE(Enabled(v, 57643));
    // Sent although the command is disabled, to show that running it without an undo copy changes
    // nothing.
    v->OnCommand(57643); // nothing to undo
    EXPECT_EQ(Hash(Rgb(doc->m_bitmap)), once);

    // Also shows that a turn by nothing does not bring back the undo that was just used up.
    v->Edits().DeskewByAngle(0); // "0.00" changes nothing and makes no undo copy
    EXPECT_FALSE(Enabled(v, 57643));
    EXPECT_EQ(Hash(Rgb(doc->m_bitmap)), once);

    v->OnCommand(32300);
    EXPECT_TRUE(Enabled(v, 57643));
    v->GoToPage(2);
    EXPECT_FALSE(Enabled(v, 57643));
    // Going back to the edited page does not bring its undo back; the page change ended it for
    // good.
    v->GoToPage(1);
    EXPECT_FALSE(Enabled(v, 57643));
}

TEST_F(ImageEditUndo, TheAngleDialogTurnsByTheTypedAngleAndItsPresetDoesNothing) {
    CRQ9TIFFDoc* doc = OpenFive(ContentPage(Kind::Bilevel));
    ASSERT_NE(doc, nullptr);
    CViewTIFF* v = doc->m_pView;
    // Answers the next angle dialog with the text (empty: the preset as it opens).
    auto answer = [](const QString& text) {
        // The dialog blocks OnCommand in its own event loop, and the timer fires inside that loop.
        // The answer therefore has to be arranged before the command is sent.
        QTimer::singleShot(50, [text] {
            auto* dlg = qobject_cast<CInputAngleDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(dlg, nullptr);
            EXPECT_EQ(dlg->AngleEdit()->text(), QStringLiteral("0.00"));
            if (!text.isEmpty())
                dlg->AngleEdit()->setText(text);
            // Closes the dialog as OK would, which lets the waiting OnCommand go on.
            dlg->accept();
        });
    };
    const QByteArray original = Hash(Rgb(doc->m_bitmap)), file = doctest::Checksum(doc->m_workFile);
    answer(QString());
    v->OnCommand(32812);
    EXPECT_EQ(Hash(Rgb(doc->m_bitmap)), original);
    EXPECT_EQ(doctest::Checksum(doc->m_workFile), file);
    EXPECT_FALSE(Enabled(v, 57643));

    CPageBitmap expected;
    ASSERT_TRUE(expected.CopyFrom(doc->m_bitmap));
    // The typed -1.5 degrees is 36000 - 150 hundredths, the same angle as the direct call in the
    // table of edits.
    RotatePageKeepSize(expected, 35850);
    answer(QStringLiteral("-1.5"));
    v->OnCommand(32812);
    EXPECT_EQ(Hash(Rgb(doc->m_bitmap)), Hash(Rgb(expected)));
    EXPECT_EQ(Hash(ReadTiffPage(doc->m_workFile, 1).image), Hash(Rgb(expected)));
    EXPECT_TRUE(Enabled(v, 57643));
}

TEST_F(ProgressDisplay, ColourConversionMovesTheStatusBarEveryThousandRows) {
    CRQ9TIFFDoc* doc = OpenFive(ContentPage(Kind::Bilevel));
    ASSERT_NE(doc, nullptr);
    CViewTIFF* v = doc->m_pView;
    Select(v, QRect(400, 300, 800, 500));
    doc->m_hatchPattern = 3; // red lines: the 1-bit page becomes an 8-bit white-red-black page
    // Made after the document is open, so reports from loading and from the first thumbnails are
    // not in its lists.
    StatusBarRecorder status;
    v->OnCommand(32307);
    EXPECT_TRUE(messages.empty());
    ASSERT_EQ(doc->m_bitmap.BitsPerPixel(), 8);
    // The conversion's bar goes over the page's rows and moves at row 1000 (to 999), then is
    // reset; other steps of the edit (the undo copy, the thumbnail) report beside it.
    EXPECT_NE(std::find(status.totals.begin(), status.totals.end(), H), status.totals.end());
    const auto at = std::find(status.positions.begin(), status.positions.end(), 999);
    ASSERT_NE(at, status.positions.end());
    // Checked before the next position is read, since 999 could be the last entry. The bar is set
    // to 0 right after it: with 1200 rows there is one step and then the reset.
    ASSERT_NE(at + 1, status.positions.end());
    EXPECT_EQ(*(at + 1), 0);
    const auto busy = std::find(status.texts.begin(), status.texts.end(), LoadResString(207));
    ASSERT_NE(busy, status.texts.end());
    // The search starts at the busy text, so an empty text from an earlier step does not count;
    // the busy text must be cleared after it was shown.
    EXPECT_NE(std::find(busy, status.texts.end(), QString()), status.texts.end());
    Close(doc);
}

TEST_F(ProgressDisplay, PageInsertAndDeleteStepThroughTheirPages) {
    CRQ9TIFFDoc* doc = OpenFive(ContentPage(Kind::Bilevel));
    ASSERT_NE(doc, nullptr);
    const QString four = doctest::WriteTiffFile(
        Path(QStringLiteral("four.tif")), {ContentPage(Kind::Bilevel, 1), ContentPage(Kind::Bilevel, 2),
                                           ContentPage(Kind::Bilevel, 3), ContentPage(Kind::Bilevel, 4)});
    // Takes the place of the modal dialog; returning true accepts it with the settings it opened
    // with.
    doc->m_pView->Pages().m_runInsertDialog = [](CInserpageDlg&) { return true; }; // all pages
    // Replaces the responder of SetUp, so messages are not recorded in this test. The low four
    // bits of the flags hold the kind of buttons; a yes/no question, such as one before deleting,
    // gets yes and anything else OK.
    SetMessageBoxResponder(
        [](const MessageBoxRequest& r) { return (r.flags & 0xF) == MB_YESNO ? IDYES : IDOK; });
    struct Step {
        const char* name;
        std::function<void()> run;
        int pages; // the pages the change writes: the bar's total and its last position
        int count; // the document's pages afterwards
    };
    // The steps run in this order on one document: 5 pages plus 4 make 9, and the delete leaves 8.
    // The insert writes its 4 new pages, while the delete writes the 8 pages that remain.
    const Step steps[] = {
        {"insert four pages", [&] { doc->m_pView->InsertFile(four, 2); }, 4, 9},
        {"delete the current page", [&] { doc->m_pView->OnCommand(32808); }, 8, 8},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        // A fresh recorder for each step, so the first total and the first texts belong to that
        // step.
        StatusBarRecorder status;
        s.run();
        EXPECT_EQ(doc->m_pageCount, s.count);
        // The change comes first; the thumbnail pane's rebuild may report after it.
        ASSERT_FALSE(status.totals.empty());
        EXPECT_EQ(status.totals.front(), s.pages);
        // The positions expected of the bar; for the insert they are 1, 2, 3, 4 and then 0.
        std::vector<int> stepped;
        for (int p = 1; p <= s.pages; ++p)
            stepped.push_back(p);
        stepped.push_back(0); // the bar is reset at the end
        // Makes sure that the range compared next exists. Only the start of the list is compared,
        // because the thumbnail pane may add positions of its own after it.
        ASSERT_GE(status.positions.size(), stepped.size());
        EXPECT_EQ(std::vector<int>(status.positions.begin(), status.positions.begin() + long(stepped.size())),
                  stepped);
        // Both entries must exist before they are read: the busy text comes first and is cleared
        // directly after it.
        ASSERT_GE(status.texts.size(), 2u);
        EXPECT_EQ(status.texts[0], LoadResString(207));
        EXPECT_EQ(status.texts[1], QString());
    }
    Close(doc);
}
