// The invisible text layer of the PDF files the program writes: pages rendered with Qt's text
// painting at 300 dpi (English and Japanese lines) go through the command-line conversion, the
// page-by-page appended multipage PDF of a scan's save side, and Save As; the real Tesseract
// reads them and poppler's tools and qpdf check what came out.
#include "formats/ImageFileOps.h"
#include "formats/PdfDocumentWriter.h"
#include "imaging/ImageCodec.h"
#include "imaging/PageBitmap.h"
#include "ocr/OcrEngine.h"
#include "ocr/OcrReport.h"
#include "ocr/OcrSettings.h"
#include "support/FixtureImages.h"
#include "support/TextPages.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace {

constexpr double kDpi = 300.0;
constexpr int kWidth = 2480; // A4's width at 300 dpi; a band of the page's height
constexpr int kHeight = 1300;
// Shares of the rendered text that must come back from the PDF's text layer.
constexpr double kEnglishWordShare = 0.9;
constexpr double kJapaneseCharShare = 0.8;
// How far a word's box in the text layer may lie from the printed word, in points.
constexpr double kBoxTolerancePt = 4.0;

struct RenderedWord {
    QString text;
    QRectF boxPt; // top-left origin, points
};

struct RenderedPage {
    fixtures::Page page;
    std::vector<RenderedWord> english;
    QStringList japanese; // one entry per line
};

const QStringList kEnglishLines[2] = {
    {QStringLiteral("The quick brown fox jumps over the lazy dog"),
     QStringLiteral("Scanned pages become searchable documents"),
     QStringLiteral("Invoice number 4711 dated March 2024")},
    {QStringLiteral("Selecting text highlights the printed word"),
     QStringLiteral("Every page keeps its image and gains words"),
     QStringLiteral("Drawings and plans arrive from the scanner")},
};
const QStringList kJapaneseLines[2] = {
    {QStringLiteral("日本語の文字を認識します"), QStringLiteral("検索できる文書を作成する")},
    {QStringLiteral("図面をスキャンして保存する"), QStringLiteral("請求書の番号と日付を読む")},
};

QString Bare(const QString& word) {
    QString out;
    for (QChar c : word)
        if (c.isLetterOrNumber())
            out += c;
    return out;
}

