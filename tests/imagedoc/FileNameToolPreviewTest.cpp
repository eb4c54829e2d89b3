/*
 * Drives the rename dialog's preview through its buttons, boxes and key presses and checks what
 * the viewer then holds. A test writes fixture files into `dir`, opens the tool, which previews
 * the first listed file, and may move on with `SelectRows`, whose row numbers follow the sorted
 * names. Zoom, page and rotation are read from the viewer's members. Where no page can be shown,
 * the pixels on screen are compared with the resource picture expected in its place.
 */
#include "FileNameToolSupport.h"

#include "controls/CMyListCtrl.h"
#include "imagedoc/FileRenameRules.h"
#include "support/TestEnvironment.h"
#include "support/TextPdf.h"
#include "viewer/CImageFileView.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace doctest;

namespace {

class FileNameToolPreview : public FileNameToolBase {
protected:
    // `tool` is null until `OpenTool` has run, so this and the helpers that use the tool may be
    // called only after it.
    CImageFileView& View() { return *tool->View(); }
    bool Enabled(int id) { return tool->Button(id)->isEnabled(); }

    // The picture the viewer shows, as bytes.
    QByteArray Shown() {
        const CPageBitmap& b = View().PageWindow().Bitmap();
        if (!b.IsAllocated())
            return QByteArray();
        return QByteArray(reinterpret_cast<const char*>(b.Data()), int(b.BytesPerRow() * b.Height()));
    }
    // Loads the resource bitmap into a second dialog that is never shown, so its bytes can be
    // compared with `Shown()` without disturbing the tool under test. The returned array holds its
    // own copy, which it needs because `other` and its bitmap are gone on return.
    QByteArray Picture(int id) {
        CFileRenameDlg other(settings);
        other.View()->ShowBitmapResource(id);
        const CPageBitmap& b = other.View()->PageWindow().Bitmap();
        return QByteArray(reinterpret_cast<const char*>(b.Data()), int(b.BytesPerRow() * b.Height()));
    }
};

} // namespace

TEST_F(FileNameToolPreview, ZoomAndCornerCarryToTheNextFile) {
    Tiff(QStringLiteral("a.tif"), 1, 0, 3000, 3000);
    Tiff(QStringLiteral("b.tif"), 1, 1, 3000, 3000);
    Tiff(QStringLiteral("c.tif"), 1, 2, 120, 100);
    OpenTool(dir);
    ASSERT_TRUE(View().m_fileShown);
    tool->m_zoomBox->setCurrentIndex(3); // "50%"
    // Calling the handler directly keeps the test independent of which combo box signal the dialog
    // listens to.
    tool->OnZoomBoxSelChange();
    ASSERT_EQ(View().m_zoomPercent, 50);
    tool->Button(CFileRenameDlg::kBottomRight)->click();
    ASSERT_EQ(View().GetScrollCorner(), 4);

    // At 50 % this page still measures 1500 x 1500 pixels, more than the viewer can show at once,
    // so both the zoom and the corner chosen for a.tif carry over.
    SelectRows({1});
    EXPECT_EQ(View().m_displayName, Path(QStringLiteral("b.tif")));
    EXPECT_EQ(View().m_zoomPercent, 50);
    EXPECT_EQ(View().GetScrollCorner(), 4);
    EXPECT_EQ(tool->m_zoomBox->currentText(), QStringLiteral("50%"));
    EXPECT_TRUE(Enabled(CFileRenameDlg::kTopLeft));

    // A page that fits at 50 % is shown whole; the corners have nothing to show.
    SelectRows({2});
    // Half of 120 x 100 is 60 x 50, so the carried 50 gives way to 0, the value for a page shown
    // whole.
    EXPECT_EQ(View().m_zoomPercent, 0);
    for (int id : {CFileRenameDlg::kTopLeft, CFileRenameDlg::kTopRight, CFileRenameDlg::kBottomLeft,
                   CFileRenameDlg::kBottomRight, CFileRenameDlg::kZoomOut})
        EXPECT_FALSE(Enabled(id)) << id;
    EXPECT_TRUE(Enabled(CFileRenameDlg::kZoomIn));
}

TEST_F(FileNameToolPreview, ZoomBoxTextTable) {
    Tiff(QStringLiteral("a.tif"), 1, 0, 3000, 3000);
    OpenTool(dir);
    tool->m_zoomBox->setCurrentIndex(4); // 75
    tool->OnZoomBoxSelChange();
    ASSERT_EQ(View().m_zoomPercent, 75);
    // A number above 100 and a negative one both end at 100, a trailing percent sign is ignored,
    // and text without a number gives 0. The zoom starts at 75, which is none of the expected
    // results.
    struct Case {
        const char* typed;
        int zoom;
    } cases[] = {{"150", 100}, {"-20", 100}, {"25%", 25}, {"text", 0}};
    for (const Case& c : cases) {
        tool->m_zoomBox->setEditText(QString::fromUtf8(c.typed));
        QTest::keyClick(tool->m_zoomBox->lineEdit(), Qt::Key_Return);
        EXPECT_EQ(View().m_zoomPercent, c.zoom) << c.typed;
    }
    // The last case left zoom 0, so the box has dropped the typed word and gone back to its first
    // entry.
    EXPECT_EQ(tool->m_zoomBox->currentIndex(), 0);
}

