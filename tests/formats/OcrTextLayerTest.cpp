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
#include "platform/StringTable.h"
#include "support/FixtureImages.h"
#include "support/LanguageData.h"
#include "support/TestEnvironment.h"
#include "support/TextPages.h"

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTransform>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <unistd.h>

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

// A page of the image's pixels: grey, or black where the image is darker than mid-grey.
fixtures::Page FromImage(const QImage& image, fixtures::Kind kind) {
    fixtures::Page p;
    p.kind = kind;
    p.width = image.width();
    p.height = image.height();
    p.dpi = kDpi;
    p.compression = kind == fixtures::Kind::Bilevel ? 4 : 5;
    p.pixels.assign(static_cast<size_t>(p.BytesPerRow()) * p.height, 0);
    for (int y = 0; y < p.height; ++y) {
        const uchar* src = image.constScanLine(y);
        uint8_t* row = p.pixels.data() + static_cast<size_t>(y) * p.BytesPerRow();
        for (int x = 0; x < p.width; ++x) {
            if (kind == fixtures::Kind::Grey)
                row[x] = src[x];
            else if (src[x] < 128)
                row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
    }
    return p;
}

// Renders the page's lines in black on white and keeps where each English word was painted.
RenderedPage RenderPage(int which, fixtures::Kind kind, QImage* rendered = nullptr) {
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
    out.page = FromImage(image, kind);
    if (rendered)
        *rendered = image;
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
    if (!testenv::FinishProcess(p))
        return -1;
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

// Converts the TIFF to a PDF in this process with OCR reading English from the data folder: the
// report of its pages.
COcrReport ConvertReadingEnglishFrom(const QString& data, const QString& tiff, const QString& pdf) {
    COcrSettings s = OcrOn(QStringLiteral("eng"));
    s.dataPath = data;
    SetOcrSettings(s);
    TakeOcrReport();
    EXPECT_EQ(ConvertImageFile(tiff, nullptr, pdf), 1);
    return TakeOcrReport();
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
    ASSERT_TRUE(testenv::FinishProcess(tesseract));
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

namespace {

// Runs /C1 of the TIFF into the PDF with the OCR option and data folder (empty: the system's).
int ConvertOnCommandLine(const QString& tiff, const QString& pdf, const QString& option,
                         const QString& dataFolder = QString(), QByteArray* errors = nullptr) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (dataFolder.isEmpty())
        env.remove(QStringLiteral("TESSDATA_PREFIX"));
    else
        env.insert(QStringLiteral("TESSDATA_PREFIX"), dataFolder);
    return RunProgram({QStringLiteral("/C1"), tiff, QStringLiteral("/D:") + pdf, option}, env, errors);
}

// The words of a page with their boxes rounded to whole points, in the order pdftotext gives.
QStringList PlacedWords(const QString& pdf) {
    QStringList out;
    for (const PdfWord& w : WordsOfPage(pdf, 1))
        out.append(QStringLiteral("%1 %2,%3")
                       .arg(w.text)
                       .arg(qRound(w.box.center().x()))
                       .arg(qRound(w.box.center().y())));
    return out;
}

struct TurnCase {
    const char* name;
    int orientation;    // the TIFF tag of the stored page
    int storedRotation; // degrees (clockwise) the upright page is turned to be stored
    bool sameBoxes;     // shown as the upright page: its words also lie where the upright's do
};

void PrintTo(const TurnCase& c, std::ostream* os) {
    *os << c.name;
}

class OcrTextLayerTurned : public ::testing::TestWithParam<TurnCase> {};

} // namespace

// A page stored turned is read as it is shown: its text layer gives the words of its upright
// twin, and where the page is shown upright (its orientation tag) the words lie where the
// upright twin's do. A page printed sideways (no tag) is read upright with the orientation data
// the system has installed.
TEST_P(OcrTextLayerTurned, PagesAreFoundAsTheirUprightTwin) {
    const TurnCase& c = GetParam();
    if (c.orientation == 1 &&
        !QFileInfo::exists(COcrEngine::DefaultDataPath() + QStringLiteral("/osd.traineddata")))
        GTEST_SKIP() << "no orientation data (tesseract-ocr-osd) in "
                     << COcrEngine::DefaultDataPath().toStdString();
    const QString folder = testenv::NewFolder();
    QImage image;
    const RenderedPage upright = RenderPage(0, fixtures::Kind::Bilevel, &image);
    const QString uprightTiff = folder + QStringLiteral("/upright.tif");
    const QString turnedTiff = folder + QStringLiteral("/turned.tif");
    ASSERT_TRUE(fixtures::WriteTiff(uprightTiff, {upright.page}));
    const QImage stored = image.transformed(QTransform().rotate(c.storedRotation));
    ASSERT_TRUE(fixtures::WriteTiff(turnedTiff, {FromImage(stored, fixtures::Kind::Bilevel)}));
    if (c.orientation != 1) {
        ASSERT_EQ(testenv::RunTool(QStringLiteral("tiffset"), {QStringLiteral("-s"), QStringLiteral("274"),
                                                               QString::number(c.orientation), turnedTiff}),
                  0);
    }
    const QString uprightPdf = folder + QStringLiteral("/upright.pdf");
    const QString turnedPdf = folder + QStringLiteral("/turned.pdf");
    ASSERT_EQ(ConvertOnCommandLine(uprightTiff, uprightPdf, QStringLiteral("/T:eng")), 0);
    ASSERT_EQ(ConvertOnCommandLine(turnedTiff, turnedPdf, QStringLiteral("/T:eng")), 0);
    EXPECT_TRUE(QpdfCheck(turnedPdf));
    const QString uprightText = PdfText(uprightPdf);
    ASSERT_TRUE(uprightText.contains(QStringLiteral("quick brown fox"))) << uprightText.toStdString();
    EXPECT_EQ(PdfText(turnedPdf), uprightText);
    if (c.sameBoxes) {
        EXPECT_EQ(PlacedWords(turnedPdf), PlacedWords(uprightPdf));
    }
    testenv::RemoveNewFolders();
}

INSTANTIATE_TEST_SUITE_P(Orientations, OcrTextLayerTurned,
                         ::testing::Values(TurnCase{"Orientation3", 3, 180, true},
                                           TurnCase{"Orientation6", 6, -90, true},
                                           TurnCase{"Orientation8", 8, 90, true},
                                           TurnCase{"PrintedSideways", 1, 90, false}),
                         [](const ::testing::TestParamInfo<TurnCase>& info) { return info.param.name; });

// Japanese lines come back whole: each line of the page is one line of the extracted text, with
// no space between its characters (punctuation included), so that phrases are found by search.
TEST(OcrTextLayer, JapaneseLinesCopyAndSearchWhole) {
    const QStringList lines = {QStringLiteral("図書館で日本語の本を読みました。"),
                               QStringLiteral("検索できる文書を、作成します。"),
                               QStringLiteral("請求書の番号と日付を確認する。")};
    const QStringList phrases = {QStringLiteral("図書館"), QStringLiteral("日本語の本"),
                                 QStringLiteral("検索できる文書を、"), QStringLiteral("請求書の番号"),
                                 QStringLiteral("日付を確認する。")};
    QImage image(kWidth, 800, QImage::Format_Grayscale8);
    image.fill(255);
    {
        QPainter painter(&image);
        QFont font(QStringLiteral("Noto Sans CJK JP"));
        font.setPixelSize(58);
        painter.setFont(font);
        painter.setPen(Qt::black);
        int baseline = 180;
        for (const QString& line : lines) {
            painter.drawText(160, baseline, line);
            baseline += 170;
        }
    }
    const QString folder = testenv::NewFolder();
    const QString tiff = folder + QStringLiteral("/jpn.tif");
    const QString pdf = folder + QStringLiteral("/jpn.pdf");
    ASSERT_TRUE(fixtures::WriteTiff(tiff, {FromImage(image, fixtures::Kind::Grey)}));
    ASSERT_EQ(ConvertOnCommandLine(tiff, pdf, QStringLiteral("/T:jpn")), 0);
    QByteArray out;
    ASSERT_EQ(testenv::RunTool(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}, &out), 0);
    QStringList extracted;
    for (const QString& l : QString::fromUtf8(out).split(u'\n'))
        if (!l.trimmed().isEmpty())
            extracted.append(l.trimmed());
    EXPECT_EQ(extracted.size(), lines.size()) << out.toStdString();
    for (const QString& line : lines) {
        // The extracted line most like it holds nearly all of it, and no space.
        QString best;
        for (const QString& e : extracted)
            if (CommonChars(line, e) > CommonChars(line, best))
                best = e;
        EXPECT_GE(CommonChars(line, best), int(0.9 * line.size())) << best.toStdString();
        EXPECT_FALSE(best.contains(u' ')) << best.toStdString();
    }
    const QString all = extracted.join(u'\n');
    for (const QString& phrase : phrases)
        EXPECT_TRUE(all.contains(phrase)) << phrase.toStdString() << " not in " << all.toStdString();
    // MuPDF reads the same layer with its own text extraction: every phrase is found there too.
    QByteArray mupdf;
    ASSERT_EQ(testenv::RunTool(QStringLiteral("mutool"),
                               {QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-F"),
                                QStringLiteral("txt"), QStringLiteral("-o"), QStringLiteral("-"), pdf},
                               &mupdf),
              0);
    QString mupdfText = QString::fromUtf8(mupdf);
    mupdfText.remove(u'\n');
    for (const QString& phrase : phrases)
        EXPECT_TRUE(mupdfText.contains(phrase)) << phrase.toStdString() << " not in " << mupdf.toStdString();
    testenv::RemoveNewFolders();
}

// The text layer's font is embedded (pdffonts: "emb yes"), and poppler renders the page taking
// the font program as it stands, without a word about it.
TEST(OcrTextLayer, FontIsEmbedded) {
    OcrSettingsGuard guard;
    const QString folder = testenv::NewFolder();
    const QString tiff = folder + QStringLiteral("/in.tif");
    ASSERT_TRUE(fixtures::WriteTiff(tiff, {RenderPage(0, fixtures::Kind::Bilevel).page}));
    const QString pdf = folder + QStringLiteral("/out.pdf");
    ASSERT_EQ(ConvertOnCommandLine(tiff, pdf, QStringLiteral("/T:eng")), 0);
    ASSERT_FALSE(PdfText(pdf).isEmpty());
    QByteArray fonts;
    ASSERT_EQ(testenv::RunTool(QStringLiteral("pdffonts"), {pdf}, &fonts), 0);
    const QStringList rows = QString::fromUtf8(fonts).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), 3) << fonts.toStdString(); // two header lines and the layer's font
    const QStringList columns = rows[2].simplified().split(u' ');
    // name, type (two words), encoding, emb, sub, uni, object, generation
    ASSERT_GE(columns.size(), 8) << rows[2].toStdString();
    EXPECT_EQ(columns[1] + u' ' + columns[2], QStringLiteral("CID TrueType")) << rows[2].toStdString();
    EXPECT_EQ(columns[4], QStringLiteral("yes")) << "embedded: " << rows[2].toStdString();
    QProcess render;
    render.start(QStringLiteral("pdftoppm"),
                 {QStringLiteral("-r"), QStringLiteral("20"), pdf, folder + "/page"});
    ASSERT_TRUE(testenv::FinishProcess(render));
    EXPECT_EQ(render.exitCode(), 0);
    EXPECT_TRUE(render.readAllStandardError().isEmpty());
}