// Renders the page's lines in black on white and keeps where each English word was painted.
RenderedPage RenderPage(int which, fixtures::Kind kind) {
    QImage image(kWidth, kHeight, QImage::Format_Grayscale8);
    image.fill(255);
    QFont font(QStringLiteral("Noto Sans CJK JP"));
    font.setPixelSize(58); // about 14 points at 300 dpi
    RenderedPage out;
    {
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        const QFontMetrics metrics(font);
        const double toPt = 72.0 / kDpi;
        int baseline = 180;
        for (const QString& line : kEnglishLines[which]) {
            painter.drawText(160, baseline, line);
            qsizetype start = 0;
            for (const QString& word : line.split(u' ')) {
                const int x = 160 + metrics.horizontalAdvance(line.left(start));
                const QRect tight = metrics.tightBoundingRect(word).translated(x, baseline);
                out.english.push_back({Bare(word), QRectF(tight.left() * toPt, tight.top() * toPt,
                                                          tight.width() * toPt, tight.height() * toPt)});
                start += word.size() + 1;
            }
            baseline += 170;
        }
        baseline += 130; // a paragraph of its own
        for (const QString& line : kJapaneseLines[which]) {
            painter.drawText(160, baseline, line);
            out.japanese.append(line);
            baseline += 170;
        }
    }
    fixtures::Page& p = out.page;
    p.kind = kind;
    p.width = kWidth;
    p.height = kHeight;
    p.dpi = kDpi;
    p.compression = kind == fixtures::Kind::Bilevel ? 4 : 5;
    p.pixels.assign(static_cast<size_t>(p.BytesPerRow()) * kHeight, 0);
    for (int y = 0; y < kHeight; ++y) {
        const uchar* src = image.constScanLine(y);
        uint8_t* row = p.pixels.data() + static_cast<size_t>(y) * p.BytesPerRow();
        for (int x = 0; x < kWidth; ++x) {
            if (kind == fixtures::Kind::Grey)
                row[x] = src[x];
            else if (src[x] < 128)
                row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
    }
    return out;
}

struct PdfWord {
    QString text;
    QRectF box;
};

// The words of one page as pdftotext -bbox places them (points, top-left origin).
std::vector<PdfWord> WordsOfPage(const QString& pdf, int page) {
    QByteArray html;
    const QString n = QString::number(page);
    EXPECT_EQ(testenv::RunTool(QStringLiteral("pdftotext"),
                               {QStringLiteral("-bbox"), QStringLiteral("-f"), n, QStringLiteral("-l"), n,
                                pdf, QStringLiteral("-")},
                               &html),
              0);
    static const QRegularExpression word(QStringLiteral(
        R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re"));
    std::vector<PdfWord> words;
    for (auto it = word.globalMatch(QString::fromUtf8(html)); it.hasNext();) {
        const auto m = it.next();
        const double x0 = m.captured(1).toDouble(), y0 = m.captured(2).toDouble();
        const double x1 = m.captured(3).toDouble(), y1 = m.captured(4).toDouble();
        QString text = m.captured(5);
        text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        words.push_back({text, QRectF(QPointF(x0, y0), QPointF(x1, y1))});
    }
    return words;
}

// Longest common subsequence of two texts, in characters.
int CommonChars(const QString& a, const QString& b) {
    std::vector<int> prev(static_cast<size_t>(b.size()) + 1, 0), cur(prev.size(), 0);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        for (qsizetype j = 1; j <= b.size(); ++j)
            cur[j] = a[i - 1] == b[j - 1] ? prev[j - 1] + 1 : std::max(prev[j], cur[j - 1]);
        std::swap(prev, cur);
    }
    return prev.back();
}

struct LayerCheck {
    int englishFound = 0;
    int englishTotal = 0;
    int englishMisplaced = 0;
    int englishPlaced = 0; // found words whose box lies on the printed word
    int japaneseFound = 0;
    int japaneseTotal = 0;
    QString text;
};

LayerCheck CheckLayer(const QString& pdf, int page, const RenderedPage& rendered) {
    LayerCheck check;
    const std::vector<PdfWord> words = WordsOfPage(pdf, page);
    for (const RenderedWord& r : rendered.english) {
        ++check.englishTotal;
        const PdfWord* best = nullptr;
        double bestDistance = 1e9;
        for (const PdfWord& w : words) {
            if (Bare(w.text) != r.text)
                continue;
            const double d = std::hypot(w.box.center().x() - r.boxPt.center().x(),
                                        w.box.center().y() - r.boxPt.center().y());
            if (d < bestDistance) {
                bestDistance = d;
                best = &w;
            }
        }
        if (!best)
            continue;
        ++check.englishFound;
        const QRectF& b = best->box;
        // Every word's box overlaps the printed word; nearly all lie within a few points of it.
        if (!b.intersects(r.boxPt)) {
            ++check.englishMisplaced;
            ADD_FAILURE() << r.text.toStdString() << " printed at " << r.boxPt.left() << "," << r.boxPt.top()
                          << " " << r.boxPt.right() << "," << r.boxPt.bottom() << ", text layer at "
                          << b.left() << "," << b.top() << " " << b.right() << "," << b.bottom();
        }
        if (std::abs(b.left() - r.boxPt.left()) <= kBoxTolerancePt &&
            std::abs(b.right() - r.boxPt.right()) <= kBoxTolerancePt &&
            std::abs(b.center().y() - r.boxPt.center().y()) <= kBoxTolerancePt)
            ++check.englishPlaced;
    }
    QString all;
    for (const PdfWord& w : words)
        all += w.text;
    check.text = all;
    for (const QString& line : rendered.japanese) {
        check.japaneseTotal += static_cast<int>(line.size());
        check.japaneseFound += CommonChars(line, all);
    }
    return check;
}

bool QpdfCheck(const QString& pdf) {
    QByteArray out;
    const int rc = testenv::RunTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf}, &out);
    EXPECT_EQ(rc, 0) << out.toStdString();
    return rc == 0;
}

