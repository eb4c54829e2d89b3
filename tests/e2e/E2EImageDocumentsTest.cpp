// One image document from File-Open to its close, driven through the running program's own
// objects (application, main frame, document window, page view, thumbnail pane) as a person would:
// page edits with the real raster tool, a PDF page added and dragged to the front, a Save that
// fails and one that succeeds, the reopened file and its PDF export read by independent tools, its
// KVD export read back through the KVD library, a print to a PDF printer with its preview, and the
// work files gone after the close.

#include "AppCoreTestSupport.h"
#include "app/AppCommands.h"
#include "app/MainFrame.h"
#include "app/SaveDialogHooks.h"
#include "app/Velmora4App.h"
#include "base/DiskUtils.h"
#include "formats/CKVDDecoder.h"
#include "formats/TiffToPdf.h"
#include "imagedoc/CCustomPrintDlg.h"
#include "imagedoc/CMyPreviewView.h"
#include "imagedoc/ChildViewTIFF.h"
#include "imagedoc/RQ9TIFFDoc.h"
#include "imagedoc/RQ9Thumb.h"
#include "imagedoc/ThumbnailDragData.h"
#include "imagedoc/ViewTIFF.h"
#include "imagedoc/ViewThumbnail.h"
#include "platform/AtomicFileWriter.h"
#include "platform/DocTemplate.h"
#include "platform/StringTable.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"
#include "support/TestPictures.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QDrag>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QTransform>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>

namespace {

using fixtures::DarkBounds;
using fixtures::Kind;

// Page sizes of the fixture document (pixels at 200 dpi).
constexpr int kTextW = 800, kTextH = 600;   // page 1: 1-bit text
constexpr int kDrawW = 1600, kDrawH = 1200; // page 2: 1-bit drawing turned by 2 degrees
constexpr int kGreyW = 600, kGreyH = 400;   // page 3: 8-bit grey, landscape
constexpr int kPdfW = 640, kPdfH = 480;     // the added PDF page, 1-bit
const QRect kDeleted(120, 100, 300, 200);   // the rectangle deleted on page 1 (page pixels)

bool WaitFor(const std::function<bool()>& done, int ms = testenv::kWaitDeadlineMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QTest::qWait(20);
    }
    return true;
}

int RunTool(const QString& program, const QStringList& args, QByteArray* out = nullptr) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(testenv::kWaitDeadlineMs) || !testenv::FinishProcess(p))
        return -1;
    if (out)
        *out = p.readAll();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// A 1-bit page (set bit = black) from a picture: dark pixels become black.
fixtures::Page BilevelFrom(const QImage& image) {
    fixtures::Page page =
        fixtures::MakePage(Kind::Bilevel, image.width(), image.height(), COMPRESSION_CCITTFAX4);
    std::fill(page.pixels.begin(), page.pixels.end(), 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128)
                page.pixels[size_t(y) * page.BytesPerRow() + x / 8] |= uint8_t(0x80 >> (x % 8));
    return page;
}

QImage WhiteCanvas(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::white);
    return img;
}

// Lines of text over the whole page, so the deleted rectangle holds text.
fixtures::Page TextPage() {
    QImage img = WhiteCanvas(kTextW, kTextH);
    QPainter p(&img);
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(26);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::black);
    for (int line = 0; line < 16; ++line)
        p.drawText(QPointF(20, 40 + line * 34),
                   QStringLiteral("Text line %1 of the scanned letter WWMM").arg(line));
    p.end();
    return BilevelFrom(img);
}

// A plan drawn level and then turned by 2 degrees counter-clockwise.
fixtures::Page TurnedDrawing() {
    return BilevelFrom(fixtures::TurnedPlan(kDrawW, kDrawH, QRect(300, 300, 1000, 700), 800, -2.0));
}

// A smooth grey ramp with a dark block in the top-left corner, so the direction of a turn shows.
fixtures::Page GreyPage() {
    fixtures::Page page = fixtures::MakePage(Kind::Grey, kGreyW, kGreyH, COMPRESSION_NONE);
    for (int y = 0; y < kGreyH; ++y)
        for (int x = 0; x < kGreyW; ++x)
            page.pixels[size_t(y) * page.BytesPerRow() + x] =
                (x < 150 && y < 100) ? 20 : uint8_t(90 + (x * 150) / kGreyW);
    return page;
}