// Damaged language data costs the pages their text, never the program: a file whose body trips
// Tesseract's checks gives a PDF without text and one message naming the damaged data, on the
// command line and in the program's own writers, and the same process goes on to read pages with
// sound data afterwards.
TEST(OcrTextLayerFaults, CorruptLanguageDataCostsThePagesTheirTextOnly) {
    OcrSettingsGuard guard;
    const QString folder = testenv::NewFolder();
    const QString data = testenv::NewFolder(QStringLiteral("tessdata"));
    ASSERT_TRUE(
        fixtures::WriteCorruptLanguageData(COcrEngine::DefaultDataPath() + QStringLiteral("/eng.traineddata"),
                                           data + QStringLiteral("/eng.traineddata")));
    const QString tiff = folder + QStringLiteral("/in.tif");
    ASSERT_TRUE(fixtures::WriteTiff(
        tiff, {RenderPage(0, fixtures::Kind::Bilevel).page, RenderPage(1, fixtures::Kind::Bilevel).page}));
    const QString damagedText = LoadResString(7700, QStringLiteral("eng"));

    // The command line: exit 0 with the pages without text, or the refusal; one message.
    const QString pdf = folder + QStringLiteral("/cli.pdf");
    QByteArray errors;
    const int rc = ConvertOnCommandLine(tiff, pdf, QStringLiteral("/T:eng"), data, &errors);
    const QString said = QString::fromUtf8(errors);
    EXPECT_TRUE(rc == 0 || rc == 9) << rc;
    EXPECT_EQ(said.count(QStringLiteral("velmora:")), 1) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("eng")) && said.contains(QStringLiteral("壊れて")))
        << said.toStdString();
    if (rc == 0) {
        EXPECT_TRUE(QpdfCheck(pdf));
        EXPECT_TRUE(PdfText(pdf).isEmpty());
    }

    // In this process: every page saved without text, the cause named once.
    const QString own = folder + QStringLiteral("/own.pdf");
    const COcrReport report = ConvertReadingEnglishFrom(data, tiff, own);
    EXPECT_EQ(report.pages, 2);
    EXPECT_EQ(report.WithoutText(), 2);
    EXPECT_EQ(report.Cause(), OcrDamagedLanguage);
    EXPECT_TRUE(OcrReportMessage(report).contains(damagedText)) << OcrReportMessage(report).toStdString();
    EXPECT_TRUE(PdfText(own).isEmpty());

    // Sound data reads again in the same process.
    SetOcrSettings(OcrOn(QStringLiteral("eng")));
    const QString after = folder + QStringLiteral("/after.pdf");
    ASSERT_EQ(ConvertImageFile(tiff, nullptr, after), 1);
    EXPECT_EQ(TakeOcrReport().withText, 2);
    EXPECT_TRUE(PdfText(after).contains(QStringLiteral("quick brown fox")));
    testenv::RemoveNewFolders();
}

