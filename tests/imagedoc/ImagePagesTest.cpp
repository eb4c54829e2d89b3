// Page insert, delete and move in the image view, and the moves and copies of dropped pages:
// the page order of the working copy is read back with libtiff (every fixture page has a width
// of its own), and every failing change leaves the working copy, the page count and the pane's
// entries as they were.

#include "ImageDocTestSupport.h"
#include "ImagePagesSupport.h"

#include "imagedoc/CInserpageDlg.h"
#include "imagedoc/CSwapPageDlg.h"
#include "imagedoc/ChildViewTIFF.h"
#include "imagedoc/ImagePageFile.h"
#include "imagedoc/ImageViewPages.h"
#include "imagedoc/ViewTIFF.h"
#include "imagedoc/ViewThumbnail.h"
#include "imaging/PageFileWriter.h"
#include "platform/MessageBox.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <cstring>
#include <tiffio.h>

using doctest::ImageDocTestBase;
using fixtures::Kind;
using fixtures::MakePage;
using pagetest::NumberedPages;
using pagetest::PageOrder;
using pagetest::WidthOf;

namespace {

// The stored bytes of a page's strips (directory `index`, counted from 0).
QByteArray RawPage(const QString& path, int index) {
    // Stays empty when the file cannot be opened or has no such page.
    QByteArray bytes;
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif)
        return bytes;
    if (TIFFSetDirectory(tif, tdir_t(index))) {
        for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
            const tmsize_t size = TIFFRawStripSize(tif, s);
            QByteArray strip(int(size), 0);
            // Reads the strip as it is stored, without decoding, so equal results mean equal
            // stored data and not just equal pixels.
            TIFFReadRawStrip(tif, s, strip.data(), size);
            bytes += strip;
        }
    }
    TIFFClose(tif);
    return bytes;
}

// Message boxes are answered and recorded here, and the tests compare the recorded string ids with
// the expected ones. Changes are judged from outside: page order and checksums from the working
// copy, then page count, current page, loaded bitmap and pane entries from the document.
class ImagePagesBase : public ImageDocTestBase {
protected:
    void SetUp() override {
        ImageDocTestBase::SetUp();
        host.canEdit = true;
        SetMessageBoxResponder([this](const MessageBoxRequest& r) {
            messages.push_back(r.stringId);
            // The low four bits of the flags give the set of buttons and the higher bits icons and
            // options, so they are masked off before the comparison. Yes/no questions get the
            // test's answer and other boxes get 1.
            return (r.flags & 0xF) == MB_YESNO ? answer : 1;
        });
        area->resize(900, 700);
        area->show();
    }
    void TearDown() override {
        // The hook is static and outlives the fixture. Clearing it here keeps a test that stopped
        // early on an assertion from making writes fail in the next one.
        CPageFileWriter::SetFailureHook({});
        SetMessageBoxResponder({});
        ImageDocTestBase::TearDown();
    }
    // Opens a document of `count` numbered pages on page `page`.
    CRQ9TIFFDoc* OpenNumbered(int count, int page = 1, int first = 1) {
        CRQ9TIFFDoc* doc = Open(doctest::WriteTiffFile(Path(QStringLiteral("doc%1.tif").arg(++opened)),
                                                       NumberedPages(count, first)));
        if (!doc)
            return nullptr;
        // Lets work queued by opening the document run before the page changes.
        QTest::qWait(20);
        if (page != 1)
            doc->m_pView->GoToPage(page);
        return doc;
    }
    static CViewThumbnail* Pane(CRQ9TIFFDoc* doc) {
        return qobject_cast<CViewThumbnail*>(doc->m_pThumbnailPane);
    }
    static std::vector<int32_t> Flags(int count, std::initializer_list<int> pages) {
        // Turns page numbers, counted from 1, into one flag per page: Flags(4, {2, 4}) gives 0, 1,
        // 0, 1. The numbers must lie within 1 to count, since they are used as indexes unchecked.
        std::vector<int32_t> flags(size_t(count), 0);
        for (int p : pages)
            flags[size_t(p - 1)] = 1;
        return flags;
    }
    // The pane's entries: one per page, numbered in order, the current page marked.
    static void ExpectEntriesFollow(CRQ9TIFFDoc* doc) {
        CViewThumbnail* pane = Pane(doc);
        ASSERT_TRUE(pane);
        // The counts are compared first because the loop runs over the entries and would not
        // notice a page without one. A failure ends this helper but not the test that called it.
        ASSERT_EQ(int(pane->Entries().size()), int(doc->m_pageCount));
        for (size_t i = 0; i < pane->Entries().size(); ++i) {
            EXPECT_EQ(pane->Entries()[i]->pageIndex, int(i));
            // Entries count from 0 and the current page from 1. Comparing the mark on each entry
            // also catches a stale mark left on the page that was current before.
            EXPECT_EQ(pane->Entries()[i]->isCurrent, int(i) + 1 == doc->m_currentPage ? 1 : 0) << i;
        }
    }
    std::vector<int> messages;
    // Questions are answered with Yes unless a test changes this.
    int answer = IDYES;
    int opened = 0;
};

