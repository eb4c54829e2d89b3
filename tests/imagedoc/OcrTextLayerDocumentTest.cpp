// An image document opened from a searchable PDF (the program's own, and one of Tesseract's own
// PDF output) and saved as PDF: the pages whose pixels were left alone keep their text layer as
// it was, through page moves, inserts and deletes, and are not read with OCR again; a page whose
// pixels changed is read again when OCR is on and loses its text when it is off. The real
// Tesseract reads the pages; poppler's pdftotext and qpdf check what came out.

#include "ImageDocTestSupport.h"

#include "formats/ImageFileOps.h"
#include "imagedoc/CInserpageDlg.h"
#include "imagedoc/CSwapPageDlg.h"
#include "imagedoc/ImageViewPages.h"
#include "imagedoc/ViewTIFF.h"
#include "ocr/OcrEngine.h"
#include "ocr/OcrPool.h"
#include "ocr/OcrReport.h"
#include "ocr/OcrSettings.h"
#include "platform/MessageBox.h"

#include <QFile>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <QTimer>

using doctest::ImageDocTestBase;

namespace {

constexpr int kWidth = 1240; // half an A4 width at 300 dpi
constexpr int kHeight = 620;

// The lines of a page, large and clear; the first word names the page.
const QStringList kLines[] = {
    {QStringLiteral("Alpha invoice number 4711"), QStringLiteral("dated March and paid")},
    {QStringLiteral("Bravo drawings arrive"), QStringLiteral("from the large scanner")},
    {QStringLiteral("Charlie every page keeps"), QStringLiteral("its image and its words")},
    {QStringLiteral("Delta selecting text"), QStringLiteral("highlights printed words")},
};

// A 1-bit page at 300 dpi with the lines of page `which`; sideways: turned a quarter to the left
// (the lines run upwards), as a page fed the wrong way.
fixtures::Page TextPage(int which, bool sideways = false) {
    const int w = sideways ? kHeight : kWidth;
    const int h = sideways ? kWidth : kHeight;
    QImage image(w, h, QImage::Format_Grayscale8);
    image.fill(255);
    {
        QPainter painter(&image);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(64);
        painter.setFont(font);
        painter.setPen(Qt::black);
        if (sideways) {
            painter.translate(0, h);
            painter.rotate(-90);
        }
        int baseline = 200;
        for (const QString& line : kLines[which]) {
            painter.drawText(100, baseline, line);
            baseline += 150;
        }
    }
    fixtures::Page p;
    p.kind = fixtures::Kind::Bilevel;
    p.width = w;
    p.height = h;
    p.dpi = 300.0;
    p.compression = 4;
    p.pixels.assign(size_t(p.BytesPerRow()) * size_t(h), 0);
    for (int y = 0; y < h; ++y) {
        const uchar* src = image.constScanLine(y);
        uint8_t* row = p.pixels.data() + size_t(y) * size_t(p.BytesPerRow());
        for (int x = 0; x < w; ++x)
            if (src[x] < 128)
                row[x / 8] |= uint8_t(0x80 >> (x % 8));
    }
    return p;
}

// The text of one page, as poppler lays it out (a std::string, for readable failures).
std::string PageText(const QString& pdf, int page) {
    QByteArray out;
    const QString n = QString::number(page);
    EXPECT_EQ(doctest::RunTool(QStringLiteral("pdftotext"),
                               {QStringLiteral("-f"), n, QStringLiteral("-l"), n, QStringLiteral("-layout"),
                                pdf, QStringLiteral("-")},
                               &out),
              0);
    return QString::fromUtf8(out).trimmed().toStdString();
}

bool Has(const std::string& text, const char* word) {
    return text.find(word) != std::string::npos;
}

int PdfPageCount(const QString& pdf) {
    QByteArray out;
    doctest::RunTool(QStringLiteral("pdfinfo"), {pdf}, &out);
    for (const QByteArray& line : out.split('\n'))
        if (line.startsWith("Pages:"))
            return line.mid(6).trimmed().toInt();
    return -1;
}

bool QpdfCheck(const QString& pdf) {
    return doctest::RunTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf}) == 0;
}

COcrSettings Ocr(bool on) {
    COcrSettings s;
    s.enabled = on;
    s.languages = QStringLiteral("eng");
    return s;
}

enum class Maker { Own, Tesseract };

class OcrTextLayerDocument : public ImageDocTestBase {
protected:
    void SetUp() override {
        ImageDocTestBase::SetUp();
        host.canEdit = true;
        saved = GetOcrSettings();
        TakeOcrReport();
    }
    void TearDown() override {
        SetOcrSettings(saved);
        TakeOcrReport();
        ImageDocTestBase::TearDown();
    }