namespace {

// Where a part of a language file lies: [start, end) by its table, or false when it has none.
bool LanguagePart(const QByteArray& data, int index, qsizetype& start, qsizetype& end) {
    int32_t entries = 0;
    std::memcpy(&entries, data.constData(), 4);
    if (index >= entries)
        return false;
    int64_t at = -1;
    std::memcpy(&at, data.constData() + 4 + 8 * index, 8);
    if (at < 0)
        return false;
    start = qsizetype(at);
    end = data.size();
    for (int next = index + 1; next < entries; ++next) {
        int64_t later = -1;
        std::memcpy(&later, data.constData() + 4 + 8 * next, 8);
        if (later >= 0) {
            end = qsizetype(later);
            break;
        }
    }
    return true;
}

// The sound file with the network's recoder (part 22: the codes of its characters) zeroed.
QByteArray WithRecoderZeroed(QByteArray data) {
    qsizetype start = 0, end = 0;
    if (!LanguagePart(data, 22, start, end))
        return QByteArray();
    data.replace(start, end - start, QByteArray(end - start, '\0'));
    return data;
}

// Overwrites data[from, to) with noise of its own seed.
void FillWithNoise(QByteArray& data, qsizetype from, qsizetype to, uint32_t seed) {
    for (qsizetype i = from; i < to; ++i) {
        seed = seed * 1103515245u + 12345u;
        data[i] = char(seed >> 24);
    }
}

// The sound file with one of its parts (17: the network) overwritten with noise.
QByteArray WithPartOfNoise(QByteArray data, int index) {
    qsizetype start = 0, end = 0;
    if (!LanguagePart(data, index, start, end))
        return QByteArray();
    FillWithNoise(data, start, end, 5);
    return data;
}

// The sound file's table of parts, followed by noise where the parts were.
QByteArray WithBodyOfNoise(QByteArray data) {
    int32_t entries = 0;
    std::memcpy(&entries, data.constData(), 4);
    FillWithNoise(data, 4 + 8 * qsizetype(entries), data.size(), 11);
    return data;
}

} // namespace