// Every image of the PDF as pdfimages -all writes it (its stream data as stored), in order.
std::vector<QByteArray> ImageBytes(const QString& pdf) {
    const QString folder = testenv::NewFolder(QStringLiteral("images"));
    EXPECT_EQ(testenv::RunTool(QStringLiteral("pdfimages"), {QStringLiteral("-all"), pdf, folder + "/img"}),
              0);
    QStringList names = QDir(folder).entryList(QDir::Files, QDir::Name);
    std::vector<QByteArray> images;
    for (const QString& n : names)
        if (!n.endsWith(QLatin1String(".params"))) // the CCITT parameters beside a Group 4 image
            images.push_back(testenv::ReadFileBytes(folder + u'/' + n));
    return images;
}

QString PdfText(const QString& pdf) {
    QByteArray out;
    EXPECT_EQ(testenv::RunTool(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}, &out), 0);
    return QString::fromUtf8(out).simplified();
}

int RunProgram(const QStringList& args, const QProcessEnvironment& env, QByteArray* errors = nullptr) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(testenv::InstallDir() + QStringLiteral("/velmora"), args);
    if (!p.waitForFinished(300000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    if (errors)
        *errors = p.readAllStandardError();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

COcrSettings OcrOn(const QString& languages = QStringLiteral("jpn+eng")) {
    COcrSettings s;
    s.enabled = true;
    s.languages = languages;
    return s;
}

// Restores the process's OCR setting after a test.
struct OcrSettingsGuard {
    COcrSettings saved = GetOcrSettings();
    ~OcrSettingsGuard() {
        SetOcrSettings(saved);
        TakeOcrReport();
    }
};

enum class Route {
    CommandLine, // /C1 of the program with /T:jpn+eng
    AppendPages, // a scan's multipage PDF: the first page written, the second appended in place
    SaveAs,      // Save As PDF of every page of an image file
};

struct RouteCase {
    const char* name;
    Route route;
    fixtures::Kind kind;
};

void PrintTo(const RouteCase& c, std::ostream* os) {
    *os << c.name;
}

class OcrTextLayer : public ::testing::TestWithParam<RouteCase> {};

// Writes the two pages into a PDF along the route, with OCR on or off.
bool WriteAlong(Route route, const QString& folder, const std::vector<fixtures::Page>& pages,
                const QString& pdf, bool ocr) {
    const QString tiff = folder + QStringLiteral("/pages.tif");
    if (!fixtures::WriteTiff(tiff, pages))
        return false;
    switch (route) {
    case Route::CommandLine: {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("TESSDATA_PREFIX"));
        return RunProgram({QStringLiteral("/C1"), tiff, QStringLiteral("/D:") + pdf,
                           ocr ? QStringLiteral("/T:jpn+eng") : QStringLiteral("/T:-")},
                          env) == 0;
    }
    case Route::AppendPages: {
        SetOcrSettings(ocr ? OcrOn() : COcrSettings());
        bool ok = true;
        for (size_t i = 0; i < pages.size() && ok; ++i) {
            const QString one = folder + QStringLiteral("/page%1.tif").arg(i);
            ok = fixtures::WriteTiff(one, {pages[i]});
            ok = ok &&
                 (i == 0 ? SaveImagePagesAs(one, nullptr, pdf) : AppendImagePages(nullptr, one, pdf)) == 1;
        }
        return ok;
    }
    case Route::SaveAs:
        SetOcrSettings(ocr ? OcrOn() : COcrSettings());
        return ConvertImageFile(tiff, nullptr, pdf) == 1;
    }
    return false;
}

TEST_P(OcrTextLayer, PagesGetTheirWordsAtTheirPlacesAndKeepTheirImages) {
    OcrSettingsGuard guard;
    const RouteCase& c = GetParam();
    const QString folder = testenv::NewFolder();
    const RenderedPage first = RenderPage(0, c.kind);
    const RenderedPage second = RenderPage(1, c.kind);
    const QString pdf = folder + QStringLiteral("/ocr.pdf");
    const QString plain = folder + QStringLiteral("/plain.pdf");
    TakeOcrReport();
    ASSERT_TRUE(WriteAlong(c.route, folder, {first.page, second.page}, pdf, true));
    if (c.route != Route::CommandLine) {
        const COcrReport report = TakeOcrReport();
        EXPECT_EQ(report.pages, 2);
        EXPECT_EQ(report.withText, 2);
        EXPECT_TRUE(OcrReportMessage(report).isEmpty());
    }
    ASSERT_TRUE(WriteAlong(c.route, folder, {first.page, second.page}, plain, false));

    EXPECT_TRUE(QpdfCheck(pdf));
    int page = 1;
    for (const RenderedPage* rendered : {&first, &second}) {
        const LayerCheck check = CheckLayer(pdf, page, *rendered);
        EXPECT_GE(check.englishFound, kEnglishWordShare * check.englishTotal)
            << "page " << page << ": " << check.englishFound << " of " << check.englishTotal
            << " English words";
        EXPECT_EQ(check.englishMisplaced, 0) << "page " << page;
        EXPECT_GE(check.englishPlaced, kEnglishWordShare * check.englishFound)
            << "page " << page << ": " << check.englishPlaced << " of " << check.englishFound
            << " words within " << kBoxTolerancePt << " points";
        EXPECT_GE(check.japaneseFound, kJapaneseCharShare * check.japaneseTotal)
            << "page " << page << ": " << check.japaneseFound << " of " << check.japaneseTotal
            << " Japanese characters in " << check.text.toStdString();
        ++page;
    }
    // Without OCR there is no text; the images are the same bytes either way.
    EXPECT_TRUE(PdfText(plain).isEmpty());
    const std::vector<QByteArray> withText = ImageBytes(pdf);
    ASSERT_EQ(withText.size(), 2u);
    EXPECT_TRUE(withText == ImageBytes(plain));
    testenv::RemoveNewFolders();
}

INSTANTIATE_TEST_SUITE_P(
    Routes, OcrTextLayer,
    ::testing::Values(RouteCase{"CommandLineGrey", Route::CommandLine, fixtures::Kind::Grey},
                      RouteCase{"CommandLineBilevel", Route::CommandLine, fixtures::Kind::Bilevel},
                      RouteCase{"AppendedBilevel", Route::AppendPages, fixtures::Kind::Bilevel},
                      RouteCase{"AppendedGrey", Route::AppendPages, fixtures::Kind::Grey},
                      RouteCase{"SaveAsGrey", Route::SaveAs, fixtures::Kind::Grey}),
    [](const ::testing::TestParamInfo<RouteCase>& info) { return info.param.name; });

// A language without data is refused before anything is written, with a message naming it:
// a name Tesseract has no data for, and installed names looked for in an empty data folder.
TEST(OcrTextLayerFaults, CommandLineRefusesLanguagesWithoutDataBeforeWriting) {
    const QString folder = testenv::NewFolder();
    const QString tiff = folder + QStringLiteral("/in.tif");
    ASSERT_TRUE(fixtures::WriteTiff(tiff, {RenderPage(0, fixtures::Kind::Bilevel).page}));
    const QString emptyData = testenv::NewFolder(QStringLiteral("tessdata"));
    struct Case {
        const char* option;
        bool emptyDataFolder;
        const char* named;
    };
    for (const Case& c : {Case{"/T:xyz", false, "xyz"}, Case{"/T:jpn+qqq", false, "qqq"},
                          Case{"/T:eng", true, "eng"}, Case{"/T:jpn+eng", true, "jpn+eng"}}) {
        SCOPED_TRACE(c.option);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (c.emptyDataFolder)
            env.insert(QStringLiteral("TESSDATA_PREFIX"), emptyData);
        const QString target = folder + QStringLiteral("/out.pdf");
        QByteArray errors;
        EXPECT_EQ(
            RunProgram({QStringLiteral("/C1"), tiff, QStringLiteral("/D:") + target, QLatin1String(c.option)},
                       env, &errors),
            9);
        EXPECT_FALSE(QFileInfo::exists(target));
        EXPECT_TRUE(QDir(folder).entryList(QDir::Files).size() == 1) << "only the source is in the folder";
        EXPECT_TRUE(QString::fromLocal8Bit(errors).contains(QLatin1String(c.named))) << errors.toStdString();
    }
    // "/T:-" writes the PDF without text, whatever the data folder holds.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TESSDATA_PREFIX"), emptyData);
    const QString target = folder + QStringLiteral("/off.pdf");
    EXPECT_EQ(RunProgram(
                  {QStringLiteral("/C1"), tiff, QStringLiteral("/D:") + target, QStringLiteral("/T:-")}, env),
              0);
    EXPECT_TRUE(QpdfCheck(target));
    EXPECT_TRUE(PdfText(target).isEmpty());
}

// Pages OCR cannot read are saved without their text layer, never dropped, and one report names
// the cause: language data missing from the data folder, a time limit the page goes over.
TEST(OcrTextLayerFaults, PagesOcrCannotReadAreSavedWithoutText) {
    OcrSettingsGuard guard;
    const QString folder = testenv::NewFolder();
    const QString tiff = folder + QStringLiteral("/in.tif");
    ASSERT_TRUE(fixtures::WriteTiff(
        tiff, {RenderPage(0, fixtures::Kind::Bilevel).page, RenderPage(1, fixtures::Kind::Bilevel).page}));
    const QString plain = folder + QStringLiteral("/plain.pdf");
    SetOcrSettings(COcrSettings());
    ASSERT_EQ(ConvertImageFile(tiff, nullptr, plain), 1);
    const std::vector<QByteArray> plainImages = ImageBytes(plain);

    struct Case {
        const char* name;
        bool emptyDataFolder;
        int timeLimitMs;
        int cause;
        QString causeText;
    };
    const QString emptyData = testenv::NewFolder(QStringLiteral("tessdata"));
    for (const Case& c : {Case{"missing data", true, 0, OcrMissingLanguage,
                               OcrResultText(OcrMissingLanguage, QStringLiteral("eng"))},
                          Case{"time limit", false, 1, OcrTimedOut, OcrResultText(OcrTimedOut, QString())}}) {
        SCOPED_TRACE(c.name);
        COcrSettings s = OcrOn(QStringLiteral("eng"));
        s.dataPath = c.emptyDataFolder ? emptyData : QString();
        s.timeLimitMs = c.timeLimitMs;
        SetOcrSettings(s);
        TakeOcrReport();
        const QString pdf = folder + QStringLiteral("/%1.pdf").arg(c.timeLimitMs);
        ASSERT_EQ(ConvertImageFile(tiff, nullptr, pdf), 1);
        const COcrReport report = TakeOcrReport();
        EXPECT_EQ(report.pages, 2);
        EXPECT_EQ(report.WithoutText(), 2);
        EXPECT_EQ(report.Cause(), c.cause);
        const QString message = OcrReportMessage(report);
        EXPECT_TRUE(message.contains(c.causeText)) << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("2"))) << message.toStdString();
        EXPECT_TRUE(QpdfCheck(pdf));
        EXPECT_TRUE(PdfText(pdf).isEmpty());
        EXPECT_TRUE(ImageBytes(pdf) == plainImages);
    }
}

} // namespace