TEST_F(FileNameToolPreview, PageBoxAndPageButtons) {
    Tiff(QStringLiteral("a.tif"), 3);
    Tiff(QStringLiteral("b.tif"), 1);
    OpenTool(dir);
    ASSERT_EQ(View().m_pageCount, 3);
    EXPECT_FALSE(Enabled(CFileRenameDlg::kPrevPage));
    EXPECT_TRUE(Enabled(CFileRenameDlg::kNextPage));
    EXPECT_TRUE(tool->m_pageBox->isEnabled());
    // With three pages, 9 is pulled down to 3 and 0 up to 1, and the box is rewritten to the page
    // really shown. Every case moves the viewer: from 1 to 3, from 3 to 1, then from 1 to 2.
    struct Case {
        const char* typed;
        int page;
    } cases[] = {{"9", 3}, {"0", 1}, {"2", 2}};
    for (const Case& c : cases) {
        tool->m_pageBox->setText(QString::fromUtf8(c.typed));
        QTest::keyClick(tool->m_pageBox, Qt::Key_Return);
        EXPECT_EQ(View().m_currentPage, c.page) << c.typed;
        EXPECT_EQ(tool->m_pageBox->text(), QString::number(c.page));
    }
    tool->Button(CFileRenameDlg::kLastPage)->click();
    EXPECT_EQ(View().m_currentPage, 3);
    EXPECT_FALSE(Enabled(CFileRenameDlg::kNextPage));
    EXPECT_TRUE(Enabled(CFileRenameDlg::kFirstPage));

    SelectRows({1});
    for (int id : {CFileRenameDlg::kFirstPage, CFileRenameDlg::kPrevPage, CFileRenameDlg::kNextPage,
                   CFileRenameDlg::kLastPage})
        EXPECT_FALSE(Enabled(id)) << id;
    EXPECT_FALSE(tool->m_pageBox->isEnabled());
}

// Keypad plus zooms, except in the name box, where it must stay a character that can be typed.
// Events are processed after each focus change so that it has taken effect before the key arrives.
TEST_F(FileNameToolPreview, KeypadPlusTypesInTheNameBoxAndZoomsElsewhere) {
    Tiff(QStringLiteral("a.tif"), 1, 0, 3000, 3000);
    OpenTool(dir);
    tool->activateWindow();
    tool->m_nameBox->setFocus();
    QApplication::processEvents();
    // The zoom after opening is only remembered and compared, so the test does not depend on its
    // value.
    const int zoom = View().m_zoomPercent;
    QTest::keyClick(tool->m_nameBox, Qt::Key_Plus, Qt::KeypadModifier);
    EXPECT_EQ(tool->m_nameBox->text(), QStringLiteral("a.tif+"));
    EXPECT_EQ(View().m_zoomPercent, zoom);
    tool->m_list->setFocus();
    QApplication::processEvents();
    QTest::keyClick(tool->m_list, Qt::Key_Plus, Qt::KeypadModifier);
    EXPECT_GT(View().m_zoomPercent, zoom);
}

// A rotation belongs to one page: turning page 1 leaves page 2 upright, and page 1 is still turned
// on return. `m_pageRotation` counts from 0, so page 1 is entry 0; a right turn makes it 1 and a
// left turn brings it back to 0.
TEST_F(FileNameToolPreview, ViewRotationSurvivesPagingAndLeavesTheFile) {
    const QString path = Tiff(QStringLiteral("a.tif"), 2, 0, 64, 48);
    const QByteArray before = Checksum(path);
    OpenTool(dir);
    const int upright = View().PageWindow().Bitmap().ViewPerspective();
    tool->Button(CFileRenameDlg::kRotateRight)->click();
    const int turned = View().PageWindow().Bitmap().ViewPerspective();
    EXPECT_NE(turned, upright);
    tool->Button(CFileRenameDlg::kNextPage)->click();
    EXPECT_EQ(View().PageWindow().Bitmap().ViewPerspective(), upright);
    tool->Button(CFileRenameDlg::kFirstPage)->click();
    EXPECT_EQ(View().PageWindow().Bitmap().ViewPerspective(), turned);
    EXPECT_EQ(View().m_pageRotation.at(0), 1);
    tool->Button(CFileRenameDlg::kRotateLeft)->click();
    EXPECT_EQ(View().m_pageRotation.at(0), 0);
    // The tool is closed before the checksum is taken, so that a write made on closing would show
    // up too.
    CloseTool();
    EXPECT_EQ(Checksum(path), before);
}