// These fixtures add nothing to the base; they group the tests under separate suite names.
class ImagePagesMove : public ImagePagesBase {};
class ImagePagesCopy : public ImagePagesBase {};
class ImagePagesInsert : public ImagePagesBase {};
class ImagePagesDelete : public ImagePagesBase {};
class ImagePagesFailure : public ImagePagesBase {};

} // namespace

// ---------------------------------------------------------------- moving dropped pages

TEST_F(ImagePagesMove, DroppedPagesTakeTheirNewPlaceAndTheCurrentPageFollows) {
    struct Case {
        std::initializer_list<int> selected;
        int current;
        int drop;
        std::vector<int> order;
        int newCurrent;
    };
    // With several pages selected, the expected current page is the drop position less the number
    // of selected pages, but at least 1: 6 - 2 = 4 and 3 - 2 = 1. It need not be a dragged page:
    // in the third case position 1 holds page 2. In the last case page 2 goes before page 5 and,
    // with its old place closed up, ends at 5 - 1 = 4.
    const Case cases[] = {
        {{2, 3}, 1, 1, {2, 3, 1, 4, 5}, 1},
        {{1, 2}, 1, 6, {3, 4, 5, 1, 2}, 4},
        {{1, 4}, 1, 3, {2, 1, 4, 3, 5}, 1},
        {{4}, 4, 2, {1, 4, 2, 3, 5}, 2},
        // One selected page that is not the current one: the current page moves.
        {{5}, 2, 5, {1, 3, 4, 2, 5}, 4},
    };
    for (const Case& c : cases) {
        CRQ9TIFFDoc* doc = OpenNumbered(5, c.current);
        ASSERT_TRUE(doc);
        // The request names the source file, the page to drop before and a flag per source page.
        // For a move the source is the document's own working copy.
        pageDropRequest request{doc->m_workFile, c.drop, Flags(5, c.selected)};
        EXPECT_EQ(doc->m_pView->MovePages(request), 1);
        EXPECT_EQ(PageOrder(doc->m_workFile), c.order) << "drop " << c.drop;
        EXPECT_EQ(doc->m_pageCount, 5);
        EXPECT_EQ(doc->m_currentPage, c.newCurrent) << "drop " << c.drop;
        // Checks the loaded bitmap and not just the page number: in the second case position 4
        // holds page 1, so the bitmap must be 72 pixels wide.
        EXPECT_EQ(int(doc->m_bitmap.Width()), WidthOf(c.order[size_t(doc->m_currentPage - 1)]));
        EXPECT_TRUE(doc->IsModified());
        ExpectEntriesFollow(doc);
        Close(doc);
    }
    EXPECT_TRUE(messages.empty());
}

