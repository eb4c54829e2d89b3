// Kept work that cannot go back over its file: a document kept by an end from outside comes back
// over its own file only when that file is as it was when the work was kept and the kept copy is
// whole; otherwise its pages come back as a new document without a file, and the question says
// why. Records kept before the copy's facts were recorded still restore. A settings document ended
// from outside after a scan comes back with the start row and the result log it would have saved.
#include "app/WorkRecovery.h"
#include "AppCoreTestSupport.h"
#include "E2EFixture.h"
#include "app/AppCommands.h"
#include "app/ChildFrame.h"
#include "app/MainFrame.h"
#include "app/SaveDialogHooks.h"
#include "app/SessionEnd.h"
#include "app/Velmora4App.h"
#include "imagedoc/RQ9TIFFDoc.h"
#include "imagedoc/ViewTIFF.h"
#include "platform/DocTemplate.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"
#include "platform/TextCodec.h"
#include "scanparam/ScanPrefDoc.h"
#include "scanparam/ScanPrefFiles.h"
#include "scanviews/ScanPrefView.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>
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

// ---------------------------------------------------------------- a settings document after a scan

// A child of the settings document test takes the settings of WR_CONFIG and the user data folder
// WR_DATA (where the kept work lies) of its case.
void UseCaseFolders() {
    const QString config = qEnvironmentVariable("WR_CONFIG");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config);
    qputenv("XDG_DATA_HOME", qgetenv("WR_DATA"));
    appcoretest::SetInstallPath(appcoretest::MakeFakeInstall(0));
}

CScanPrefView* FormOf(CScanPrefDoc* doc) {
    auto* frame = doc ? qobject_cast<CChildFrame*>(doc->GetOwnFrame()) : nullptr;
    return frame ? static_cast<CScanPrefView*>(frame->m_pScanPrefView) : nullptr;
}

// What the form shows of the document's place: the start row, the serial maximum and the rows of
// its result log (columns 0 to 3).
QByteArray FormPlace(CScanPrefView* view) {
    QStringList lines;
    lines << QStringLiteral("start row ") + qobject_cast<QLineEdit*>(view->Control(1035))->text();
    lines << QStringLiteral("serial maximum ") + qobject_cast<QLineEdit*>(view->Control(1036))->text();
    const QAbstractItemModel* log = view->LogList()->model();
    for (int row = 0; row < log->rowCount(); ++row) {
        QStringList columns;
        for (int column = 0; column < 4; ++column)
            columns << log->index(row, column).data().toString();
        lines << QStringLiteral("row ") + columns.join(QStringLiteral(" | "));
    }
    return lines.join(u'\n').toUtf8();
}

// The first run: scans the settings document WR_SCAN (without preview) until its log has WR_PAGES
// rows and stops the scan with the form's button; then types WR_SERIAL_MAX (when given) into the
// serial maximum and leaves it with Tab. It writes what the form shows into "shown", says "ready"
// and runs until a signal ends it.
TEST(WorkRecoveryChild, ScansAndIsEndedBySignal) {
    if (!qEnvironmentVariableIsSet(appcoretest::kChildVar) || !qEnvironmentVariableIsSet("WR_SCAN"))
        GTEST_SKIP()
            << "runs only as a child of WorkRecovery.ASettingsDocumentComesBackWithItsStartRowAndLog";
    UseCaseFolders();
    const QString control = qEnvironmentVariable("WR_CONTROL");
    const int pages = qEnvironmentVariableIntValue("WR_PAGES");
    testenv::AnswerAllBoxes(IDOK);
    CVelmora4App app;
    AppStartOptions options;
    options.headless = false;
    ASSERT_EQ(app.InitInstance(options), AppStartEnd::Running);
    CScanPrefView* view =
        FormOf(qobject_cast<CScanPrefDoc*>(AppOpenChosenFile(app, qEnvironmentVariable("WR_SCAN"))));
    ASSERT_NE(view, nullptr);
    app.m_pMainFrame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(app.m_pMainFrame));
    auto* start = qobject_cast<QPushButton*>(view->Control(1042));
    ASSERT_TRUE(WaitFor([&] { return start->isEnabled(); }));
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return view->LogList()->model()->rowCount() >= pages && start->isEnabled(); }));
    if (app.m_scanning.load())
        QTest::mouseClick(start, Qt::LeftButton); // the form's stop
    ASSERT_TRUE(WaitFor([&] { return !app.m_scanning.load() && !view->RunsScan() && !view->IsStopping(); }));
    if (qEnvironmentVariableIsSet("WR_SERIAL_MAX")) {
        auto* serialMax = qobject_cast<QLineEdit*>(view->Control(1036));
        serialMax->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(serialMax->hasFocus());
        serialMax->selectAll();
        QTest::keyClicks(serialMax, qEnvironmentVariable("WR_SERIAL_MAX"));
        QTest::keyClick(serialMax, Qt::Key_Tab);
        ASSERT_FALSE(serialMax->hasFocus());
    }
    testenv::WriteFileBytes(control + QStringLiteral("/shown"), FormPlace(view));
    testenv::WriteFileBytes(control + QStringLiteral("/ready"), QByteArray());
    const int code = QApplication::exec();
    app.ExitInstance();
    testenv::WriteFileBytes(control + QStringLiteral("/ended"), QByteArray::number(code));
}

