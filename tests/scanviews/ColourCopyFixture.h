#pragma once

// A simple colour copy document shown in its colour copy view, with hot folders that hold the
// printing server's media list, an output queue that knows one profile of the store, and the
// simulated scanner behind the real driver library for scans started from the view.
#include "ScanStartFixture.h"
#include "base/AppPaths.h"
#include "outputcore/HotFolderSend.h"
#include "outputcore/OutputQueue.h"
#include "praxsdrv/PraxsSimControl.h"
#include "scanviews/ScanCMSView.h"
#include "support/FixtureImages.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <QTreeWidget>
#include <mutex>

namespace colourcopytest {

using namespace scanpreftest;

// The application's part of the queue: one profile name of the store.
class ProfileQueue : public COutputQueue {
public:
    QString FindIccProfilePath(const QString& name) const override {
        return name == m_name ? m_path : QString();
    }
    QString m_name, m_path;
};

// One hot-folder send as the view made it, before the real send consumed the file.
struct SentJob {
    int copies = 0;
    int collateLines = 0;
    int pages = 0;
    QString owner;
    std::vector<fixtures::ReadPage> content; // the pages of the file, in file order
};

class ColourCopyFixture : public ScanPrefFixture {
protected:
    void SetUp() override {
        ScanPrefFixture::SetUp();
        testenv::ClearBoxes();
        praxssim::ResetDevice();
        QFile::remove(GetHotFolderTempMultipagePath());
        hot = NewHotFolder(QStringLiteral("hot"));
        host.m_hotFolders.assign(100, hotFolderServerList{});
        host.m_hotFolders[0] = HotFolderRow(hot, QStringLiteral("カラー1"));
        host.m_ownerNames = {QStringLiteral("営業部"), QStringLiteral("設計部")};
        SetOutputQueue(&queue);
        engine.m_settings.enableRawTransfer = 1;
        engine.m_settings.tiffCompressionGray = 0;
        SetFreeSpaceQueryForTest([](const QString&, quint64& bytes) {
            bytes = quint64(1) << 40;
            return true;
        });
        engine.m_hotFolderSend = [this](const hotFolderServerList& folder, ftpQueryList& job) {
            Record(job);
            return SendToHotFolder(folder, job, &queue);
        };
        NewColourCopyDocument();
    }
    void TearDown() override {
        if (engine.m_scanning.load())
            cms->OnStartStopScan();
        CScanPrefView::SetScanThreadSetup({});
        engine.m_hotFolderSend = {};
        engine.m_settings = ScanEngineSettings{};
        ScanPrefFixture::TearDown();
        SetOutputQueue(nullptr);
        praxssim::ResetDevice();
        QFile::remove(GetHotFolderTempMultipagePath());
    }

    // A hot folder with the printing server's media list.
    static QString NewHotFolder(const QString& hint) {
        const QString folder = testenv::NewFolder(hint);
        QDir().mkpath(folder + QStringLiteral("/CALDERA"));
        testenv::WriteFileBytes(folder + QStringLiteral("/CALDERA/medias.xml"),
                                "<?xml version=\"1.0\"?>\n<medias><media><name>Plain</name>"
                                "<mediatype>paper</mediatype></media></medias>\n");
        return folder;
    }
    static hotFolderServerList HotFolderRow(const QString& folder, const QString& alias) {
        hotFolderServerList row;
        row.Init();
        CopyToFixed(row.serverPath, folder);
        CopyToFixed(row.aliasname, alias);
        return row;
    }