    // A searchable PDF of the pages Alpha, Bravo (sideways) and Charlie, made by the program's
    // own writer with OCR on or by Tesseract's PDF output.
    QString SearchablePdf(Maker maker, const QString& name) {
        const QString tiff = Path(name + QStringLiteral(".tif"));
        EXPECT_TRUE(fixtures::WriteTiff(tiff, {TextPage(0), TextPage(1, true), TextPage(2)}));
        const QString pdf = Path(name + QStringLiteral(".pdf"));
        if (maker == Maker::Own) {
            // Read without orientation data, so that the sideways page is read as it stands (its
            // words garbled): a layer kept over it once turned upright would show.
            COcrSettings s = Ocr(true);
            s.dataPath = testenv::NewFolder(QStringLiteral("tessdata-eng"));
            EXPECT_TRUE(QFile::link(COcrEngine::DefaultDataPath() + QStringLiteral("/eng.traineddata"),
                                    s.dataPath + QStringLiteral("/eng.traineddata")));
            SetOcrSettings(s);
            EXPECT_EQ(ConvertImageFile(tiff, nullptr, pdf), 1);
            SetOcrSettings(Ocr(false));
            TakeOcrReport();
        } else {
            QProcess tesseract;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
            tesseract.setProcessEnvironment(env);
            tesseract.start(QStringLiteral("tesseract"), {tiff, Path(name), QStringLiteral("-l"),
                                                          QStringLiteral("eng"), QStringLiteral("pdf")});
            EXPECT_TRUE(testenv::FinishProcess(tesseract));
        }
        return pdf;
    }

    // Save As PDF through the command, into target.
    void SaveAs(CRQ9TIFFDoc* doc, const QString& target) {
        host.saveAs = [target](const ImageSaveAsRequest&) { return target; };
        doc->OnFileSaveAs();
        host.saveAs = {};
    }

    COcrSettings saved;
};

struct StructureCase {
    const char* name;
    Maker maker;
};

} // namespace

// Moved, inserted and deleted pages: the source's pages keep their text exactly as the source
// has it, with OCR off as with OCR on; only the inserted page is read, and only when OCR is on.
TEST_F(OcrTextLayerDocument, PageStructureEditsKeepTheUntouchedPagesTextWithoutReadingThemAgain) {
    for (const StructureCase& c :
         {StructureCase{"own PDF", Maker::Own}, StructureCase{"Tesseract's PDF", Maker::Tesseract}}) {
        SCOPED_TRACE(c.name);
        const QString source =
            SearchablePdf(c.maker, c.maker == Maker::Own ? QStringLiteral("own") : QStringLiteral("tess"));
        const std::string alpha = PageText(source, 1);
        const std::string charlie = PageText(source, 3);
        ASSERT_TRUE(Has(alpha, "Alpha")) << alpha;
        ASSERT_TRUE(Has(charlie, "Charlie")) << charlie;
        const QString delta = doctest::WriteTiffFile(Path(QStringLiteral("delta.tif")), {TextPage(3)});

        SetOcrSettings(Ocr(false));
        CRQ9TIFFDoc* doc = Open(source);
        ASSERT_NE(doc, nullptr);
        ASSERT_EQ(doc->m_pageCount, 3);
        QTest::qWait(20);
        // Charlie before Alpha: Charlie, Alpha, Bravo.
        doc->m_pView->GoToPage(3);
        doc->m_pView->Pages().m_runSwapDialog = [](CSwapPageDlg& dlg) {
            dlg.m_n = 1;
            dlg.m_before = 1;
            return true;
        };
        ASSERT_TRUE(doc->m_pView->OnCommand(32809));
        // Delta at the end, Bravo deleted: Charlie, Alpha, Delta.
        doc->m_pView->Pages().m_runInsertDialog = [](CInserpageDlg&) { return true; };
        doc->m_pView->InsertFile(delta, 4);
        doc->m_pView->GoToPage(3);
        testenv::ExpectBoxes({IDYES});
        ASSERT_TRUE(doc->m_pView->OnCommand(32808));
        ASSERT_EQ(doc->m_pageCount, 3);

        struct Save {
            bool ocr;
            int pagesRead;
        };
        for (const Save& s : {Save{false, 0}, Save{true, 1}}) {
            SCOPED_TRACE(s.ocr ? "OCR on" : "OCR off");
            SetOcrSettings(Ocr(s.ocr));
            const int readBefore = OcrPagesRead();
            const QString out = Path(s.ocr ? QStringLiteral("on.pdf") : QStringLiteral("off.pdf"));
            // The window's events flow while the save waits for OCR (and only then: the save
            // itself runs no event loop).
            int ticks = 0;
            QTimer timer;
            timer.setInterval(10);
            QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
            timer.start();
            SaveAs(doc, out);
            timer.stop();
            if (s.ocr)
                EXPECT_GT(ticks, 0);
            else
                EXPECT_EQ(ticks, 0);
            EXPECT_EQ(OcrPagesRead() - readBefore, s.pagesRead);
            ASSERT_EQ(PdfPageCount(out), 3);
            EXPECT_EQ(PageText(out, 1), charlie);
            EXPECT_EQ(PageText(out, 2), alpha);
            const std::string third = PageText(out, 3);
            if (s.ocr)
                EXPECT_TRUE(Has(third, "Delta") && Has(third, "highlights")) << third;
            else
                EXPECT_EQ(third, "");
            EXPECT_TRUE(QpdfCheck(out));
        }
        EXPECT_TRUE(testenv::BoxIds() == std::vector<int>{2008});
        testenv::ClearBoxes();
        Close(doc);
    }
}