// The next start: answers the recovery question with はい and writes what the form of the
// restored document WR_SOURCE shows into "restored", followed by whether it is modified.
TEST(WorkRecoveryChild, NextStartRestores) {
    if (!qEnvironmentVariableIsSet(appcoretest::kChildVar) || !qEnvironmentVariableIsSet("WR_SOURCE"))
        GTEST_SKIP()
            << "runs only as a child of WorkRecovery.ASettingsDocumentComesBackWithItsStartRowAndLog";
    UseCaseFolders();
    testenv::AnswerAllBoxes(IDYES);
    CVelmora4App app;
    AppStartOptions options;
    options.headless = false;
    ASSERT_EQ(app.InitInstance(options), AppStartEnd::Running);
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{6801});
    CScanPrefDoc* restored = nullptr;
    for (CDocument* d : app.m_pScanDocTemplate->GetDocuments())
        if (auto* doc = qobject_cast<CScanPrefDoc*>(d);
            doc && doc->GetPathName() == qEnvironmentVariable("WR_SOURCE"))
            restored = doc;
    ASSERT_NE(restored, nullptr);
    CScanPrefView* view = FormOf(restored);
    ASSERT_NE(view, nullptr);
    testenv::WriteFileBytes(qEnvironmentVariable("WR_CONTROL") + QStringLiteral("/restored"),
                            FormPlace(view) + "\nmodified " + QByteArray::number(restored->IsModified()));
    for (CDocument* d : app.m_pScanDocTemplate->GetDocuments()) {
        d->SetModifiedFlag(false);
        if (auto* doc = qobject_cast<CScanPrefDoc*>(d))
            doc->m_scanParam.MarkSaved();
        d->OnCloseDocument();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    app.ExitInstance();
}

// A settings document ended from outside after a scan comes back as its Save would have written
// it: the start row the form showed, the serial maximum and the rows of its result log. Without
// a change after the scan the form stays on the row after the last page; a new serial maximum
// starts the list again at its first row. Nothing of this is written over the document's files.
TEST_F(WorkRecovery, ASettingsDocumentComesBackWithItsStartRowAndLog) {
    constexpr int kPages = 12;
    QByteArrayList sheets;
    for (int i = 0; i < kPages; ++i)
        sheets << R"({ "widthMm": 105, "lengthMm": 148, "textLines": 4 })";
    UseScenario(R"({ "sheets": [ )" + sheets.join(", ") + " ] }");
    struct Case {
        const char* name;
        const char* serialMax; // typed into the serial maximum after the scan ("" for nothing)
        const char* startRow;  // the form's start row then
    };
    const Case cases[] = {{"no change after the scan", "", "13"}, {"serial maximum changed", "30", "1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString control = testenv::NewFolder(QStringLiteral("control"));
        const QString save = testenv::NewFolder(QStringLiteral("save"));
        CScanParam p;
        p.SetDefaults(false);
        p.m_colorMode = 0;
        p.m_resolution = 200;
        p.m_outputType = 0;
        p.m_preview = 0;
        p.m_nameCount = 20;
        p.m_fileNames.clear();
        p.m_multipageNames.clear();
        for (int i = 0; i < p.m_nameCount; ++i) {
            p.m_fileNames << QStringLiteral("page-%1").arg(i + 1);
            p.m_multipageNames << QStringLiteral("all");
        }
        std::memset(p.m_saveFolder, 0, sizeof p.m_saveFolder);
        CopyToFixed(p.m_saveFolder, save);
        const QString source =
            WriteVl3(p, testenv::NewFolder(QStringLiteral("docs")), QStringLiteral("plan.vl3"));
        ASSERT_FALSE(source.isEmpty());
        const QByteArray sourceBytes = testenv::ReadFileBytes(source);

        // Both runs share the settings and the user data folder of the case.
        QProcessEnvironment next;
        next.insert(QStringLiteral("WR_CONFIG"), testenv::NewFolder(QStringLiteral("config")));
        next.insert(QStringLiteral("WR_DATA"), testenv::NewFolder(QStringLiteral("data")));
        next.insert(QStringLiteral("WR_CONTROL"), control);
        QProcessEnvironment first = next;
        first.insert(QStringLiteral("WR_SCAN"), source);
        first.insert(QStringLiteral("WR_PAGES"), QString::number(kPages));
        if (*c.serialMax)
            first.insert(QStringLiteral("WR_SERIAL_MAX"), QString::fromLatin1(c.serialMax));
        EndChildWithSignalOnceReady(QStringLiteral("WorkRecoveryChild.ScansAndIsEndedBySignal"), control,
                                    first, QStringLiteral("ready"));
        ASSERT_FALSE(HasFatalFailure());

        const QByteArray shown = testenv::ReadFileBytes(control + QStringLiteral("/shown"));
        const QList<QByteArray> shownLines = shown.split('\n');
        ASSERT_GE(shownLines.size(), 2);
        EXPECT_EQ(shownLines[0], QByteArray("start row ") + c.startRow);
        EXPECT_EQ(shownLines.size(), 2 + kPages) << shown.toStdString();

        next.insert(QStringLiteral("WR_SOURCE"), source);
        QString output;
        ASSERT_EQ(appcoretest::RunSelf(QStringLiteral("WorkRecoveryChild.NextStartRestores"), next, &output),
                  0)
            << output.toStdString();
        EXPECT_EQ(testenv::ReadFileBytes(control + QStringLiteral("/restored")).toStdString(),
                  (shown + "\nmodified 1").toStdString());
        EXPECT_EQ(testenv::ReadFileBytes(source), sourceBytes);
        EXPECT_FALSE(QFile::exists(ResultLogPathFor(source)));
    }
}

} // namespace