// A large dark "P" on a white page: the page the PDF brings in.
fixtures::Page PdfSourcePage() {
    QImage img = WhiteCanvas(kPdfW, kPdfH);
    QPainter p(&img);
    p.fillRect(100, 60, 80, 360, Qt::black);
    p.fillRect(100, 60, 260, 60, Qt::black);
    p.fillRect(300, 60, 60, 200, Qt::black);
    p.fillRect(100, 200, 260, 60, Qt::black);
    p.end();
    fixtures::Page page = BilevelFrom(img);
    page.compression = COMPRESSION_NONE;
    return page;
}

bool BitBlack(const std::vector<uint8_t>& pixels, int bytesPerRow, int x, int y) {
    return (pixels[size_t(y) * bytesPerRow + x / 8] & (0x80 >> (x % 8))) != 0;
}

// The skew the raster tool measures on page `index` of a TIFF file, in degrees (NaN when the
// tool gives no answer). The page is taken out of the file with tiffcp first.
double MeasuredSkew(const QString& tiff, int index) {
    const QString one = testenv::NewFolder(QStringLiteral("skew")) + QStringLiteral("/page.tif");
    if (RunTool(QStringLiteral("tiffcp"), {QStringLiteral("%1,%2").arg(tiff).arg(index), one}) != 0)
        return std::nan("");
    QByteArray out;
    if (RunTool(testenv::InstallDir() + QStringLiteral("/tolvex"), {one, QStringLiteral("DESKEW")}, &out) !=
        0)
        return std::nan("");
    bool ok = false;
    const int value = QString::fromLatin1(out).trimmed().split(u'\n').last().trimmed().toInt(&ok);
    return ok ? (value - 1000) / 100.0 : std::nan("");
}

QByteArray Sha(const QString& path) {
    QByteArray out;
    RunTool(QStringLiteral("sha256sum"), {path}, &out);
    return out.left(64);
}

// The permission bits of a file.
unsigned Mode(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
}