// The program without its OCR host beside it: the pages are written without their text and the
// one message names the missing program, not the language data, which is sound.
TEST(OcrTextLayerFaults, MissingOcrProgramIsNamedAsSuch) {
    const QString folder = testenv::NewFolder();
    const QString tiff = folder + QStringLiteral("/in.tif");
    ASSERT_TRUE(fixtures::WriteTiff(tiff, {RenderPage(0, fixtures::Kind::Bilevel).page}));
    // A copy of the installation's programs and libraries, all but the host.
    const QString install = testenv::NewFolder(QStringLiteral("install"));
    for (const QFileInfo& f : QDir(testenv::InstallDir()).entryInfoList(QDir::Files)) {
        if (f.fileName() == QLatin1String("velmora-ocr"))
            continue;
        const QString to = install + u'/' + f.fileName();
        // A second name of the same file where the volume allows, else a copy.
        if (::link(QFile::encodeName(f.filePath()).constData(), QFile::encodeName(to).constData()) != 0) {
            ASSERT_TRUE(QFile::copy(f.filePath(), to)) << f.fileName().toStdString();
        }
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("TESSDATA_PREFIX"));
    const QString pdf = folder + QStringLiteral("/out.pdf");
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(install + QStringLiteral("/velmora"),
            {QStringLiteral("/C1"), tiff, QStringLiteral("/D:") + pdf, QStringLiteral("/T:eng")});
    ASSERT_TRUE(p.waitForFinished(testenv::kWaitDeadlineMs));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    const QString said = QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(said.count(QStringLiteral("velmora:")), 1) << said.toStdString();
    EXPECT_TRUE(said.contains(LoadResString(7920, install + QStringLiteral("/velmora-ocr"))))
        << said.toStdString();
    EXPECT_FALSE(said.contains(QStringLiteral("壊れて"))) << said.toStdString();
    EXPECT_TRUE(QpdfCheck(pdf));
    EXPECT_TRUE(PdfText(pdf).isEmpty());
}

