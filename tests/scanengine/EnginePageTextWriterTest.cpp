// The text queue's writes on their own: pages put into the queue with the real Tesseract reading
// them on the pool, written into their files by a small stand-in for the scan session (a PDF of
// each page written, with the words the writer hands over) once their text is there.

#include "base/AppPaths.h"
#include "formats/PdfPageFormatHandler.h"
#include "ocr/OcrEngine.h"
#include "ocr/OcrReport.h"
#include "ocr/OcrSettings.h"
#include "platform/StringTable.h"
#include "scanengine/CPageTextWriter.h"
#include "scanengine/CScanOcrQueue.h"
#include "scanengine/CTextQueueLeftovers.h"
#include "scanengine/PageTextHost.h"
#include "scanparam/ScanPrefDoc.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"
#include "support/TextPages.h"

#include <QDir>
#include <QFileInfo>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

namespace {

const QStringList kWords = {QStringLiteral("harbour"), QStringLiteral("orchard"), QStringLiteral("lantern")};

// The session's side, kept: what the writer told and asked, and a PDF of every page it wrote.
class SessionStandIn : public PageTextHost {
public:
    explicit SessionStandIn(QString folder) : m_folder(std::move(folder)) {}

    bool PagesMayWaitForText() const override { return scanView; }
    bool OwnerGone() const override { return false; }
    void ShowWaitingForText(bool) override {}
    bool ShowTextQueueProgress(int done, int total) override {
        progress.push_back({done, total});
        return onProgress ? onProgress(done, total) : true;
    }
    void NoteRowText(int ticket, int pageResult, const QString& note) override {
        notes.push_back({ticket, pageResult, note});
    }
    // Each page appended goes into a PDF of its own, so that its words can be read back.
    bool AppendToMultipage(const QString& page, const QString& target) override {
        const QString pdf = m_folder + QStringLiteral("/appended-%1.pdf").arg(appended.size() + 1);
        if (!m_doc.ConvertScanToPdf(page, pdf))
            return false;
        appended.push_back({target, pdf});
        return true;
    }
    bool WritePagePdf(const QString& page, const QString& path) override {
        return !failPdf && m_doc.ConvertScanToPdf(page, path);
    }
    bool PdfPageUnreadable() const override { return unreadable; }
    bool NoRoomInFolder(const QString&, quint64) override { return noRoom; }
    void StopForNoRoom(const QString& folder, const QString& page) override {
        stopsForNoRoom.push_back({folder, page});
    }
    void HoldInPlaceOfGuard(const QString& target) override { held << target; }

    struct Note {
        int ticket;
        int pageResult;
        QString note;
    };
    struct Appended {
        QString target;
        QString pdf;
    };
    bool scanView = true;
    bool failPdf = false;
    bool unreadable = false;
    bool noRoom = false;
    std::function<bool(int, int)> onProgress;
    std::vector<std::pair<int, int>> progress;
    std::vector<Note> notes;
    std::vector<Appended> appended;
    std::vector<std::pair<QString, QString>> stopsForNoRoom;
    QStringList held;

private:
    QString m_folder;
    CScanPrefDoc m_doc;
};

// The OCR workers wait here until the test opens the gate or the queue is stopped.
class ReadGate {
public:
    void Pass(const std::function<bool()>& stopped) {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_open && !stopped())
            m_changed.wait_for(lock, std::chrono::milliseconds(10));
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

class EnginePageTextWriter : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterPdfPageFormats();
        GetLogWorkPath(); // this process's page folder exists before the first look
        m_work = QDir::cleanPath(GetLogWorkRoot());
        m_workFoldersBefore = WorkFolders();
        m_ocr.enabled = true;
        m_ocr.languages = QStringLiteral("eng");
        m_ocr.workers = 2;
        m_folder = testenv::NewFolder("textwriter");
    }
    void TearDown() override {
        CScanOcrQueue::SetReadGateForTest({});
        CScanOcrQueue::SetMaxPagesForTest(0);
    }