TEST_F(ImagePagesCopy, PagesOfAnotherDocumentGoInAndTheSourceStaysAsItWas) {
    CRQ9TIFFDoc* target = OpenNumbered(3);
    CRQ9TIFFDoc* source = OpenNumbered(4, 1, 6); // pages 6..9
    ASSERT_TRUE(target && source);
    const QByteArray sourceSum = doctest::Checksum(source->m_workFile);
    // The flags count pages within the source file, so its second and fourth pages are the ones
    // numbered 7 and 9.
    pageDropRequest request{source->m_workFile, 1, Flags(4, {2, 4})};
    EXPECT_EQ(target->m_pView->CopyPages(request), 1);
    EXPECT_EQ(PageOrder(target->m_workFile), (std::vector<int>{7, 9, 1, 2, 3}));
    EXPECT_EQ(target->m_pageCount, 5);
    // The first copied page becomes the current one, and its width is checked below to show that
    // it was really loaded.
    EXPECT_EQ(target->m_currentPage, 1);
    EXPECT_EQ(int(target->m_bitmap.Width()), WidthOf(7));
    ExpectEntriesFollow(target);
    EXPECT_EQ(doctest::Checksum(source->m_workFile), sourceSum);
    EXPECT_EQ(source->m_pageCount, 4);
    Close(source);
    Close(target);
}

// ---------------------------------------------------------------- inserting files

TEST_F(ImagePagesInsert, AChosenRangeGoesInAfterTheCurrentPage) {
    CRQ9TIFFDoc* doc = OpenNumbered(3, 2);
    ASSERT_TRUE(doc);
    const QString five = doctest::WriteTiffFile(Path(QStringLiteral("five.tif")), NumberedPages(5, 10));
    const QByteArray fiveSum = doctest::Checksum(five);
    int dialogs = 0;
    // Stands in for the dialog, which arrives already filled in: all pages preselected and the
    // file name without its folder. Returning true counts as OK. Pages 2 to 3 of a file numbered
    // 10 to 14 are the ones numbered 11 and 12.
    doc->m_pView->Pages().m_runInsertDialog = [&](CInserpageDlg& dlg) {
        ++dialogs;
        EXPECT_EQ(dlg.m_total, 5);
        EXPECT_EQ(dlg.m_allPages, 1);
        EXPECT_EQ(dlg.m_fileName, QStringLiteral("five.tif"));
        dlg.m_allPages = 0;
        dlg.m_from = 2;
        dlg.m_to = 3;
        return true;
    };
    // Pages 1 and 3 are taken before the insertion. Two pages then go in after page 2, so the old
    // third page is looked up at index 4 afterwards.
    const std::vector<QByteArray> keptBefore = {RawPage(doc->m_workFile, 0), RawPage(doc->m_workFile, 2)};
    doc->m_pView->InsertFile(five, doc->m_currentPage + 1);
    // The checks inside the replaced dialog count only if it ran, so its runs are counted too.
    EXPECT_EQ(dialogs, 1);
    // The document's own pages are carried over as stored, not encoded again.
    EXPECT_EQ(RawPage(doc->m_workFile, 0), keptBefore[0]);
    EXPECT_EQ(RawPage(doc->m_workFile, 4), keptBefore[1]);
    EXPECT_EQ(PageOrder(doc->m_workFile), (std::vector<int>{1, 2, 11, 12, 3}));
    EXPECT_EQ(doc->m_pageCount, 5);
    // The view moves to the first inserted page.
    EXPECT_EQ(doc->m_currentPage, 3);
    ExpectEntriesFollow(doc);
    EXPECT_TRUE(QFile::exists(five)); // a file the user chose is never deleted
    EXPECT_EQ(doctest::Checksum(five), fiveSum);
    EXPECT_TRUE(messages.empty());
    Close(doc);
}