// A page turned upright changes its pixels: with OCR on it is read again and gets the words it
// shows now, with OCR off it is saved without text; the other pages keep theirs in either case.
// Save writes the source itself, and the next Save reads nothing again: the text layers it wrote
// are kept from then on.
TEST_F(OcrTextLayerDocument, APageWhosePixelsChangedIsReadAgainOrLosesItsText) {
    const QString made = SearchablePdf(Maker::Own, QStringLiteral("made"));
    const std::string alpha = PageText(made, 1);
    const std::string charlie = PageText(made, 3);
    // OCR makes something of the sideways page, but not its words: a layer kept over the turned
    // page would show.
    const std::string sideways = PageText(made, 2);
    ASSERT_NE(sideways, "");
    ASSERT_FALSE(Has(sideways, "Bravo")) << sideways;
    struct Case {
        bool ocr;
        int pagesRead;
    };
    for (const Case& c : {Case{true, 1}, Case{false, 0}}) {
        SCOPED_TRACE(c.ocr ? "OCR on" : "OCR off");
        const QString source = Path(c.ocr ? QStringLiteral("on.pdf") : QStringLiteral("off.pdf"));
        ASSERT_TRUE(QFile::copy(made, source));
        SetOcrSettings(Ocr(c.ocr));
        host.hint = 2;
        CRQ9TIFFDoc* doc = Open(source);
        ASSERT_NE(doc, nullptr);
        QTest::qWait(20);
        ASSERT_EQ(doc->m_currentPage, 2);
        ASSERT_TRUE(doc->m_pView->OnCommand(32301)); // rotate right: the lines run across again
        int readBefore = OcrPagesRead();
        doc->OnFileSave();
        EXPECT_FALSE(doc->IsModified());
        EXPECT_EQ(OcrPagesRead() - readBefore, c.pagesRead);
        ASSERT_EQ(PdfPageCount(source), 3);
        EXPECT_EQ(PageText(source, 1), alpha);
        EXPECT_EQ(PageText(source, 3), charlie);
        const std::string bravo = PageText(source, 2);
        if (c.ocr)
            EXPECT_TRUE(Has(bravo, "Bravo") && Has(bravo, "scanner")) << bravo;
        else
            EXPECT_EQ(bravo, "");
        EXPECT_TRUE(QpdfCheck(source));

        // Saved again as it is: no page is read, every page keeps what the first Save wrote.
        doc->SetModifiedFlag(true);
        readBefore = OcrPagesRead();
        doc->OnFileSave();
        EXPECT_EQ(OcrPagesRead() - readBefore, 0);
        EXPECT_EQ(PageText(source, 2), bravo);
        EXPECT_EQ(PageText(source, 1), alpha);
        EXPECT_TRUE(testenv::Boxes().empty());
        Close(doc);
    }
}

// A page OCR cannot read (its language data is missing) is saved without text, the pages that
// keep theirs are not affected, and one box at the end of the save says why.
TEST_F(OcrTextLayerDocument, APageOcrCannotReadIsSavedWithoutTextAndOneBoxSaysWhy) {
    const QString source = SearchablePdf(Maker::Own, QStringLiteral("made"));
    const std::string alpha = PageText(source, 1);
    const std::string charlie = PageText(source, 3);
    host.hint = 2;
    CRQ9TIFFDoc* doc = Open(source);
    ASSERT_NE(doc, nullptr);
    QTest::qWait(20);
    ASSERT_TRUE(doc->m_pView->OnCommand(32301));
    COcrSettings s = Ocr(true);
    s.dataPath = testenv::NewFolder(QStringLiteral("tessdata"));
    SetOcrSettings(s);
    testenv::ExpectBoxes({IDOK});
    const QString out = Path(QStringLiteral("out.pdf"));
    SaveAs(doc, out);
    ASSERT_EQ(testenv::Boxes().size(), 1u);
    const MessageBoxRequest& box = testenv::Boxes().front().request;
    EXPECT_TRUE(box.text.contains(OcrResultText(OcrMissingLanguage, QStringLiteral("eng"))))
        << box.text.toStdString();
    EXPECT_EQ(box.flags & MB_ICONWARNING, unsigned(MB_ICONWARNING));
    ASSERT_EQ(PdfPageCount(out), 3);
    EXPECT_EQ(PageText(out, 1), alpha);
    EXPECT_EQ(PageText(out, 2), "");
    EXPECT_EQ(PageText(out, 3), charlie);
    testenv::ClearBoxes();
    Close(doc);
}