TEST_F(FileNameToolPreview, HeldFileShowsCannotOpenPicture) {
    Tiff(QStringLiteral("a.tif"));
    // The document has to be open before the tool, because row 0 is previewed as the tool opens
    // and must meet a file already held.
    CRQ9TIFFDoc* doc = Open(Path(QStringLiteral("a.tif")));
    ASSERT_NE(doc, nullptr);
    OpenTool(dir);
    EXPECT_FALSE(View().m_fileShown);
    EXPECT_EQ(Shown(), Picture(CImageFileView::kBitmapCannotOpenFile));
    EXPECT_NE(Shown(), Picture(CImageFileView::kBitmapCannotShowImage));
    EXPECT_FALSE(Enabled(CFileRenameDlg::kRotateLeft));
    EXPECT_FALSE(tool->m_zoomBox->isEnabled());
    Close(doc);
}

TEST_F(FileNameToolPreview, PdfAndKvdGoThroughAWorkTiffThatIsDeletedAfterwards) {
    WriteRedLayerPdf(Path(QStringLiteral("a.pdf")), 200, 100);
    WriteKvdFile(Path(QStringLiteral("b.kvd")), {fixtures::MakePage(fixtures::Kind::Grey, 640, 480)});
    Tiff(QStringLiteral("c.tif"));
    // Must be set before the tool opens: without it b.kvd is not listed and row 1 would be c.tif.
    settings.kvdAvailable = true;
    OpenTool(dir);
    // The path is copied because selecting another row changes the member, and the old path is
    // needed to see that its file is gone.
    const QString pdfWork = tool->m_previewWorkFile;
    ASSERT_FALSE(pdfWork.isEmpty());
    EXPECT_TRUE(pdfWork.startsWith(ToolWorkFolder()));
    EXPECT_TRUE(View().m_fileShown);
    // The red layer is part of the page shown: an 8-bit white-red-black page.
    EXPECT_EQ(View().PageWindow().Bitmap().BitsPerPixel(), 8);
    SelectRows({1});
    const QString kvdWork = tool->m_previewWorkFile;
    EXPECT_FALSE(kvdWork.isEmpty());
    EXPECT_TRUE(View().m_fileShown);
    EXPECT_FALSE(QFile::exists(pdfWork));
    // A TIFF is shown without a work file, so the member is empty and the one made for the KVD
    // file is removed.
    SelectRows({2});
    EXPECT_TRUE(tool->m_previewWorkFile.isEmpty());
    EXPECT_FALSE(QFile::exists(kvdWork));
}

TEST_F(FileNameToolPreview, PdfNotMadeOfImagePagesShowsItCannotBeShownWithoutAWorkFile) {
    // The name sorts before z.tif, so this is the file previewed as the tool opens.
    ASSERT_FALSE(fixtures::WriteTextPdf(Path(QStringLiteral("text.pdf"))).isEmpty());
    Tiff(QStringLiteral("z.tif"));
    OpenTool(dir);
    // The PDF reader takes only pages made of images: no work TIFF is made, nothing is asked, and
    // the viewer shows that the file cannot be shown.
    EXPECT_TRUE(tool->m_previewWorkFile.isEmpty());
    EXPECT_FALSE(View().m_fileShown);
    EXPECT_EQ(Shown(), Picture(CImageFileView::kBitmapCannotShowImage));
    EXPECT_TRUE(testenv::Boxes().empty());
    // The folder is searched too, since an empty member alone would not reveal a half-made file
    // left behind.
    EXPECT_TRUE(QDir(ToolWorkFolder())
                    .entryList({QStringLiteral("*.tmp"), QStringLiteral("*.tmp.tif")}, QDir::Files)
                    .isEmpty());
    // The next file shows as usual.
    SelectRows({1});
    EXPECT_TRUE(View().m_fileShown);
}

TEST_F(FileNameToolPreview, UnreadableAndEmptyFolderPictures) {
    // The extension alone gets the file listed; its content matters only once the preview tries to
    // read it.
    ASSERT_TRUE(testenv::WriteFileBytes(Path(QStringLiteral("bad.pdf")), QByteArrayLiteral("not a pdf")));
    OpenTool(dir);
    EXPECT_EQ(Shown(), Picture(CImageFileView::kBitmapCannotShowImage));
    tool->m_folderBox->setText(testenv::NewFolder(QStringLiteral("empty")));
    tool->OnRefresh();
    // An empty folder has a picture of its own, and zooming in is off because there is no page.
    EXPECT_EQ(Shown(), Picture(CImageFileView::kBitmapNoImageFile));
    EXPECT_FALSE(Enabled(CFileRenameDlg::kZoomIn));
}