TEST_F(ImagePagesInsert, PdfKvdAndJpegFilesPutTheirPagesInOrder) {
    CRQ9TIFFDoc* doc = OpenNumbered(2);
    ASSERT_TRUE(doc);
    // Accepts the dialog as it is proposed, which means all pages of the file.
    doc->m_pView->Pages().m_runInsertDialog = [](CInserpageDlg&) { return true; };
    const QString pdf = doctest::WriteRedLayerPdf(Path(QStringLiteral("red.pdf")), 96, 64);
    const QString kvd =
        doctest::WriteKvdFile(Path(QStringLiteral("two.kvd")), NumberedPages(2, 80, Kind::Bilevel, 480));
    const QString jpeg = Path(QStringLiteral("photo.jpeg"));
    // The copy has the longer extension, so the insertion has to recognise .jpeg as well as .jpg.
    QFile::copy(doctest::WriteJpegFile(Path(QStringLiteral("photo.jpg")), 72, 30), jpeg);
    // Each position refers to the document as the previous insertion left it. After the PDF and
    // the two KVD pages there are five pages, so 6 puts the photo at the end.
    doc->m_pView->InsertFile(pdf, 2);  // 1, pdf, 2
    doc->m_pView->InsertFile(kvd, 3);  // 1, pdf, 80, 81, 2
    doc->m_pView->InsertFile(jpeg, 6); // ..., photo
    EXPECT_TRUE(messages.empty()) << (messages.empty() ? 0 : messages.front());
    ASSERT_EQ(doc->m_pageCount, 6);
    // PageOrder would not do here: the PDF page is 96 pixels wide and would read as page 4, and
    // the 72-pixel photo as page 1. The bits per sample are needed as well.
    TIFF* tif = TIFFOpen(QFile::encodeName(doc->m_workFile).constData(), "r");
    ASSERT_TRUE(tif);
    std::vector<std::pair<uint32_t, uint16_t>> shape; // width and bits per sample
    do {
        uint32_t w = 0;
        uint16_t bps = 1;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        // Files may leave this tag out, in which case libtiff supplies the standard value of 1.
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
        shape.emplace_back(w, bps);
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    // Must hold before the entries are indexed below.
    ASSERT_EQ(shape.size(), 6u);
    EXPECT_EQ(shape[0].first, uint32_t(WidthOf(1)));
    EXPECT_EQ(shape[1], std::make_pair(uint32_t(96), uint16_t(8))); // the red layer made it a red-black page
    EXPECT_EQ(shape[2].first, uint32_t(WidthOf(80)));
    EXPECT_EQ(shape[3].first, uint32_t(WidthOf(81)));
    EXPECT_EQ(shape[4].first, uint32_t(WidthOf(2)));
    EXPECT_EQ(shape[5].first, uint32_t(72));
    EXPECT_EQ(doc->m_currentPage, 6);
    EXPECT_TRUE(QFile::exists(pdf) && QFile::exists(kvd) && QFile::exists(jpeg));
    Close(doc);
}

TEST_F(ImagePagesInsert, LimitsAndRedBlackIntoAKvdDocumentAreRefusedWithTheirMessage) {
    // Past the page limit: 65530 pages and a file of six.
    CRQ9TIFFDoc* doc = OpenNumbered(2);
    ASSERT_TRUE(doc);
    const QByteArray sum = doctest::Checksum(doc->m_workFile);
    const QString six = doctest::WriteTiffFile(Path(QStringLiteral("six.tif")), NumberedPages(6, 30));
    // Only the count in memory is raised, which spares a huge fixture: 65530 + 6 = 65536 is one
    // page more than 65535. The real count is put back before the document closes.
    doc->m_pageCount = 65530;
    doc->m_pView->InsertFile(six, 2);
    EXPECT_EQ(messages, std::vector<int>{2015});
    EXPECT_EQ(doc->m_pageCount, 65530);
    EXPECT_EQ(doctest::Checksum(doc->m_workFile), sum);
    EXPECT_TRUE(QFile::exists(six));
    doc->m_pageCount = 2;
    Close(doc);

    // A red-black page into a document opened from KVD, with the older KVD library.
    messages.clear();
    // Set before the document opens, so that it is in force for both the opening and the
    // insertion.
    host.kvdNewApi = false;
    CRQ9TIFFDoc* kvdDoc = Open(
        doctest::WriteKvdFile(Path(QStringLiteral("base.kvd")), NumberedPages(2, 80, Kind::Bilevel, 480)));
    ASSERT_TRUE(kvdDoc);
    const QByteArray kvdSum = doctest::Checksum(kvdDoc->m_workFile);
    const QString red = doctest::WriteTiffFile(
        Path(QStringLiteral("red.tif")), {MakePage(Kind::RedBlackPalette, 80, 40, COMPRESSION_NONE, 3)});
    kvdDoc->m_pView->InsertFile(red, 2);
    // The refusal comes with its own message, and the count and checksum below show that no part
    // of the page was written.
    EXPECT_EQ(messages, std::vector<int>{2038});
    EXPECT_EQ(kvdDoc->m_pageCount, 2);
    EXPECT_EQ(doctest::Checksum(kvdDoc->m_workFile), kvdSum);
    Close(kvdDoc);
}

// ---------------------------------------------------------------- deleting and moving the current page

TEST_F(ImagePagesDelete, DeletingShowsThePageBeforeOrTheNewFirstPage) {
    struct Case {
        int current;
        std::vector<int> order;
        int shown;
    };
    // The page shown is the one before the deleted page, but at least 1: deleting 3 shows 2,
    // deleting 2 shows 1, and deleting 1 shows the new first page, which was page 2.
    for (const Case& c : {Case{3, {1, 2}, 2}, Case{1, {2, 3}, 1}, Case{2, {1, 3}, 1}}) {
        CRQ9TIFFDoc* doc = OpenNumbered(3, c.current);
        ASSERT_TRUE(doc);
        EXPECT_TRUE(doc->m_pView->OnCommand(32808));
        EXPECT_EQ(PageOrder(doc->m_workFile), c.order);
        EXPECT_EQ(doc->m_pageCount, 2);
        EXPECT_EQ(doc->m_currentPage, c.shown);
        // After deleting page 1 the page number stays 1 although the page is another one, so only
        // the bitmap's width shows that it was loaded again.
        EXPECT_EQ(int(doc->m_bitmap.Width()), WidthOf(c.order[size_t(c.shown - 1)]));
        ExpectEntriesFollow(doc);
        Close(doc);
    }
    // One question per deletion and no other message.
    EXPECT_EQ(messages, (std::vector<int>{2008, 2008, 2008}));
    // No keeps the page.
    answer = IDNO;
    CRQ9TIFFDoc* doc = OpenNumbered(3);
    const QByteArray sum = doctest::Checksum(doc->m_workFile);
    // The same command as above, now answered with No: the question comes up but the file must
    // stay byte for byte the same.
    doc->m_pView->OnCommand(32808);
    EXPECT_EQ(doc->m_pageCount, 3);
    EXPECT_EQ(doctest::Checksum(doc->m_workFile), sum);
    Close(doc);
}

TEST_F(ImagePagesDelete, TheMoveDialogPutsTheCurrentPageBeforeOrAfterAnother) {
    struct Case {
        int current, n, before;
        std::vector<int> order;
        int shown;
    };
    // After a real move the page shown is number n, which need not be the moved page: in the
    // second case page 2 goes before page 4 and lands at position 3, while position 4 is shown.
    // The last two cases name the place the page already has.
    const Case cases[] = {
        {2, 4, 0, {1, 3, 4, 2, 5}, 4}, {2, 4, 1, {1, 3, 2, 4, 5}, 4},
        {4, 1, 1, {4, 1, 2, 3, 5}, 1}, {2, 2, 1, {1, 2, 3, 4, 5}, 2}, // before itself: nothing
        {2, 1, 0, {1, 2, 3, 4, 5}, 2},                                // after the page before: nothing
    };
    for (const Case& c : cases) {
        CRQ9TIFFDoc* doc = OpenNumbered(5, c.current);
        ASSERT_TRUE(doc);
        const QByteArray sum = doctest::Checksum(doc->m_workFile);
        // Checks what the dialog was given, then makes the case's choice. Returning true counts as
        // OK.
        doc->m_pView->Pages().m_runSwapDialog = [&](CSwapPageDlg& dlg) {
            EXPECT_EQ(dlg.m_current, c.current);
            EXPECT_EQ(dlg.m_pageCount, 5);
            dlg.m_n = c.n;
            dlg.m_before = c.before;
            return true;
        };
        EXPECT_TRUE(doc->m_pView->OnCommand(32809));
        EXPECT_EQ(PageOrder(doc->m_workFile), c.order);
        EXPECT_EQ(doc->m_currentPage, c.shown);
        EXPECT_EQ(int(doc->m_bitmap.Width()), WidthOf(c.order[size_t(c.shown - 1)]));
        // A move to the same place must not rewrite the file or mark the document as modified.
        if (c.order == std::vector<int>{1, 2, 3, 4, 5}) {
            EXPECT_EQ(doctest::Checksum(doc->m_workFile), sum);
            EXPECT_FALSE(doc->IsModified());
        }
        ExpectEntriesFollow(doc);
        Close(doc);
    }
}

TEST(ImagePagesDialogs, RangesAreClampedAsTyped) {
    struct Range {
        bool all;
        int from, to, total, wantFrom, wantTo;
    };
    const Range ranges[] = {
        {false, 0, 3, 5, 1, 3}, // from 0 gives 1
        {false, 4, 2, 5, 4, 4}, // to below from gives from
        {false, 2, 9, 5, 2, 5}, // to past the end gives the last page
        {false, 7, 9, 5, 5, 5}, // from past the end gives the last page
        {true, 3, 4, 5, 1, 5},  // all pages: 1 to total whatever the fields show
    };
    for (const Range& r : ranges) {
        int from = 0, to = 0;
        // Both start at 0, which no expected result has, so a value that Resolve left unset would
        // show.
        CInserpageDlg::Resolve(r.all, r.from, r.to, r.total, from, to);
        EXPECT_EQ(from, r.wantFrom) << r.from << ".." << r.to;
        EXPECT_EQ(to, r.wantTo) << r.from << ".." << r.to;
    }
    // The proposal is the page after the current one where there is one, and a document with a
    // single page proposes that page.
    EXPECT_EQ(CSwapPageDlg::ProposedPage(2, 5), 3);
    EXPECT_EQ(CSwapPageDlg::ProposedPage(5, 5), 4); // on the last page: the page before
    EXPECT_EQ(CSwapPageDlg::ProposedPage(1, 1), 1);
    EXPECT_EQ(CSwapPageDlg::ClampPage(0, 5), 1);
    EXPECT_EQ(CSwapPageDlg::ClampPage(9, 5), 5);

    // The dialogs themselves apply the same rules on OK.
    CInserpageDlg insert;
    // The members are the dialog's input before show() and its result after accept(); in between,
    // the test types into the edit fields as a user would.
    insert.m_total = 5;
    insert.m_allPages = 0;
    insert.m_from = 1;
    insert.m_to = 5;
    insert.show();
    insert.FromEdit()->setValue(4);
    insert.ToEdit()->setValue(2);
    insert.accept();
    EXPECT_EQ(insert.m_from, 4);
    // The typed range 4 to 2 is turned into the single page 4, by the same rule as in the second
    // row of the table.
    EXPECT_EQ(insert.m_to, 4);
    CSwapPageDlg swap;
    swap.m_current = 5;
    swap.m_pageCount = 5;
    swap.show();
    EXPECT_EQ(swap.PageEdit()->value(), 4);
    // On the last page the proposal is "after page 4", which is where page 5 already is, so
    // accepting it unchanged would move nothing.
    EXPECT_TRUE(swap.AfterRadio()->isChecked());
    swap.BeforeRadio()->setChecked(true);
    swap.accept();
    EXPECT_EQ(swap.m_n, 4);
    EXPECT_EQ(swap.m_before, 1);
}

// ---------------------------------------------------------------- all or nothing

TEST_F(ImagePagesFailure, AFailedChangeLeavesTheWorkingCopyCountAndEntries) {
    struct Case {
        const char* name;
        std::function<void(CRQ9TIFFDoc*)> run;
        // Receives the name of each write step and makes that step fail by returning false.
        std::function<bool(const char*)> hook; // null: no write failure
        int message;
    };
    const QString five = doctest::WriteTiffFile(Path(QStringLiteral("insert5.tif")), NumberedPages(5, 40));
    const QString other = doctest::WriteTiffFile(Path(QStringLiteral("other.tif")), NumberedPages(2, 50));
    // The counter lets 2 * 40 + 5 = 85 rows through and fails the 86th, so two whole pages and
    // part of a third are written before the error. It is shared by reference with the hook and
    // set back to 0 for each case.
    int rows = 0;
    // Inserted at position 1, the file's pages are written first (40 rows each): the write fails
    // five rows into its third page.
    const Case cases[] = {
        {"insert fails at page 3 of 5",
         [&](CRQ9TIFFDoc* doc) {
             doc->m_pView->Pages().m_runInsertDialog = [](CInserpageDlg&) { return true; };
             doc->m_pView->InsertFile(five, 1);
         },
         [&](const char* step) { return std::strcmp(step, "row") != 0 || ++rows <= 2 * 40 + 5; }, 1011},
        {"copy past 65535 pages",
         [&](CRQ9TIFFDoc* doc) {
             // 65534 + 2 = 65536 is over the limit of 65535. The document really has three pages,
             // and the count is put back before the common checks, which expect 3.
             doc->m_pageCount = 65534;
             pageDropRequest request{other, 1, Flags(2, {1, 2})};
             EXPECT_EQ(doc->m_pView->CopyPages(request), 0);
             doc->m_pageCount = 3;
         },
         nullptr, 2015},
        {"move whose write fails",
         [&](CRQ9TIFFDoc* doc) {
             // Pages 2 and 3 would go before page 1, a real change of order, so the write is
             // attempted. The hook fails just the step named "rename" and lets the others through.
             pageDropRequest request{doc->m_workFile, 1, Flags(3, {2, 3})};
             EXPECT_EQ(doc->m_pView->MovePages(request), 0);
         },
         [](const char* step) { return std::strcmp(step, "rename") != 0; }, 1011},
        {"delete whose write fails", [&](CRQ9TIFFDoc* doc) { doc->m_pView->OnCommand(32808); },
         [](const char* step) { return std::strcmp(step, "sync") != 0; }, 1011},
    };
    for (const Case& c : cases) {
        // Page 2 of three is current, so a failed change that jumped to the first or last page
        // would be noticed.
        CRQ9TIFFDoc* doc = OpenNumbered(3, 2);
        ASSERT_TRUE(doc);
        messages.clear();
        rows = 0;
        const QByteArray sum = doctest::Checksum(doc->m_workFile);
        const QString folder = QFileInfo(doc->m_workFile).absolutePath();
        // Counted once the document is open, so its working copy is included and an extra file
        // afterwards must be a leftover of the failed change.
        const int filesBefore = int(QDir(folder).entryList(QDir::Files).size());
        CPageFileWriter::SetFailureHook(c.hook);
        c.run(doc);
        // Removed before the checks and before Close, so the failure is limited to the change
        // being tested.
        CPageFileWriter::SetFailureHook({});
        EXPECT_EQ(doctest::Checksum(doc->m_workFile), sum) << c.name;
        EXPECT_EQ(doc->m_pageCount, 3) << c.name;
        EXPECT_EQ(doc->m_currentPage, 2) << c.name;
        EXPECT_EQ(int(QDir(folder).entryList(QDir::Files).size()), filesBefore) << c.name; // no leftovers
        ExpectEntriesFollow(doc);
        // The last message is compared because the delete case first asks its question (2008) and
        // reports the failure after that.
        EXPECT_EQ(messages.back(), c.message) << c.name;
        Close(doc);
    }
}

TEST(ImagePagesPlan, MoveOrderAndCurrentPageFormulas) {
    using imagepages::MoveOrder;
    // The same moves as in the drop cases, worked out without a file: page count, selected pages,
    // and the page to drop before.
    EXPECT_EQ(MoveOrder(5, {2, 3}, 1), (std::vector<int>{2, 3, 1, 4, 5}));
    EXPECT_EQ(MoveOrder(5, {1, 2}, 6), (std::vector<int>{3, 4, 5, 1, 2}));
    EXPECT_EQ(MoveOrder(5, {1, 4}, 3), (std::vector<int>{2, 1, 4, 3, 5}));
    EXPECT_EQ(imagepages::CurrentAfterSingleMove(4, 2, 5), 2);
    // Page 2 leaves a gap in front of the drop position, so dropping after the last of five pages
    // gives 6 - 1 = 5. Moving forward, as in the line above, has no such shift.
    EXPECT_EQ(imagepages::CurrentAfterSingleMove(2, 6, 5), 5);
    // The reverse of the Flags helper: from one flag per page back to page numbers counted from 1.
    EXPECT_EQ(imagepages::SelectedPages({0, 1, 0, 1}), (std::vector<int>{2, 4}));
}