ino_t Inode(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// Every file below a folder, as paths relative to it.
QStringList FilesBelow(const QString& folder) {
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

// The mean absolute difference of two 8-bit grey pictures of one size (255 when they differ
// in size).
double MeanDifference(const QImage& a, const QImage& b) {
    if (a.size() != b.size())
        return 255;
    const QImage ga = a.convertToFormat(QImage::Format_Grayscale8),
                 gb = b.convertToFormat(QImage::Format_Grayscale8);
    double sum = 0;
    for (int y = 0; y < ga.height(); ++y)
        for (int x = 0; x < ga.width(); ++x)
            sum += std::abs(int(ga.constScanLine(y)[x]) - int(gb.constScanLine(y)[x]));
    return sum / (double(ga.width()) * ga.height());
}

QImage GreyImage(const fixtures::Page& page) {
    QImage img(page.width, page.height, QImage::Format_Grayscale8);
    for (int y = 0; y < page.height; ++y)
        memcpy(img.scanLine(y), page.pixels.data() + size_t(y) * page.BytesPerRow(), size_t(page.width));
    return img;
}

QImage GreyImage(const fixtures::ReadPage& page) {
    QImage img(page.width, page.height, QImage::Format_Grayscale8);
    const int bpr = page.width;
    for (int y = 0; y < page.height; ++y)
        memcpy(img.scanLine(y), page.pixels.data() + size_t(y) * bpr, size_t(page.width));
    return img;
}

// The mean grey of a rectangle of a picture.
double MeanGrey(const QImage& image, const QRect& r) {
    const QImage g = image.convertToFormat(QImage::Format_Grayscale8);
    double sum = 0;
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x, ++n)
            sum += g.constScanLine(y)[x];
    return n ? sum / n : -1;
}

QString ToolText(const QString& program, const QStringList& args) {
    QByteArray out;
    RunTool(program, args, &out);
    return QString::fromUtf8(out);
}

class E2EImageDocuments : public ::testing::Test {
protected:
    void SetUp() override {
        // The installation of the build: auto deskew runs its raster tool, and Save As writes KVD
        // documents with its KVD library, which the program finds there at its start.
        appcoretest::SetInstallPath(testenv::InstallDir());
        AppStartOptions options;
        options.headless = true;
        options.startupLockWaitMs = 5000;
        ASSERT_EQ(app.InitInstance(options), AppStartEnd::Running);
        ASSERT_EQ(app.m_kvdAvailable, 1) << "the build's KVD library was not found";
        app.m_canEditImage = 1;
        app.m_ENABLE_THUMBVIEW = 1;
        frame = app.m_pMainFrame;
        ASSERT_NE(frame, nullptr);
        frame->resize(1280, 960);
        frame->show();
        QApplication::setActiveWindow(frame);
        ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
        dir = testenv::NewFolder(QStringLiteral("documents"));
    }
    void TearDown() override {
        CCustomPrintDlg::SetRunnerForTest({});
        CMyPreviewView::SetRunnerForTest({});
        CAtomicFileWriter::ClearFailureForTest();
        app.ExitInstance();
    }

    // Answers the next modal file dialog with a path (and, when given, a name filter first).
    void AnswerFileDialog(const QString& path, const std::function<void(QFileDialog&)>& inspect = {}) {
        QTimer::singleShot(0, [=] {
            auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dlg) {
                ADD_FAILURE() << "no file dialog for " << path.toStdString();
                return;
            }
            if (inspect)
                inspect(*dlg);
            dlg->setDirectory(QFileInfo(path).absolutePath());
            dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QFileInfo(path).fileName());
            QDialogButtonBox* box = dlg->findChild<QDialogButtonBox*>();
            QPushButton* ok = box->button(QDialogButtonBox::Open) ? box->button(QDialogButtonBox::Open)
                                                                  : box->button(QDialogButtonBox::Save);
            ok->click();
            if (dlg->isVisible()) {
                ADD_FAILURE() << "the dialog did not take " << path.toStdString();
                dlg->reject();
            }
        });
    }

    CRQ9TIFFDoc* Document() const {
        const auto docs = app.m_pImageDocTemplate->GetDocuments();
        return docs.size() == 1 ? qobject_cast<CRQ9TIFFDoc*>(docs.first()) : nullptr;
    }
    CChildViewTIFF* Window() const {
        return qobject_cast<CChildViewTIFF*>(frame->MdiArea()->currentSubWindow());
    }
    CViewThumbnail* Pane(CRQ9TIFFDoc* doc) const {
        return qobject_cast<CViewThumbnail*>(doc->m_pThumbnailPane);
    }

    // The thumbnail of a page as its cache file holds it (null until it is built).
    QImage Thumb(CRQ9TIFFDoc* doc, int page) const {
        thumbInfoRec* e = Pane(doc)->Entry(page - 1);
        return e && e->pThumb && e->isBuilt && !e->pThumb->m_cacheFile.isEmpty()
                   ? QImage(e->pThumb->m_cacheFile)
                   : QImage();
    }
    bool AllThumbsBuilt(CRQ9TIFFDoc* doc) const {
        for (int p = 1; p <= doc->m_pageCount; ++p)
            if (Thumb(doc, p).isNull())
                return false;
        return int(Pane(doc)->Entries().size()) == doc->m_pageCount;
    }

    // Drags a rectangle (page pixels) with the rectangle tool on the page view.
    void SelectRectangle(CViewTIFF* view, const QRect& r) {
        ASSERT_TRUE(frame->SendCommand(32201));
        QWidget* vp = view->PageArea()->viewport();
        // Window points whose page pixel is the corner itself.
        auto win = [&](QPoint p) {
            return QPoint(int(std::ceil((p.x() + 0.5) * view->m_viewScale)),
                          int(std::ceil((p.y() + 0.5) * view->m_viewScale))) -
                   view->ScrollPosition();
        };
        const QPoint from = win(r.topLeft()), to = win(r.bottomRight() + QPoint(1, 1));
        QTest::mousePress(vp, Qt::LeftButton, {}, from);
        QMouseEvent move(QEvent::MouseMove, QPointF(to), vp->mapToGlobal(QPointF(to)), Qt::NoButton,
                         Qt::LeftButton, {});
        QApplication::sendEvent(vp, &move);
        QTest::mouseRelease(vp, Qt::LeftButton, {}, to);
    }

    CVelmora4App app;
    CMainFrame* frame = nullptr;
    QString dir;
};

} // namespace