    void NewColourCopyDocument() {
        NewDocument(true);
        ASSERT_NE(doc, nullptr);
        cms = static_cast<CScanCMSView*>(frame->GetViews().value(4));
        ASSERT_NE(cms, nullptr);
        doc->ShowSimpleColourCopyView();
        view = cms; // the fixture's control helpers act on the colour copy view
    }
    CScanParam& P() { return doc->m_scanParam; }
    // The names of the next scan, with saving into the test's save folder.
    void SetUpScan(const QStringList& names, bool save) {
        P().m_preview = 0;
        P().m_outputType = 0;
        P().m_resolution = 100;
        P().m_saveScans = save ? 1 : 0;
        std::memset(P().m_saveFolder, 0, sizeof P().m_saveFolder);
        CopyToFixed(P().m_saveFolder, saveFolder);
        P().m_nameCount = int(names.size());
        P().m_fileNames = names;
        P().m_multipageNames = names;
        P().m_currentIndex = 0;
        cms->InitNameFields();
        qobject_cast<QCheckBox*>(cms->Control(1095))->setChecked(save);
        cms->OnSaveScansCheck();
    }
    void SetCopies(int n) {
        Edit(1097)->setText(QString::number(n));
        cms->OnKillfocusCopies();
    }
    // Sort and reverse as the user ticks them (black-and-white only).
    void SetSwitches(bool collate, bool reverse) {
        Check(1099)->setChecked(collate);
        cms->OnCollateCheck();
        Check(1100)->setChecked(reverse);
        cms->OnReverseOrderCheck();
    }
    // Generated A4 sheets, each with its own number of text lines, so that every page differs
    // from the others.
    static void Feed(int sheets) {
        std::vector<praxssim::SheetDescription> feeder;
        for (int i = 0; i < sheets; ++i) {
            praxssim::SheetDescription s;
            s.name = "sheet" + std::to_string(i + 1);
            s.generate.textLines = 2 + 3 * i;
            feeder.push_back(s);
        }
        Feed(feeder);
    }
    // The session's opening fills the feeder again with these sheets.
    static void Feed(const std::vector<praxssim::SheetDescription>& sheets) {
        praxssim::SetRefillSheets(sheets, true);
        praxssim::SetFeeder(sheets);
    }
    // Starts a scan with the real engine and waits for its end (the names run out: 2119).
    bool ScanToTheEnd() {
        testenv::ExpectBoxes({IDOK});
        cms->OnStartStopScan();
        if (!engine.m_scanning.load())
            return false;
        bool busy = false;
        return WaitWithMessagePump(
                   [] {
                       CScanThread* t = CScanPrefView::CurrentScanThread();
                       return !t || t->FinishedEvent().IsSet();
                   },
                   busy, testenv::kWaitDeadlineMs, 20) == PumpWaitResult::Done;
    }
    // Column 3 of the result log's rows.
    QStringList ResultColumn() const {
        QStringList texts;
        auto* list = qobject_cast<QTreeWidget*>(cms->LogList());
        for (int i = 0; list && i < list->topLevelItemCount(); ++i)
            texts << list->topLevelItem(i)->text(3);
        return texts;
    }
    // The page files and tickets that reached a hot folder, by name.
    static QStringList Arrived(const QString& folder, const char* suffix) {
        return QDir(folder).entryList({QStringLiteral("*") + QLatin1String(suffix)}, QDir::Files, QDir::Name);
    }
    // The pages of a TIFF file.
    static std::vector<fixtures::ReadPage> Pages(const QString& path) {
        std::vector<fixtures::ReadPage> pages;
        for (int i = 0; i < fixtures::TiffPageCount(path); ++i) {
            fixtures::ReadPage page;
            if (fixtures::ReadTiffPage(path, i, page))
                pages.push_back(page);
        }
        return pages;
    }

    void Record(const ftpQueryList& job) {
        SentJob s;
        s.copies = job.copies;
        s.collateLines = job.collateLines;
        s.pages = job.page;
        s.owner = job.OwnerName();
        s.content = Pages(job.FileToSend());
        // The log is read only on the UI thread (the end-of-scan batch sends from there).
        const bool uiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        const QStringList results = uiThread ? ResultColumn() : QStringList();
        std::lock_guard<std::mutex> lock(sentLock);
        sent.push_back(s);
        resultsAtSend.push_back(results);
    }

    ProfileQueue queue;
    QString hot;
    CScanCMSView* cms = nullptr;
    std::mutex sentLock;
    std::vector<SentJob> sent;
    std::vector<QStringList> resultsAtSend; // the log's result column when each send was made
};

} // namespace colourcopytest
