// Kept work that cannot go back over its file: a document kept by an end from outside comes back
// over its own file only when that file is as it was when the work was kept and the kept copy is
// whole; otherwise its pages come back as a new document without a file, and the question says
// why. Records kept before the copy's facts were recorded still restore.
#include "app/WorkRecovery.h"
#include "E2EFixture.h"
#include "app/AppCommands.h"
#include "app/SaveDialogHooks.h"
#include "app/SessionEnd.h"
#include "app/Velmora4App.h"
#include "imagedoc/RQ9TIFFDoc.h"
#include "imagedoc/ViewTIFF.h"
#include "platform/DocTemplate.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QTimer>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace e2e;

namespace {

enum class Change {
    None,
    SourceRemoved,
    SourceRewritten,    // other content, other size
    SourceTouched,      // same bytes, a later modification time
    CopyTruncated,      // the kept copy lost its end
    CopyUnreadable,     // the kept copy holds no page
    OldRecord,          // a record of an earlier version (no facts), source as it was
    OldRecordSourceGone // the same, source removed
};

struct RecoveryCase {
    const char* name;
    Change change;
    int note;   // the string of the question's line (0: the plain file name)
    bool asNew; // restored as a new document (else over its own file)
    int pages;  // pages of the restored document; 0 when nothing is restored
};

void PrintTo(const RecoveryCase& c, std::ostream* os) {
    *os << c.name;
}

const RecoveryCase kCases[] = {
    {"Unchanged", Change::None, 0, false, 2},
    {"SourceRemoved", Change::SourceRemoved, 7404, true, 2},
    {"SourceRewritten", Change::SourceRewritten, 7405, true, 2},
    {"SourceTouched", Change::SourceTouched, 7405, true, 2},
    // (The pages come back as they read; the question says how many are whole.)
    {"CopyTruncated", Change::CopyTruncated, 7406, true, 1},
    {"CopyUnreadable", Change::CopyUnreadable, 7407, true, 0},
    {"OldRecord", Change::OldRecord, 0, false, 2},
    {"OldRecordSourceGone", Change::OldRecordSourceGone, 7404, true, 2},
};

class WorkRecovery : public E2EApp, public ::testing::WithParamInterface<RecoveryCase> {
protected:
    QList<CRQ9TIFFDoc*> ImageDocuments() {
        QList<CRQ9TIFFDoc*> docs;
        for (CDocument* d : app.m_pImageDocTemplate->GetDocuments())
            if (auto* doc = qobject_cast<CRQ9TIFFDoc*>(d); doc && !doc->IsClosing())
                docs.append(doc);
        return docs;
    }
    void CloseImageDocuments() {
        for (CRQ9TIFFDoc* doc : ImageDocuments()) {
            doc->SetModifiedFlag(false);
            doc->OnCloseDocument();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Opens the source, deletes its first page and keeps the work as an end from outside does;
    // the document is then closed. The kept entry.
    CWorkRecovery::Entry KeepEditedDocument(const QString& source) {
        auto* doc = qobject_cast<CRQ9TIFFDoc*>(AppOpenDocumentFile(app, source));
        EXPECT_NE(doc, nullptr);
        if (!doc)
            return {};
        testenv::ExpectBoxes({IDYES});               // the deletion's question
        EXPECT_TRUE(doc->m_pView->OnCommand(32808)); // delete the current (first) page
        EXPECT_EQ(doc->m_pageCount, 2);
        EXPECT_EQ(app.SessionEnd()->KeepModifiedDocuments(), 1);
        CloseImageDocuments();
        const QList<CWorkRecovery::Entry> entries = CWorkRecovery::Entries();
        EXPECT_EQ(entries.size(), 1);
        return entries.value(0);
    }
    // The next start's offer, answered はい: its box text.
    QString OfferAnsweredYes() {
        testenv::ClearBoxes();
        testenv::AnswerAllBoxes(IDYES);
        app.SessionEnd()->OfferRecovery();
        testenv::AnswerAllBoxes(0);
        EXPECT_EQ(testenv::BoxIds(), std::vector<int>{6801});
        return testenv::Boxes().empty() ? QString() : testenv::Boxes()[0].request.text;
    }
};

// Where the last directory of a classic TIFF file starts (0 when it does not read).
qint64 LastDirectoryOffset(const QString& path) {
    const QByteArray b = testenv::ReadFileBytes(path);
    if (b.size() < 8 || (b[0] != 'I' && b[0] != 'M'))
        return 0;
    const bool little = b[0] == 'I';
    auto number = [&](qint64 at, int bytes) -> qint64 {
        if (at < 0 || at + bytes > b.size())
            return -1;
        qint64 v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= qint64(uchar(b[at + (little ? i : bytes - 1 - i)])) << (8 * i);
        return v;
    };
    qint64 ifd = number(4, 4), last = 0;
    for (int pages = 0; ifd > 0 && pages < 100; ++pages) {
        last = ifd;
        const qint64 entries = number(ifd, 2);
        if (entries < 0)
            return 0;
        ifd = number(ifd + 2 + 12 * entries, 4);
    }
    return last;
}

std::vector<fixtures::Page> ThreePages() {
    std::vector<fixtures::Page> pages;
    for (int i = 0; i < 3; ++i)
        pages.push_back(fixtures::MakePage(fixtures::Kind::Grey, 64 + 8 * i, 48, 1, i));
    return pages;
}

TEST_P(WorkRecovery, KeptWorkNeverGoesOverAChangedFileAndComesBackWhole) {
    const RecoveryCase& c = GetParam();
    ASSERT_TRUE(Start());
    app.m_canEditImage = 1;
    // A name with the marks of places to fill: it must come through as it is.
    const QString source =
        testenv::NewFolder(QStringLiteral("docs")) + QStringLiteral("/three pages %2 %s.tif");
    ASSERT_TRUE(fixtures::WriteTiff(source, ThreePages()));
    const CWorkRecovery::Entry entry = KeepEditedDocument(source);
    ASSERT_FALSE(entry.workFile.isEmpty());
    ASSERT_TRUE(entry.HasFacts());
    EXPECT_EQ(entry.pageCount, 2);

    switch (c.change) {
    case Change::None:
        break;
    case Change::SourceRemoved:
    case Change::OldRecordSourceGone:
        ASSERT_TRUE(QFile::remove(source));
        break;
    case Change::SourceRewritten:
        ASSERT_TRUE(fixtures::WriteTiff(source, {fixtures::MakePage(fixtures::Kind::Grey, 40, 40, 1, 9)}));
        break;
    case Change::SourceTouched: {
        const timespec later[2] = {{0, UTIME_OMIT},
                                   {QFileInfo(source).lastModified().toSecsSinceEpoch() + 5, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(source).constData(), later, 0), 0);
        break;
    }
    case Change::CopyTruncated: {
        // The copy ends where its last page's directory began: that page is no longer there.
        const qint64 last = LastDirectoryOffset(entry.workFile);
        ASSERT_GT(last, 8);
        ASSERT_TRUE(QFile::resize(entry.workFile, last));
        break;
    }
    case Change::CopyUnreadable:
        ASSERT_TRUE(QFile::resize(entry.workFile, 0));
        break;
    case Change::OldRecord:
        break;
    }
    if (c.change == Change::OldRecord || c.change == Change::OldRecordSourceGone) {
        ASSERT_TRUE(QFile::remove(entry.folder + QStringLiteral("/kept")));
    }
    const bool sourceThere = QFileInfo::exists(source);
    const QByteArray sourceBytes = testenv::ReadFileBytes(source);

    const QString text = OfferAnsweredYes();
    const QList<CRQ9TIFFDoc*> docs = ImageDocuments();
    if (c.pages == 0) {
        EXPECT_TRUE(docs.isEmpty());
        EXPECT_EQ(CWorkRecovery::Entries().size(), 1)
            << "a copy that cannot be restored stays until discarded";
    } else {
        ASSERT_EQ(docs.size(), 1);
        CRQ9TIFFDoc* doc = docs[0];
        EXPECT_TRUE(doc->IsModified());
        EXPECT_EQ(doc->m_pageCount, c.pages);
        EXPECT_EQ(doc->IsUntitled(), c.asNew);
        EXPECT_EQ(doc->GetPathName(), c.asNew ? QString() : source);
        if (c.asNew) {
            EXPECT_EQ(doc->UntitledOrigin(), source);
            // The window's title names the file the pages came from.
            EXPECT_EQ(doc->GetTitle(), QStringLiteral("復元 - three pages %2 %s.tif"));
            EXPECT_EQ(doc->DisplayName(), doc->GetTitle());
        }
        EXPECT_TRUE(CWorkRecovery::Entries().isEmpty());
    }
    // The question's line starts with the file's path and says what happens to it: for a damaged
    // copy, of how many pages how many are whole (the kept copy had 2 pages, 1 reads whole).
    QString line = source;
    if (c.note != 0) {
        line = CStringTable::Instance().Text(c.note);
        ASSERT_TRUE(line.startsWith(QStringLiteral("%1"))) << line.toStdString();
        line = line.replace(QStringLiteral("%3"), QStringLiteral("1"))
                   .replace(QStringLiteral("%2"), QStringLiteral("2"))
                   .replace(0, 2, source);
    }
    EXPECT_TRUE(text.contains(line + u'\n') || text.contains(line + QStringLiteral("\n\n")))
        << text.toStdString();
    if (c.note == 0) {
        EXPECT_FALSE(text.contains(QStringLiteral("（"))) << text.toStdString();
    }
    // Nothing of the restore touched the file the work came from.
    EXPECT_EQ(QFileInfo::exists(source), sourceThere);
    EXPECT_EQ(testenv::ReadFileBytes(source), sourceBytes);
    CloseImageDocuments();
}

INSTANTIATE_TEST_SUITE_P(Changes, WorkRecovery, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RecoveryCase>& info) {
                             return std::string(info.param.name);
                         });

// A document restored as a new one has no file: Save asks where to write (its origin offered),
// writes nothing over its origin, and a new end from outside keeps it as a new document again.
TEST_F(WorkRecovery, ANewDocumentIsSavedWhereTheUserChoosesAndIsKeptAsNewAgain) {
    ASSERT_TRUE(Start());
    app.m_canEditImage = 1;
    const QString docs = testenv::NewFolder(QStringLiteral("docs"));
    const QString source = docs + QStringLiteral("/three pages.tif");
    ASSERT_TRUE(fixtures::WriteTiff(source, ThreePages()));
    ASSERT_FALSE(KeepEditedDocument(source).workFile.isEmpty());
    ASSERT_TRUE(fixtures::WriteTiff(source, {fixtures::MakePage(fixtures::Kind::Grey, 40, 40, 1, 9)}));
    const QByteArray newer = testenv::ReadFileBytes(source);

    // Kept again while new, it comes back new again, even though its origin has not changed since.
    OfferAnsweredYes();
    ASSERT_EQ(ImageDocuments().size(), 1);
    ASSERT_TRUE(ImageDocuments()[0]->IsUntitled());
    EXPECT_EQ(app.SessionEnd()->KeepModifiedDocuments(), 1);
    CloseImageDocuments();
    const QList<CWorkRecovery::Entry> entries = CWorkRecovery::Entries();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_TRUE(entries[0].untitled);
    EXPECT_EQ(entries[0].source, source);
    EXPECT_TRUE(OfferAnsweredYes().contains(LoadResString(7408).arg(source)));
    ASSERT_EQ(ImageDocuments().size(), 1);
    CRQ9TIFFDoc* doc = ImageDocuments()[0];
    ASSERT_TRUE(doc->IsUntitled());
    EXPECT_EQ(doc->m_pageCount, 2);

    // Save: the dialog offers the origin's name; the pages go where the user chose.
    const QString out = testenv::NewFolder(QStringLiteral("out"));
    QString offered;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<CSaveFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        offered = dialog->NameEdit()->text();
        dialog->setDirectory(out);
        dialog->NameEdit()->setText(QStringLiteral("restored.tif"));
        dialog->accept();
    });
    testenv::ClearBoxes();
    EXPECT_TRUE(doc->OnSaveDocument(QString()));
    EXPECT_TRUE(testenv::BoxIds().empty());
    EXPECT_EQ(offered, QStringLiteral("three pages.tif"));
    EXPECT_EQ(fixtures::TiffPageCount(out + QStringLiteral("/restored.tif")), 2);
    EXPECT_FALSE(doc->IsModified());
    EXPECT_EQ(testenv::ReadFileBytes(source), newer);
    CloseImageDocuments();
}

} // namespace