namespace {

// The pixels of page 1 of two files are the same: every pixel black or white alike.
bool SamePixels(const QString& a, const QString& b) {
    CPageBitmap left, right;
    if (CImageCodec::LoadPage(a, 1, 0, 0, left) != ImgOk || CImageCodec::LoadPage(b, 1, 0, 0, right) != ImgOk)
        return false;
    if (left.Width() != right.Width() || left.Height() != right.Height())
        return false;
    for (int64_t y = 0; y < left.Height(); ++y)
        for (int64_t x = 0; x < left.Width(); ++x)
            if ((left.PixelColour(x, y).red < 128) != (right.PixelColour(x, y).red < 128))
                return false;
    return true;
}

QString PageText(const QString& pdf, int page) {
    return fixtures::PdfPageText(pdf, page);
}

} // namespace

// Searchable PDFs are read back: the program's own and one from Tesseract's PDF output give the
// page's pixels, and page moves and deletes in the PDF writer keep each page's text layer.
TEST(OcrTextLayerReader, ReadsSearchablePdfsAndKeepsTextThroughPageEdits) {
    OcrSettingsGuard guard;
    const QString folder = testenv::NewFolder();
    const RenderedPage first = RenderPage(0, fixtures::Kind::Bilevel);
    const RenderedPage second = RenderPage(1, fixtures::Kind::Bilevel);
    const QString tiff = folder + QStringLiteral("/pages.tif");
    const QString one = folder + QStringLiteral("/one.tif");
    ASSERT_TRUE(fixtures::WriteTiff(tiff, {first.page, second.page}));
    ASSERT_TRUE(fixtures::WriteTiff(one, {first.page}));
    SetOcrSettings(OcrOn(QStringLiteral("eng")));
    const QString own = folder + QStringLiteral("/own.pdf");
    ASSERT_EQ(ConvertImageFile(tiff, nullptr, own), 1);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
    QProcess tesseract;
    tesseract.setProcessEnvironment(env);
    tesseract.start(QStringLiteral("tesseract"), {one, folder + QStringLiteral("/tess"), QStringLiteral("-l"),
                                                  QStringLiteral("eng"), QStringLiteral("pdf")});
    ASSERT_TRUE(tesseract.waitForFinished(120000));
    const QString tess = folder + QStringLiteral("/tess.pdf");
    ASSERT_TRUE(PageText(tess, 1).contains(QStringLiteral("quick brown fox")));
    ASSERT_TRUE(PageText(own, 1).contains(QStringLiteral("quick brown fox")));

    SetOcrSettings(COcrSettings());
    for (const QString& pdf : {own, tess}) {
        SCOPED_TRACE(pdf.toStdString());
        const QString back = folder + QStringLiteral("/back.tif");
        QFile::remove(back);
        ASSERT_EQ(RunProgram({QStringLiteral("/C0"), pdf, QStringLiteral("/D:") + back}, env), 0);
        EXPECT_TRUE(SamePixels(back, one));
    }

    // Moved and deleted pages: each page carried keeps its own words.
    const QString firstWords = PageText(own, 1);
    const QString secondWords = PageText(own, 2);
    ASSERT_NE(firstWords, secondWords);
    const QString moved = folder + QStringLiteral("/moved.pdf");
    const QString deleted = folder + QStringLiteral("/deleted.pdf");
    {
        CPdfDocumentWriter doc;
        ASSERT_EQ(doc.Begin(moved, false), ImgOk);
        ASSERT_EQ(doc.AddPdfPage(0, false, own, 2), ImgOk);
        ASSERT_EQ(doc.AddPdfPage(0, false, own, 1), ImgOk);
        ASSERT_EQ(doc.Commit(), ImgOk);
    }
    {
        CPdfDocumentWriter doc;
        ASSERT_EQ(doc.Begin(deleted, false), ImgOk);
        ASSERT_EQ(doc.AddPdfPage(0, false, own, 2), ImgOk);
        ASSERT_EQ(doc.Commit(), ImgOk);
    }
    EXPECT_EQ(PageText(moved, 1), secondWords);
    EXPECT_EQ(PageText(moved, 2), firstWords);
    EXPECT_EQ(PageText(deleted, 1), secondWords);
    EXPECT_TRUE(QpdfCheck(moved));
    EXPECT_TRUE(QpdfCheck(deleted));
    testenv::RemoveNewFolders();
}