// Language data Tesseract would load without a word read, or not within any bound, is named
// damaged in the program's own writers too, before a host takes it.
TEST(OcrTextLayerFaults, DataThatReadsNoWordOrHasNoBoundIsNamedDamaged) {
    OcrSettingsGuard guard;
    const QByteArray sound =
        testenv::ReadFileBytes(COcrEngine::DefaultDataPath() + QStringLiteral("/eng.traineddata"));
    ASSERT_GT(sound.size(), 100000);
    const QString folder = testenv::NewFolder();
    const QString tiff = folder + QStringLiteral("/in.tif");
    ASSERT_TRUE(fixtures::WriteTiff(tiff, {RenderPage(0, fixtures::Kind::Bilevel).page}));
    struct Case {
        const char* name;
        QByteArray eng;
        qint64 size;
        bool beforeLoad; // named damaged before a host tries it
    };
    const Case cases[] = {
        {"recoder zeroed", WithRecoderZeroed(sound), 0, true},
        {"2 GiB", sound, qint64(2) << 30, true},
        // Its sizes read from noise: the load goes over its memory bound, and the host's failure
        // names the data.
        {"network of noise", WithPartOfNoise(sound, 17), 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString data = testenv::NewFolder(QStringLiteral("tessdata"));
        QFile f(data + QStringLiteral("/eng.traineddata"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(c.eng), c.eng.size());
        if (c.size > 0) {
            ASSERT_TRUE(f.resize(c.size));
        }
        f.close();
        EXPECT_EQ(COcrEngine::DamagedLanguages(QStringLiteral("eng"), data).size(), c.beforeLoad ? 1 : 0);
        COcrEngine engine;
        EXPECT_EQ(engine.Load(QStringLiteral("eng"), data), OcrDamagedLanguage);
        EXPECT_EQ(COcrEngine::DamagedLanguages(QStringLiteral("eng"), data),
                  QStringList{QStringLiteral("eng")});
        const QString pdf = folder + QStringLiteral("/out.pdf");
        const COcrReport report = ConvertReadingEnglishFrom(data, tiff, pdf);
        EXPECT_EQ(report.WithoutText(), 1);
        EXPECT_EQ(report.Cause(), OcrDamagedLanguage);
        const QString message = OcrReportMessage(report);
        EXPECT_EQ(message.count(LoadResString(7700, QStringLiteral("eng"))), 1) << message.toStdString();
        EXPECT_TRUE(QpdfCheck(pdf));
        QFile::remove(data + QStringLiteral("/eng.traineddata"));
    }
}

// Language lists the command line refuses with exit 9 and one message, writing nothing: data
// files that are there but empty, cut short or noise are named damaged, not missing, and "osd"
// (orientation detection only) is no recognition language. A language named twice is read once.
TEST(OcrTextLayerFaults, CommandLineNamesDamagedDataAndNonRecognitionLanguages) {
    const QString folder = testenv::NewFolder();
    const QString tiff = folder + QStringLiteral("/in.tif");
    ASSERT_TRUE(fixtures::WriteTiff(tiff, {RenderPage(0, fixtures::Kind::Bilevel).page}));
    const QByteArray sound =
        testenv::ReadFileBytes(COcrEngine::DefaultDataPath() + QStringLiteral("/eng.traineddata"));
    ASSERT_GT(sound.size(), 100000);
    QByteArray noise(200000, '\0');
    for (qsizetype i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 2654435761u) >> 13);
    struct Case {
        const char* name;
        const char* option;
        QByteArray eng; // eng.traineddata of a data folder of the case's own; empty: the system's
        QString said;
        qint64 size = 0; // the file made this long (sparse) after its bytes
    };
    const QByteArray zeroedRecoder = WithRecoderZeroed(sound);
    ASSERT_EQ(zeroedRecoder.size(), sound.size());
    const Case cases[] = {
        {"empty file", "/T:eng", QByteArray(), LoadResString(7703, QStringLiteral("eng"))},
        {"cut short", "/T:eng", sound.left(sound.size() / 2), LoadResString(7703, QStringLiteral("eng"))},
        {"noise", "/T:eng", noise, LoadResString(7703, QStringLiteral("eng"))},
        // Tesseract loads it, and its network then reads no word at all.
        {"recoder zeroed", "/T:eng", zeroedRecoder, LoadResString(7703, QStringLiteral("eng"))},
        {"body of noise", "/T:eng", WithBodyOfNoise(sound), LoadResString(7703, QStringLiteral("eng"))},
        {"2 GiB", "/T:eng", sound, LoadResString(7703, QStringLiteral("eng")), qint64(2) << 30},
        {"orientation data", "/T:osd", QByteArray(), LoadResString(7702, QStringLiteral("osd"))},
        {"orientation beside a language", "/T:eng+osd", QByteArray(),
         LoadResString(7702, QStringLiteral("osd"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString data;
        if (QLatin1String(c.option) == QLatin1String("/T:eng")) {
            data = testenv::NewFolder(QStringLiteral("tessdata"));
            QFile f(data + QStringLiteral("/eng.traineddata"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_EQ(f.write(c.eng), c.eng.size());
            if (c.size > 0) {
                ASSERT_TRUE(f.resize(c.size));
            }
        } else if (!QFileInfo::exists(COcrEngine::DefaultDataPath() + QStringLiteral("/osd.traineddata"))) {
            continue; // "osd" would be refused as missing: nothing of this case to see
        }
        const QString target = folder + QStringLiteral("/out.pdf");
        QByteArray errors;
        EXPECT_EQ(ConvertOnCommandLine(tiff, target, QLatin1String(c.option), data, &errors), 9);
        EXPECT_FALSE(QFileInfo::exists(target));
        const QString said = QString::fromUtf8(errors);
        EXPECT_EQ(said.count(QStringLiteral("velmora:")), 1) << said.toStdString();
        EXPECT_TRUE(said.contains(c.said)) << said.toStdString();
    }
    // A repeated language: read once, the page gets its text, and nothing of Tesseract's own
    // output reaches standard error.
    const QString twice = folder + QStringLiteral("/twice.pdf");
    QByteArray errors;
    ASSERT_EQ(ConvertOnCommandLine(tiff, twice, QStringLiteral("/T:eng+eng+eng"), QString(), &errors), 0);
    EXPECT_TRUE(PdfText(twice).contains(QStringLiteral("quick brown fox")));
    EXPECT_TRUE(errors.isEmpty()) << errors.toStdString();
    testenv::RemoveNewFolders();
}