    // A page file with its word in large letters, twice, as the reader leaves it.
    QString PageFile(int i) const {
        const QString word = kWords[i];
        const fixtures::Page page =
            fixtures::GreyTextPage(1240, 1748, {QStringLiteral("Page %1").arg(word), word}, 90, 300, 300);
        const QString path = m_folder + "/" + word + ".tif";
        EXPECT_TRUE(fixtures::WriteTiff(path, {page}));
        return path;
    }
    QStringList WorkFolders() const {
        return QDir(m_work).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    }
    QStringList QueueFolders() const {
        return QDir(m_work).entryList({QString::fromLatin1(CScanOcrQueue::kFolderPrefix) + "*"},
                                      QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    }

    COcrSettings m_ocr;
    QString m_folder;
    QString m_work;
    QStringList m_workFoldersBefore;
};

TEST_F(EnginePageTextWriter, OnlyPdfTargetsOfScanViewsWithOcrOnWaitForText) {
    struct Case {
        bool ocr;
        bool scanView;
        const char* target;
        bool waits;
    };
    const Case cases[] = {
        {true, true, "/f/Plan.pdf", true},   {true, true, "/f/Plan.PDF", true},
        {true, true, "/f/Plan.tif", false},  {true, true, "/f/Plan.pdf.tif", false},
        {true, false, "/f/Plan.pdf", false}, {false, true, "/f/Plan.pdf", false},
    };
    for (const Case& c : cases) {
        SessionStandIn session(m_folder);
        session.scanView = c.scanView;
        CPageTextWriter writer(session);
        COcrSettings ocr = m_ocr;
        ocr.enabled = c.ocr;
        writer.Configure(ocr);
        EXPECT_EQ(writer.WaitsForText(QString::fromLatin1(c.target)), c.waits)
            << c.target << " ocr " << c.ocr << " scan view " << c.scanView;
    }
}

// The queue holds one page: when page k is queued, every page before it is in its file.
TEST_F(EnginePageTextWriter, FullQueueWritesTheOldestPageBeforeTakingTheNext) {
    CScanOcrQueue::SetMaxPagesForTest(1);
    SessionStandIn session(m_folder);
    {
        CPageTextWriter writer(session);
        writer.Configure(m_ocr);
        const QString target = m_folder + "/Plan.pdf";
        std::vector<size_t> inFileWhenQueued;
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(writer.QueueForText(PageFile(i), target, true)) << i;
            inFileWhenQueued.push_back(session.appended.size());
        }
        EXPECT_EQ(inFileWhenQueued, (std::vector<size_t>{0, 1, 2}));
        writer.FinishQueuedPages();
    }
    ASSERT_EQ(session.appended.size(), 3u);
    for (size_t i = 0; i < session.appended.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(session.appended[i].target, m_folder + "/Plan.pdf");
        const QString text = fixtures::PdfPageText(session.appended[i].pdf, 1);
        EXPECT_TRUE(text.contains(kWords[int(i)], Qt::CaseInsensitive)) << text.toStdString();
    }
    ASSERT_EQ(session.notes.size(), 3u);
    for (size_t i = 0; i < session.notes.size(); ++i) {
        EXPECT_EQ(session.notes[i].ticket, int(i) + 1) << i;
        EXPECT_EQ(session.notes[i].pageResult, 0) << i;
        EXPECT_EQ(session.notes[i].note, QString()) << i;
    }
    EXPECT_TRUE(testenv::Boxes().empty());
    EXPECT_EQ(WorkFolders(), m_workFoldersBefore) << "the queue's folder went with the writer";
}