TEST_F(E2EImageDocuments, ADocumentIsEditedSavedReopenedExportedPrintedAndClosed) {
    const QString work = GetTempWorkPath();
    const QStringList workBefore = FilesBelow(work);
    const fixtures::Page text = TextPage(), drawing = TurnedDrawing(), grey = GreyPage();
    const QString source = dir + QStringLiteral("/letter-2024.tif");
    ASSERT_TRUE(fixtures::WriteTiff(source, {text, drawing, grey}));
    ASSERT_EQ(::chmod(QFile::encodeName(source).constData(), 0640), 0);
    ASSERT_GT(std::abs(MeasuredSkew(source, 1)), 1.5);

    // ---- 1. File-Open: pane and view, the title, three thumbnails, the source locked.
    AnswerFileDialog(source);
    ASSERT_TRUE(frame->SendCommand(ID_FILE_OPEN));
    CRQ9TIFFDoc* doc = Document();
    ASSERT_NE(doc, nullptr);
    CChildViewTIFF* window = Window();
    ASSERT_NE(window, nullptr);
    window->showMaximized();
    CViewTIFF* view = doc->m_pView;
    ASSERT_NE(view, nullptr);
    ASSERT_NE(Pane(doc), nullptr);
    EXPECT_EQ(window->ImageView(), view);
    EXPECT_EQ(doc->m_pageCount, 3);
    EXPECT_EQ(doc->GetTitle(), QString::fromUtf8("letter-2024.tif (101.6 x 76.2mm)@200dpi 白黒 3page"));
    ASSERT_TRUE(WaitFor([&] { return AllThumbsBuilt(doc); })) << "thumbnails not built";
    EXPECT_EQ(Pane(doc)->Entries().size(), 3u);
    EXPECT_NE(RunTool(QStringLiteral("flock"), {QStringLiteral("-n"), source, QStringLiteral("true")}), 0)
        << "another process took the source's lock";
    const QString workDir = doc->m_workDir;
    EXPECT_TRUE(QFileInfo(workDir).isDir());
    EXPECT_TRUE(testenv::Boxes().empty());

    // ---- 2. Page 2: auto deskew; page 3: rotate right; page 1: Delete, Ctrl+Z, Delete.
    ASSERT_TRUE(frame->SendCommand(32209));
    ASSERT_EQ(doc->m_currentPage, 2);
    const QImage thumb2Before = Thumb(doc, 2);
    ASSERT_TRUE(frame->SendCommand(32303));
    EXPECT_TRUE(testenv::Boxes().empty());
    EXPECT_TRUE(doc->IsModified());
    const double levelled = MeasuredSkew(doc->m_workFile, 1);
    EXPECT_LT(std::abs(levelled), 0.1) << levelled;
    EXPECT_TRUE(WaitFor([&] { return !Thumb(doc, 2).isNull() && Thumb(doc, 2) != thumb2Before; }))
        << "thumbnail 2 did not follow the deskew";

    ASSERT_TRUE(frame->SendCommand(32209));
    ASSERT_EQ(doc->m_currentPage, 3);
    ASSERT_TRUE(frame->SendCommand(32301));
    EXPECT_EQ(doc->m_bitmap.Width(), kGreyH);
    EXPECT_EQ(doc->m_bitmap.Height(), kGreyW);
    EXPECT_TRUE(WaitFor([&] {
        const QImage t = Thumb(doc, 3);
        return !t.isNull() && t.height() > t.width();
    })) << "thumbnail 3 did not turn";

    ASSERT_TRUE(frame->SendCommand(32206));
    ASSERT_EQ(doc->m_currentPage, 1);
    SelectRectangle(view, kDeleted);
    ASSERT_NE(view->Selection(), nullptr);
    const QRect selected = view->Selection()->Bounds();
    EXPECT_LE(std::abs(selected.left() - kDeleted.left()), 1);
    EXPECT_LE(std::abs(selected.top() - kDeleted.top()), 1);
    EXPECT_LE(std::abs(selected.right() - kDeleted.right()), 1);
    EXPECT_LE(std::abs(selected.bottom() - kDeleted.bottom()), 1);
    // The thumbnail's picture of the rectangle, a little inside it.
    auto thumbOfRect = [&]() {
        const QImage t = Thumb(doc, 1);
        const double k = double(t.width()) / kTextW;
        return std::make_pair(t, QRect(int(selected.left() * k) + 2, int(selected.top() * k) + 2,
                                       int(selected.width() * k) - 4, int(selected.height() * k) - 4));
    };
    {
        const auto [t, r] = thumbOfRect();
        ASSERT_FALSE(t.isNull());
        ASSERT_LT(MeanGrey(t, r), 250) << "the rectangle holds no text";
    }
    QTest::keyClick(view->PageArea(), Qt::Key_Delete);
    EXPECT_TRUE(WaitFor([&] {
        const auto [t, r] = thumbOfRect();
        return !t.isNull() && MeanGrey(t, r) == 255;
    })) << "thumbnail 1 does not show the deleted rectangle";
    // The Edit menu's Undo follows the view's state on the frame's own refresh, as it does
    // between a person's keystrokes.
    EXPECT_TRUE(WaitFor([&] { return frame->Command(ID_EDIT_UNDO)->isEnabled(); }))
        << "Undo stays disabled after the delete";
    QTest::keyClick(view->PageArea(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(WaitFor([&] {
        const auto [t, r] = thumbOfRect();
        return !t.isNull() && MeanGrey(t, r) < 250;
    })) << "Ctrl+Z did not bring the text back into thumbnail 1";
    {
        fixtures::ReadPage page1;
        ASSERT_TRUE(fixtures::ReadTiffPage(doc->m_workFile, 0, page1));
        EXPECT_EQ(page1.pixels, text.pixels) << "undo did not restore page 1";
    }
    // The selection outlives the undo, so Delete works on it again.
    ASSERT_NE(view->Selection(), nullptr);
    ASSERT_EQ(view->Selection()->Bounds(), selected);
    QTest::keyClick(view->PageArea(), Qt::Key_Delete);
    EXPECT_TRUE(WaitFor([&] {
        const auto [t, r] = thumbOfRect();
        return !t.isNull() && MeanGrey(t, r) == 255;
    }));
    EXPECT_TRUE(testenv::Boxes().empty());

    // ---- 3. On page 3, Add pages: a PDF page becomes page 4; at fit it is dragged before page 1.
    const QString pdfTiff = testenv::NewFolder(QStringLiteral("pdfsource")) + QStringLiteral("/p.tif");
    const fixtures::Page pdfPage = PdfSourcePage();
    ASSERT_TRUE(fixtures::WriteTiff(pdfTiff, {pdfPage}));
    const QString pdf = QFileInfo(pdfTiff).absolutePath() + QStringLiteral("/added.pdf");
    {
        QString error;
        ASSERT_EQ(convertTiffToPdf(pdf, nullptr, &error, pdfTiff, true), 1) << error.toStdString();
    }
    ASSERT_TRUE(frame->SendCommand(32210));
    ASSERT_EQ(doc->m_currentPage, 3);
    // "ページを追加..." is chosen in the main window's Edit menu.
    QAction* addPages = frame->Command(32807);
    ASSERT_NE(addPages, nullptr);
    QMenu* editMenu = nullptr;
    for (QAction* top : frame->menuBar()->actions())
        if (top->menu() && top->menu()->actions().contains(addPages))
            editMenu = top->menu();
    ASSERT_NE(editMenu, nullptr) << "no menu offers Add pages";
    EXPECT_EQ(addPages->text(), QStringLiteral("ページを追加..."));
    frame->UpdateCommandUI();
    ASSERT_TRUE(addPages->isEnabled());
    AnswerFileDialog(pdf);
    addPages->trigger();
    ASSERT_EQ(doc->m_pageCount, 4);
    EXPECT_EQ(doc->m_currentPage, 4);
    EXPECT_EQ(fixtures::TiffPageCount(doc->m_workFile), 4);
    ASSERT_TRUE(frame->SendCommand(32100));
    EXPECT_EQ(view->m_zoomPercent, 0);
    ASSERT_TRUE(WaitFor([&] {
        thumbInfoRec* e = Pane(doc)->Entry(3);
        return AllThumbsBuilt(doc) && e && e->pThumb && !e->viewFrame.isEmpty();
    })) << "thumbnail 4 not built";
    {
        CViewThumbnail* pane = Pane(doc);
        thumbInfoRec* e = pane->Entry(3);
        QByteArray payload;
        int drags = 0;
        // The system's drag loop is not run offscreen: the pane hands the drag it starts here.
        pane->m_dragRunner = [&](QDrag& drag) {
            ++drags;
            payload = drag.mimeData()->data(pagedrag::MimeType());
        };
        const QPoint press = e->viewFrame.center();
        QTest::mousePress(e->pThumb, Qt::LeftButton, {}, press);
        QMouseEvent move(QEvent::MouseMove, QPointF(press + QPoint(40, 0)),
                         e->pThumb->mapToGlobal(QPointF(press + QPoint(40, 0))), Qt::NoButton, Qt::LeftButton,
                         {});
        QApplication::sendEvent(e->pThumb, &move);
        QTest::mouseRelease(e->pThumb, Qt::LeftButton, {}, press + QPoint(40, 0));
        ASSERT_EQ(drags, 1);
        ASSERT_FALSE(payload.isEmpty());
        // Dropped above the middle of page 1's slot: before page 1.
        const QRect slot = pane->SlotRect(0);
        const QPoint at(30, slot.top() - 40 + slot.height() / 2 - 4 - pane->ScrollY());
        auto* data = new QMimeData;
        data->setData(pagedrag::MimeType(), payload);
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(pane, &enter);
        QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(pane, &drop);
        EXPECT_TRUE(drop.isAccepted());
        delete data;
        pane->m_dragRunner = {};
    }
    ASSERT_EQ(doc->m_pageCount, 4);
    {
        // The working copy's order by page width: PDF page, text, drawing, turned grey page.
        std::vector<int> widths;
        for (int i = 0; i < 4; ++i) {
            fixtures::ReadPage p;
            ASSERT_TRUE(fixtures::ReadTiffPage(doc->m_workFile, i, p));
            widths.push_back(p.width);
        }
        EXPECT_EQ(widths, (std::vector<int>{kPdfW, kTextW, kDrawW, kGreyH}));
    }
    EXPECT_TRUE(WaitFor([&] {
        const QImage t = Thumb(doc, 1);
        return AllThumbsBuilt(doc) && !t.isNull() &&
               std::abs(double(t.width()) / t.height() - double(kPdfW) / kPdfH) < 0.05;
    })) << "thumbnail 1 does not show the PDF page";
    EXPECT_TRUE(testenv::Boxes().empty());

    // ---- 4. Save fails (the share went read-only): 1010, the source unchanged, closing asks.
    const QByteArray sourceSum = Sha(source);
    const ino_t sourceInode = Inode(source);
    CAtomicFileWriter::FailNextAtStepForTest(CAtomicFileWriter::StepOpen, source);
    testenv::ExpectBoxes({IDOK});
    EXPECT_TRUE(frame->SendCommand(ID_FILE_SAVE));
    CAtomicFileWriter::ClearFailureForTest();
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{1010});
    EXPECT_EQ(Sha(source), sourceSum);
    EXPECT_TRUE(doc->IsModified());
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(source).fileName()});
    testenv::ClearBoxes();
    testenv::ExpectBoxes({IDCANCEL});
    window->close();
    QApplication::processEvents();
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{61699});
    ASSERT_EQ(Document(), doc) << "the cancelled close closed the document";
    EXPECT_TRUE(window->isVisible());
    testenv::ClearBoxes();

    // Saved again: the source is replaced by one rename and keeps its permission bits.
    EXPECT_TRUE(frame->SendCommand(ID_FILE_SAVE));
    EXPECT_TRUE(testenv::Boxes().empty());
    EXPECT_FALSE(doc->IsModified());
    EXPECT_NE(Sha(source), sourceSum);
    EXPECT_NE(Inode(source), sourceInode);
    EXPECT_EQ(Mode(source), 0640u);
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(source).fileName()});
    const QByteArray savedSum = Sha(source);

    // ---- 5. Reopen: 4 pages in the new order with the expected pixels; Save As PDF.
    window->close();
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(Document(), nullptr);
    EXPECT_FALSE(QFileInfo::exists(workDir));
    EXPECT_EQ(RunTool(QStringLiteral("flock"), {QStringLiteral("-n"), source, QStringLiteral("true")}), 0)
        << "the closed document still holds the source";
    {
        const QString info = ToolText(QStringLiteral("tiffinfo"), {source});
        EXPECT_EQ(info.count(QStringLiteral("TIFF Directory at offset")), 4) << info.toStdString();
        // The new order by the page widths tiffinfo reads: PDF page, text, drawing, turned grey.
        QList<int> widths;
        for (const QRegularExpressionMatch& m :
             QRegularExpression(QStringLiteral("Image Width: (\\d+)")).globalMatch(info))
            widths << m.captured(1).toInt();
        EXPECT_EQ(widths, QList<int>({kPdfW, kTextW, kDrawW, kGreyH})) << info.toStdString();
        fixtures::ReadPage p1, p2, p4;
        ASSERT_TRUE(fixtures::ReadTiffPage(source, 0, p1));
        ASSERT_TRUE(fixtures::ReadTiffPage(source, 1, p2));
        ASSERT_TRUE(fixtures::ReadTiffPage(source, 3, p4));
        // Page 1: the PDF page as it went in.
        EXPECT_EQ(p1.width, kPdfW);
        EXPECT_EQ(p1.height, kPdfH);
        EXPECT_EQ(p1.bitsPerSample, 1);
        EXPECT_EQ(p1.pixels, pdfPage.pixels);
        // Page 2: the text page, white inside the rectangle and untouched outside.
        ASSERT_EQ(p2.width, kTextW);
        ASSERT_EQ(p2.bitsPerSample, 1);
        int wrong = 0;
        for (int y = 0; y < kTextH; ++y)
            for (int x = 0; x < kTextW; ++x) {
                const bool want =
                    selected.contains(x, y) ? false : BitBlack(text.pixels, text.BytesPerRow(), x, y);
                wrong += BitBlack(p2.pixels, text.BytesPerRow(), x, y) != want;
            }
        EXPECT_EQ(wrong, 0);
        // Page 3: the deskewed drawing, measured level.
        const double skew = MeasuredSkew(source, 2);
        EXPECT_LT(std::abs(skew), 0.1) << skew;
        // Page 4: the grey page turned right (clockwise), within the grey compression's loss.
        ASSERT_EQ(p4.bitsPerSample, 8);
        const QImage turned = GreyImage(p4);
        const QImage right = GreyImage(grey).transformed(QTransform().rotate(90));
        const QImage left = GreyImage(grey).transformed(QTransform().rotate(-90));
        EXPECT_LT(MeanDifference(turned, right), 3.0);
        EXPECT_GT(MeanDifference(turned, left), 20.0);
    }
    ASSERT_NE(AppOpenDocumentFile(app, source), nullptr);
    doc = Document();
    ASSERT_NE(doc, nullptr);
    window = Window();
    ASSERT_NE(window, nullptr);
    window->showMaximized();
    view = doc->m_pView;
    const QString reopenedWorkDir = doc->m_workDir;
    EXPECT_EQ(doc->m_pageCount, 4);
    EXPECT_EQ(doc->GetTitle(), QString::fromUtf8("letter-2024.tif (81.3 x 61.0mm)@200dpi 白黒 4page"));

    const QString exported = testenv::NewFolder(QStringLiteral("export")) + QStringLiteral("/letter.pdf");
    QStringList offered;
    AnswerFileDialog(exported, [&](QFileDialog& dlg) {
        offered = dlg.nameFilters();
        for (const QString& f : offered)
            if (f.contains(QStringLiteral("*.pdf")))
                dlg.selectNameFilter(f);
    });
    EXPECT_TRUE(frame->SendCommand(ID_FILE_SAVE_AS));
    EXPECT_TRUE(testenv::Boxes().empty());
    EXPECT_TRUE(offered.join(u'|').contains(QStringLiteral("*.tif"))) << offered.join(u'|').toStdString();
    EXPECT_TRUE(offered.join(u'|').contains(QStringLiteral("*.pdf"))) << offered.join(u'|').toStdString();
    EXPECT_FALSE(offered.join(u'|').contains(QStringLiteral("jpg"), Qt::CaseInsensitive))
        << "JPEG offered for a 4-page document: " << offered.join(u'|').toStdString();
    QByteArray qpdf;
    EXPECT_EQ(RunTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), exported}, &qpdf), 0)
        << qpdf.constData();
    {
        const QStringList lines = ToolText(QStringLiteral("pdfimages"), {QStringLiteral("-list"), exported})
                                      .split(u'\n', Qt::SkipEmptyParts);
        // Two header lines, then one line per image.
        EXPECT_EQ(lines.size() - 2, 4) << lines.join(u'\n').toStdString();
    }
    EXPECT_TRUE(offered.join(u'|').contains(QStringLiteral("*.kvd"))) << offered.join(u'|').toStdString();
    EXPECT_FALSE(doc->IsModified());
    EXPECT_EQ(Sha(source), savedSum) << "Save As changed the source";

    // Save As KVD through the KVD library: the document comes back from it with its four pages
    // in their order.
    const QString kvd = QFileInfo(exported).absolutePath() + QStringLiteral("/letter.kvd");
    AnswerFileDialog(kvd, [&](QFileDialog& dlg) {
        for (const QString& f : dlg.nameFilters())
            if (f.contains(QStringLiteral("*.kvd")))
                dlg.selectNameFilter(f);
    });
    EXPECT_TRUE(frame->SendCommand(ID_FILE_SAVE_AS));
    EXPECT_TRUE(testenv::Boxes().empty());
    ASSERT_TRUE(QFileInfo(kvd).size() > 0);
    {
        const QString decoded = testenv::NewFolder(QStringLiteral("kvdback")) + QStringLiteral("/back.tif");
        KVDCONVERTER::CKVDDecoder decoder;
        ASSERT_EQ(decoder.DecodeToTIFF(kvd, decoded), 0);
        const QString info = ToolText(QStringLiteral("tiffinfo"), {decoded});
        QList<int> widths;
        for (const QRegularExpressionMatch& m :
             QRegularExpression(QStringLiteral("Image Width: (\\d+)")).globalMatch(info))
            widths << m.captured(1).toInt();
        EXPECT_EQ(widths, QList<int>({kPdfW, kTextW, kDrawW, kGreyH})) << info.toStdString();
    }
    EXPECT_FALSE(doc->IsModified());
    EXPECT_EQ(Sha(source), savedSum) << "Save As KVD changed the source";

    // ---- 6. Print to a PDF printer: 4 pages, each centred; the preview keeps the frame open.
    const QString printed = testenv::NewFolder(QStringLiteral("print")) + QStringLiteral("/printed.pdf");
    QRect paintRect;
    int resolution = 0;
    CCustomPrintDlg::SetRunnerForTest([&](CCustomPrintDlg& dlg) {
        EXPECT_EQ(app.m_printPreviewActive, 0);
        QPrinter* printer = dlg.printer();
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(printed);
        printer->setPrintRange(QPrinter::AllPages);
        resolution = printer->resolution();
        paintRect = printer->pageLayout().paintRectPixels(resolution);
        return int(QDialog::Accepted);
    });
    EXPECT_TRUE(frame->SendCommand(ID_FILE_PRINT));
    EXPECT_TRUE(testenv::Boxes().empty());
    EXPECT_EQ(app.m_printPreviewActive, 0);
    ASSERT_GT(resolution, 0);
    {
        const QString info = ToolText(QStringLiteral("pdfinfo"), {printed});
        EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+4\\b"))))
            << info.toStdString();
        EXPECT_TRUE(info.contains(QStringLiteral("letter_2024"))) << info.toStdString();
        const QStringList images = ToolText(QStringLiteral("pdfimages"), {QStringLiteral("-list"), printed})
                                       .split(u'\n', Qt::SkipEmptyParts);
        EXPECT_EQ(images.size() - 2, 4);
        // Each page fitted into the printable area keeping its proportions and centred across
        // the other direction; compared through the dark parts of each page.
        for (int page = 1; page <= 4; ++page) {
            SCOPED_TRACE(page);
            fixtures::ReadPage src;
            ASSERT_TRUE(fixtures::ReadTiffPage(source, page - 1, src));
            QImage srcImage(src.width, src.height, QImage::Format_Grayscale8);
            for (int y = 0; y < src.height; ++y)
                for (int x = 0; x < src.width; ++x)
                    srcImage.scanLine(y)[x] =
                        src.bitsPerSample == 1 ? (BitBlack(src.pixels, (src.width + 7) / 8, x, y) ? 0 : 255)
                                               : src.pixels[size_t(y) * src.width + x];
            const int w = src.width, h = src.height, aw = paintRect.width(), ah = paintRect.height();
            QRect fitted;
            if (int64_t(h) * aw / w < ah) {
                const int ph = int(int64_t(h) * aw / w);
                fitted = QRect(0, (ah - ph) / 2, aw, ph);
            } else {
                const int pw = int(int64_t(w) * ah / h);
                fitted = QRect((aw - pw) / 2, 0, pw, ah);
            }
            const QRect dark = DarkBounds(srcImage);
            const double k = 72.0 / resolution; // device pixels to points
            const double sx = double(fitted.width()) / w, sy = double(fitted.height()) / h;
            const QRectF want((paintRect.x() + fitted.x() + dark.x() * sx) * k,
                              (paintRect.y() + fitted.y() + dark.y() * sy) * k, dark.width() * sx * k,
                              dark.height() * sy * k);
            const QString prefix = testenv::NewFolder(QStringLiteral("render")) + QStringLiteral("/p");
            ASSERT_EQ(RunTool(QStringLiteral("pdftoppm"),
                              {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-gray"),
                               QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"),
                               QString::number(page), QStringLiteral("-singlefile"), printed, prefix}),
                      0);
            const QRect got = DarkBounds(QImage(prefix + QStringLiteral(".pgm")));
            EXPECT_NEAR(got.left(), want.left(), 2.5);
            EXPECT_NEAR(got.top(), want.top(), 2.5);
            EXPECT_NEAR(got.right() + 1, want.right(), 2.5);
            EXPECT_NEAR(got.bottom() + 1, want.bottom(), 2.5);
        }
    }
    int previews = 0;
    CMyPreviewView::SetRunnerForTest([&](CMyPreviewView& preview) {
        ++previews;
        EXPECT_EQ(app.m_printPreviewActive, 1);
        EXPECT_FALSE(frame->close()) << "the main frame closed during the preview";
        EXPECT_TRUE(frame->isVisible());
        EXPECT_EQ(Document(), doc);
        preview.CloseAction()->trigger();
        return preview.result();
    });
    EXPECT_TRUE(frame->SendCommand(57609));
    EXPECT_EQ(previews, 1);
    EXPECT_EQ(app.m_printPreviewActive, 0);
    EXPECT_TRUE(testenv::Boxes().empty());

    // ---- 7. Close: the work folder is gone, VL3WORK holds nothing of the document.
    window->close();
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(Document(), nullptr);
    EXPECT_FALSE(QFileInfo::exists(reopenedWorkDir));
    QStringList left = FilesBelow(work);
    for (const QString& f : workBefore)
        left.removeAll(f);
    EXPECT_TRUE(left.isEmpty()) << left.join(u' ').toStdString();
    EXPECT_TRUE(testenv::Boxes().empty());
}