// The user stops the wait at the scan's end before OCR has read any page: every page goes into
// its file without text, each row says so, and one message tells how the text came out.
TEST_F(EnginePageTextWriter, StopWhileWaitingKeepsEveryPageWithoutText) {
    ReadGate gate;
    CScanOcrQueue::SetReadGateForTest([&](const std::function<bool()>& stopped) { gate.Pass(stopped); });
    SessionStandIn session(m_folder);
    session.onProgress = [](int, int) { return false; };
    testenv::ExpectBoxes({IDOK});
    {
        CPageTextWriter writer(session);
        writer.Configure(m_ocr);
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(writer.QueueForText(PageFile(i), m_folder + "/Plan.pdf", true)) << i;
        writer.FinishQueuedPages();
    }
    ASSERT_EQ(session.progress.size(), 2u) << "the stop is asked once, and the display closed once";
    EXPECT_EQ(session.progress[0], std::make_pair(0, 3));
    EXPECT_EQ(session.progress[1], std::make_pair(3, 3));
    ASSERT_EQ(session.appended.size(), 3u);
    for (const auto& a : session.appended)
        EXPECT_EQ(fixtures::PdfPageText(a.pdf, 1), QString()) << a.pdf.toStdString();
    ASSERT_EQ(session.notes.size(), 3u);
    for (const auto& note : session.notes) {
        EXPECT_EQ(note.pageResult, 0);
        EXPECT_EQ(note.note, LoadResString(2971));
    }
    ASSERT_EQ(testenv::Boxes().size(), 1u);
    const QString text = testenv::Boxes()[0].request.text;
    EXPECT_TRUE(text.contains(OcrResultText(OcrStopped, "eng"))) << text.toStdString();
    EXPECT_EQ(WorkFolders(), m_workFoldersBefore);
}

// A single-page PDF that cannot be written: lack of room is left to the session to tell (once
// for the scan), any other failure is told here; the row says not saved and the page stays
// queued on disk for the next start.
TEST_F(EnginePageTextWriter, SinglePdfThatCannotBeWrittenIsToldAndStaysQueued) {
    struct Case {
        const char* name;
        bool noRoom;
        bool unreadable;
        std::vector<int> boxes;
    };
    const Case cases[] = {
        {"NoRoom", true, false, {}},
        {"PageUnreadable", false, true, {2020}},
        {"NotWritten", false, false, {2021}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testenv::ClearBoxes();
        testenv::ExpectBoxes(std::vector<int>(c.boxes.size(), IDOK));
        const QStringList queuesBefore = QueueFolders();
        SessionStandIn session(m_folder);
        session.failPdf = true;
        session.noRoom = c.noRoom;
        session.unreadable = c.unreadable;
        const QString target = m_folder + "/Plan.pdf";
        {
            CPageTextWriter writer(session);
            writer.Configure(m_ocr);
            ASSERT_TRUE(writer.QueueForText(PageFile(0), target, false));
            writer.FinishQueuedPages();
        }
        EXPECT_EQ(testenv::BoxIds(), c.boxes);
        if (c.noRoom) {
            ASSERT_EQ(session.stopsForNoRoom.size(), 1u);
            EXPECT_EQ(session.stopsForNoRoom[0].first, QFileInfo(target).absolutePath());
            EXPECT_EQ(session.stopsForNoRoom[0].second, QStringLiteral("Plan.pdf"));
        } else {
            EXPECT_TRUE(session.stopsForNoRoom.empty());
        }
        EXPECT_TRUE(session.held.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(target));
        ASSERT_EQ(session.notes.size(), 1u);
        EXPECT_EQ(session.notes[0].pageResult, 4);
        QStringList queues = QueueFolders();
        for (const QString& q : queuesBefore)
            queues.removeAll(q);
        ASSERT_EQ(queues.size(), 1) << "the waiting page was not kept";
        EXPECT_EQ(CTextQueueLeftovers::PendingPages(m_work + "/" + queues[0]).size(), 1u);
        QDir(m_work + "/" + queues[0]).removeRecursively();
    }
}

// A page written into its single-page PDF takes the place of the guard its row held.
TEST_F(EnginePageTextWriter, WrittenSinglePdfIsHeldInPlaceOfItsGuard) {
    SessionStandIn session(m_folder);
    const QString target = m_folder + "/Plan.pdf";
    {
        CPageTextWriter writer(session);
        writer.Configure(m_ocr);
        ASSERT_TRUE(writer.QueueForText(PageFile(1), target, false));
        writer.FinishQueuedPages();
    }
    EXPECT_EQ(session.held, QStringList{target});
    const QString text = fixtures::PdfPageText(target, 1);
    EXPECT_TRUE(text.contains(kWords[1], Qt::CaseInsensitive)) << text.toStdString();
    ASSERT_EQ(session.notes.size(), 1u);
    EXPECT_EQ(session.notes[0].pageResult, 0);
    EXPECT_TRUE(testenv::Boxes().empty());
}

} // namespace
