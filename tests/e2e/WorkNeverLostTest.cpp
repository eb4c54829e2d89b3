// Work never lost: the running instance survives what later starts hand it while a box is up, an
// end from outside keeps the settings and the modified pages for the next start, pipes and devices
// are refused without waiting, every end of a scan leaves its document closable with the row the
// form shows, and Save keeps the stored bytes of a page nobody edited.
#include "AppCoreTestSupport.h"
#include "E2EFixture.h"
#include "app/AppCommands.h"
#include "app/ChildFrame.h"
#include "app/MainFrame.h"
#include "app/Velmora4App.h"
#include "app/WorkRecovery.h"
#include "csvcore/CConfirmOWDlg.h"
#include "formats/ImageFileOps.h"
#include "formats/PdfPageFormatHandler.h"
#include "formats/TIFFUty.h"
#include "imagedoc/CSwapPageDlg.h"
#include "imagedoc/ImageViewPages.h"
#include "imagedoc/RQ9TIFFDoc.h"
#include "imagedoc/ViewTIFF.h"
#include "ocr/OcrSettings.h"
#include "platform/DocTemplate.h"
#include "platform/Document.h"
#include "platform/MessageBox.h"
#include "platform/SettingsStore.h"
#include "platform/StringTable.h"
#include "platform/TextCodec.h"
#include "scanengine/CScanOcrQueue.h"
#include "scanengine/CScanPageSession.h"
#include "scanparam/ScanParam.h"
#include "scanparam/ScanPrefDoc.h"
#include "scanparam/ScanPrefFiles.h"
#include "scanviews/CPreviewDlg.h"
#include "scanviews/ScanPrefView.h"
#include "scanviews/ScanStartChecks.h"
#include "support/FixtureImages.h"
#include "support/SaneTestBackend.h"
#include "support/ScanPageNames.h"
#include "support/TestEnvironment.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <tiffio.h>
#include <unistd.h>

using namespace e2e;

namespace {

void Touch(const QString& path, const QByteArray& content = QByteArray()) {
    testenv::WriteFileBytes(path, content);
}

// A child shares the runtime folder (locks, socket) and temporary folder of its test's processes.
void UseSharedRuntime() {
    qputenv("XDG_RUNTIME_DIR", qgetenv("APPCORE_RUNTIME"));
    qputenv("TMPDIR", qgetenv("APPCORE_RUNTIME"));
    appcoretest::SetInstallPath(qEnvironmentVariable("APPCORE_INSTALL"));
}

// A child shares the settings and user data folder WNL_CONFIG with the other runs of its test,
// and the program's data folder (its work and log folders) WNL_DATA when that is given.
void UseSharedConfig() {
    const QString config = qEnvironmentVariable("WNL_CONFIG");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config);
    if (qEnvironmentVariableIsSet("WNL_DATA"))
        qputenv("XDG_DATA_HOME", qgetenv("WNL_DATA"));
}

QStringList OpenPaths(const CVelmora4App& app) {
    QStringList out;
    for (CDocTemplate* t : {app.m_pImageDocTemplate, app.m_pScanDocTemplate})
        for (CDocument* d : t->GetDocuments())
            if (!d->GetPathName().isEmpty())
                out.append(d->GetPathName());
    return out;
}

void CloseAll(CVelmora4App& app) {
    for (CDocTemplate* t : {app.m_pImageDocTemplate, app.m_pScanDocTemplate})
        for (CDocument* d : t->GetDocuments()) {
            d->SetModifiedFlag(false);
            if (auto* sd = qobject_cast<CScanPrefDoc*>(d))
                sd->m_scanParam.MarkSaved();
            d->OnCloseDocument();
        }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The raw (stored) strip bytes of every page of a TIFF file, with each page's compression.
struct StoredPage {
    uint16_t compression = 0;
    QByteArray bytes;
    bool operator==(const StoredPage&) const = default;
};
std::vector<StoredPage> StoredPages(const QString& path) {
    std::vector<StoredPage> pages;
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif)
        return pages;
    do {
        StoredPage page;
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &page.compression);
        for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
            const tmsize_t size = TIFFRawStripSize(tif, s);
            QByteArray strip(qsizetype(size), '\0');
            if (size > 0 && TIFFReadRawStrip(tif, s, strip.data(), size) == size)
                page.bytes += strip;
        }
        pages.push_back(page);
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return pages;
}

// ---------------------------------------------------------------- the child processes

// The running instance of a handover test. It shows its boxes as the program does (Qt message
// boxes with their own event loop) and reports each as it comes up (the file "shown" holds the
// count and the last text); a box is pressed (its default button, OK) once the parent's file
// "press" appears, which then goes. At the parent's "done" it reports its open documents and
// every box text, and ends.
TEST(HandoverCrashChild, RunningInstanceWithRealBoxes) {
    if (!qEnvironmentVariableIsSet(appcoretest::kChildVar) || !qEnvironmentVariableIsSet("WNL_CONTROL"))
        GTEST_SKIP() << "runs only as a child of WorkNeverLost.HandoverRecipes";
    UseSharedRuntime();
    SetMessageBoxResponder({}); // real boxes
    const QString control = qEnvironmentVariable("WNL_CONTROL");
    CVelmora4App app;
    AppStartOptions options;
    options.headless = true;
    ASSERT_EQ(app.InitInstance(options), AppStartEnd::Running);

    QStringList texts;
    QPointer<QMessageBox> seen;
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        if (box != seen) {
            seen = box;
            texts << box->text().replace(u'\n', u'|');
            testenv::WriteFileBytes(control + QStringLiteral("/shown"), QByteArray::number(texts.size()));
        }
        if (QFile::exists(control + QStringLiteral("/press"))) {
            QFile::remove(control + QStringLiteral("/press"));
            if (QAbstractButton* ok =
                    box->defaultButton() ? box->defaultButton() : box->button(QMessageBox::Ok))
                ok->click();
            else
                box->done(0);
        }
    });
    watch.start();
    Touch(control + QStringLiteral("/running"));
    QElapsedTimer t;
    t.start();
    while (!QFile::exists(control + QStringLiteral("/done")) && t.elapsed() < testenv::kWaitDeadlineMs)
        QTest::qWait(20);
    QTest::qWait(300); // let a handover still on its way arrive
    watch.stop();
    QStringList lines;
    for (const QString& p : OpenPaths(app))
        lines << QStringLiteral("open ") + p;
    for (const QString& text : texts)
        lines << QStringLiteral("box ") + text;
    ASSERT_TRUE(testenv::WriteFileBytes(control + QStringLiteral("/report"), lines.join(u'\n').toUtf8()));
    CloseAll(app);
    app.ExitInstance();
}

// A later start with the file APPCORE_ARG: it hands the name over and ends.
TEST(HandoverCrashChild, SecondStart) {
    if (!qEnvironmentVariableIsSet(appcoretest::kChildVar) || !qEnvironmentVariableIsSet("APPCORE_ARG"))
        GTEST_SKIP() << "runs only as a child of WorkNeverLost.HandoverRecipes";
    UseSharedRuntime();
    AppStartOptions options;
    options.headless = true;
    options.arguments = QStringList{qEnvironmentVariable("APPCORE_ARG")};
    CVelmora4App app;
    EXPECT_EQ(app.InitInstance(options), AppStartEnd::Failed); // handed over
    EXPECT_FALSE(app.m_runningInstance);
    app.ExitInstance();
}

// The first run of the signal test: opens WNL_SOURCE and deletes its first page, opens the
// settings document WNL_SETTINGS and changes its resolution to 300 dpi, changes a setting written
// at exit, says "ready" and runs the event loop until a signal ends it; then exits as the program
// does and says "ended".
TEST(SessionEndChild, EndedBySignal) {
    if (!qEnvironmentVariableIsSet(appcoretest::kChildVar) || !qEnvironmentVariableIsSet("WNL_SOURCE"))
        GTEST_SKIP() << "runs only as a child of WorkNeverLost.SignalKeepsTheSettingsAndTheModifiedPages";
    UseSharedConfig();
    appcoretest::SetInstallPath(appcoretest::MakeFakeInstall(0));
    const QString control = qEnvironmentVariable("WNL_CONTROL");
    testenv::AnswerAllBoxes(IDYES);
    CVelmora4App app;
    AppStartOptions options;
    options.headless = false; // a shown main window: the exit writes the window settings back
    ASSERT_EQ(app.InitInstance(options), AppStartEnd::Running);
    app.m_canEditImage = 1;
    auto* doc = qobject_cast<CRQ9TIFFDoc*>(AppOpenDocumentFile(app, qEnvironmentVariable("WNL_SOURCE")));
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(doc->m_pView->OnCommand(32808)); // delete the current (first) page
    ASSERT_EQ(doc->m_pageCount, 2);
    ASSERT_TRUE(doc->IsModified());
    auto* settings =
        qobject_cast<CScanPrefDoc*>(AppOpenDocumentFile(app, qEnvironmentVariable("WNL_SETTINGS")));
    ASSERT_NE(settings, nullptr);
    settings->m_scanParam.m_resolution = 300;
    settings->SetModifiedFlag(true);
    app.m_ENABLE_THUMBVIEW = 0;
    Touch(control + QStringLiteral("/ready"));
    const int code = QApplication::exec();
    app.ExitInstance();
    Touch(control + QStringLiteral("/ended"), QByteArray::number(code));
}

// A run ended by a signal while its scan waits for the answer to the first page in the preview
// dialog (the settings document WNL_SCAN scans with preview).
TEST(SessionEndChild, EndedBySignalDuringAScan) {
    if (!qEnvironmentVariableIsSet(appcoretest::kChildVar) || !qEnvironmentVariableIsSet("WNL_SCAN"))
        GTEST_SKIP() << "runs only as a child of WorkNeverLost.SignalDuringAScanEndsTheScanAndTheProgram";
    UseSharedConfig();
    appcoretest::SetInstallPath(appcoretest::MakeFakeInstall(0));
    const QString control = qEnvironmentVariable("WNL_CONTROL");
    testenv::AnswerAllBoxes(IDOK);
    CVelmora4App app;
    AppStartOptions options;
    options.headless = false;
    ASSERT_EQ(app.InitInstance(options), AppStartEnd::Running);
    auto* doc = qobject_cast<CScanPrefDoc*>(AppOpenChosenFile(app, qEnvironmentVariable("WNL_SCAN")));
    ASSERT_NE(doc, nullptr);
    auto* frame = qobject_cast<CChildFrame*>(doc->GetOwnFrame());
    ASSERT_NE(frame, nullptr);
    auto* view = static_cast<CScanPrefView*>(frame->m_pScanPrefView);
    auto* preview = qobject_cast<CPreviewDlg*>(doc->m_pPreviewDlg.data());
    ASSERT_TRUE(view && preview);
    auto* start = qobject_cast<QPushButton*>(view->Control(1042));
    ASSERT_TRUE(WaitFor([&] { return start->isEnabled(); }));
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return preview->isVisible() && preview->m_pageLoaded; }));
    Touch(control + QStringLiteral("/ready"));
    const int code = QApplication::exec();
    const bool scanning = app.m_scanning.load() != 0;
    app.ExitInstance();
    Touch(control + QStringLiteral("/ended"), QByteArray::number(code) + (scanning ? " scanning" : ""));
}

// Opens the settings document in its form view and answers the form's start button once it can
// be pressed (null when the form did not come up).
QPointer<QPushButton> OpenScanForm(CVelmora4App& app, const QString& path) {
    auto* doc = qobject_cast<CScanPrefDoc*>(AppOpenChosenFile(app, path));
    auto* frame = doc ? qobject_cast<CChildFrame*>(doc->GetOwnFrame()) : nullptr;
    auto* view = frame ? static_cast<CScanPrefView*>(frame->m_pScanPrefView) : nullptr;
    QPointer<QPushButton> start = view ? qobject_cast<QPushButton*>(view->Control(1042)) : nullptr;
    if (!start || !WaitFor([&] { return start->isEnabled(); }))
        return nullptr;
    return start;
}

// A run ended by a signal while the scan thread shows a box: the scan of the settings document
// WNL_BOX_SCAN (without preview) meets a page file that exists and asks whether to replace it, or
// uses the last name of its list, or does not find its scanner (the SANE device WNL_DEVICE). With
// WNL_BOX_STOP = n the form's stop is pressed once the last data of sheet n has been read, so that
// the box comes while the stop waits; with WNL_BOX_QUIT the exit command (Ctrl+Q) follows the stop
// before the box is up. The child reports the box as it comes up ("shown", with its text).
TEST(SessionEndChild, EndedBySignalDuringAScanThreadBox) {
    if (!qEnvironmentVariableIsSet(appcoretest::kChildVar) || !qEnvironmentVariableIsSet("WNL_BOX_SCAN"))
        GTEST_SKIP()
            << "runs only as a child of WorkNeverLost.SignalDuringAScanThreadBoxAnswersItSafelyAndEnds";
    UseSharedConfig();
    appcoretest::SetInstallPath(appcoretest::MakeFakeInstall(0));
    if (qEnvironmentVariableIsSet("WNL_DEVICE")) {
        sanetest::UseTestBackend();
        sanetest::DriveDevice(qEnvironmentVariable("WNL_DEVICE"));
    }
    const QString control = qEnvironmentVariable("WNL_CONTROL");
    const int stopAtSheet = qEnvironmentVariableIntValue("WNL_BOX_STOP");
    const bool quitAfterStop = qEnvironmentVariableIsSet("WNL_BOX_QUIT");
    SetMessageBoxResponder({}); // real boxes
    CVelmora4App app;
    AppStartOptions options;
    options.headless = false;
    ASSERT_EQ(app.InitInstance(options), AppStartEnd::Running);
    const QPointer<QPushButton> start = OpenScanForm(app, qEnvironmentVariable("WNL_BOX_SCAN"));
    ASSERT_FALSE(start.isNull());
    bool stopPressed = false;
    bool quitAsked = false;
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box && !QFile::exists(control + QStringLiteral("/shown"))) {
            Touch(control + QStringLiteral("/stopping"), QByteArray::number(app.m_scanStopping));
            Touch(control + QStringLiteral("/shown"), box->text().toUtf8());
        }
        // The presses come from the event loop, as a user's do: a stop waits inside its click.
        auto lastDataRead = [] {
            int sheets = 0;
            for (const praxssim::TraceEntry& e : TraceOf("zscRead"))
                sheets += e.result == ZSC_END ? 1 : 0;
            return sheets;
        };
        if (stopAtSheet > 0 && !stopPressed && app.m_scanning.load() && start->isEnabled() &&
            lastDataRead() >= stopAtSheet) {
            stopPressed = true;
            QTimer::singleShot(0, [start] {
                if (start)
                    QTest::mouseClick(start, Qt::LeftButton);
            });
        }
        if (quitAfterStop && !quitAsked && !box && app.m_scanStopping) {
            quitAsked = true;
            QTimer::singleShot(0, [&app] { app.m_pMainFrame->SendCommand(ID_APP_EXIT); });
        }
    });
    watch.start();
    QTimer::singleShot(0, [start] { QTest::mouseClick(start, Qt::LeftButton); });
    const int code = QApplication::exec();
    watch.stop();
    // The settings document's kept content (its start row moved on with the scan), and a
    // document changed after it was kept, whose change the exit would lose.
    QStringList kept;
    for (const CWorkRecovery::Entry& e : CWorkRecovery::Entries())
        kept << e.source;
    for (CDocument* d : app.m_pScanDocTemplate->GetDocuments())
        if (auto* settings = qobject_cast<CScanPrefDoc*>(d);
            settings && (settings->IsModified() || settings->m_scanParam.IsModified()))
            kept << QStringLiteral("modified after the end: ") + settings->GetPathName();
    Touch(control + QStringLiteral("/kept"), kept.join(u'\n').toUtf8());
    app.ExitInstance();
    Touch(control + QStringLiteral("/ended"), QByteArray::number(code));
}

// A run ended by a signal while the end of its scan waits for the pages' text: the settings
// document WNL_TEXT_SCAN scans into PDF with text recognition on (the real Tesseract, one worker)
// until its last name; recognition reads WNL_TEXT_READ pages and is held for the rest, so that the
// end of the scan waits behind its progress dialog. The child says "ready" once the dialog is up.
TEST(SessionEndChild, EndedBySignalWhileTheScanWaitsForText) {
    if (!qEnvironmentVariableIsSet(appcoretest::kChildVar) || !qEnvironmentVariableIsSet("WNL_TEXT_SCAN"))
        GTEST_SKIP() << "runs only as a child of WorkNeverLost.SignalWhileTheScanWaitsForTextKeepsEveryPage";
    UseSharedConfig();
    appcoretest::SetInstallPath(appcoretest::MakeFakeInstall(0));
    const QString control = qEnvironmentVariable("WNL_CONTROL");
    const int read = qEnvironmentVariableIntValue("WNL_TEXT_READ");
    SetMessageBoxResponder({}); // real boxes
    CVelmora4App app;
    AppStartOptions options;
    options.headless = false;
    ASSERT_EQ(app.InitInstance(options), AppStartEnd::Running);
    COcrSettings ocr;
    ocr.enabled = true;
    ocr.languages = QStringLiteral("eng");
    ocr.workers = 1;
    SetOcrSettings(ocr);
    std::atomic<int> passed{0};
    CScanOcrQueue::SetReadGateForTest([&](const std::function<bool()>& stopped) {
        if (passed.fetch_add(1) < read)
            return;
        while (!stopped())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    const QPointer<QPushButton> start = OpenScanForm(app, qEnvironmentVariable("WNL_TEXT_SCAN"));
    ASSERT_FALSE(start.isNull());
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (QFile::exists(control + QStringLiteral("/ready")))
            return;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("textQueueProgress") && w->isVisible()) {
                Touch(control + QStringLiteral("/ready"));
                return;
            }
    });
    watch.start();
    QTimer::singleShot(0, [start] { QTest::mouseClick(start, Qt::LeftButton); });
    const int code = QApplication::exec();
    watch.stop();
    app.ExitInstance();
    CScanOcrQueue::SetReadGateForTest({});
    Touch(control + QStringLiteral("/ended"), QByteArray::number(code));
}

// A run ended by a signal while the exit's save question is up: the image document WNL_EXIT_SOURCE
// has its first page deleted, the exit command (Ctrl+Q) asks whether to save it, and the child
// says "ready" once that box is up. After the end it lists the documents kept for the next start.
TEST(SessionEndChild, EndedBySignalDuringTheExitsSaveQuestion) {
    if (!qEnvironmentVariableIsSet(appcoretest::kChildVar) || !qEnvironmentVariableIsSet("WNL_EXIT_SOURCE"))
        GTEST_SKIP() << "runs only as a child of WorkNeverLost.SignalDuringTheExitsSaveQuestionKeepsTheWork";
    UseSharedConfig();
    appcoretest::SetInstallPath(appcoretest::MakeFakeInstall(0));
    const QString control = qEnvironmentVariable("WNL_CONTROL");
    testenv::AnswerAllBoxes(IDYES); // the page's deletion is confirmed
    CVelmora4App app;
    AppStartOptions options;
    options.headless = false;
    ASSERT_EQ(app.InitInstance(options), AppStartEnd::Running);
    app.m_canEditImage = 1;
    auto* doc = qobject_cast<CRQ9TIFFDoc*>(AppOpenDocumentFile(app, qEnvironmentVariable("WNL_EXIT_SOURCE")));
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(doc->m_pView->OnCommand(32808)); // delete the current (first) page
    ASSERT_TRUE(doc->IsModified());
    SetMessageBoxResponder({}); // real boxes from here on
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box && !QFile::exists(control + QStringLiteral("/ready")))
            Touch(control + QStringLiteral("/ready"), box->text().toUtf8());
    });
    watch.start();
    QTimer::singleShot(0, [&app] { app.m_pMainFrame->SendCommand(ID_APP_EXIT); });
    const int code = QApplication::exec();
    watch.stop();
    QStringList kept;
    for (const CWorkRecovery::Entry& e : CWorkRecovery::Entries())
        kept << QStringLiteral("%1 pages %2").arg(e.source).arg(e.pageCount);
    Touch(control + QStringLiteral("/kept"), kept.join(u'\n').toUtf8());
    app.ExitInstance();
    Touch(control + QStringLiteral("/ended"), QByteArray::number(code));
}

// The next start: answers the recovery question with WNL_ANSWER and reports what it found.
TEST(SessionEndChild, NextStart) {
    if (!qEnvironmentVariableIsSet(appcoretest::kChildVar) || !qEnvironmentVariableIsSet("WNL_ANSWER"))
        GTEST_SKIP() << "runs only as a child of WorkNeverLost.SignalKeepsTheSettingsAndTheModifiedPages";
    UseSharedConfig();
    appcoretest::SetInstallPath(appcoretest::MakeFakeInstall(0));
    const QString control = qEnvironmentVariable("WNL_CONTROL");
    testenv::AnswerAllBoxes(qEnvironmentVariableIntValue("WNL_ANSWER"));
    CVelmora4App app;
    AppStartOptions options;
    options.headless = true;
    ASSERT_EQ(app.InitInstance(options), AppStartEnd::Running);
    QStringList lines;
    for (int id : testenv::BoxIds())
        lines << QStringLiteral("box %1").arg(id);
    for (CDocument* d : app.m_pImageDocTemplate->GetDocuments()) {
        auto* doc = qobject_cast<CRQ9TIFFDoc*>(d);
        lines << QStringLiteral("doc %1 pages %2 work %3 modified %4")
                     .arg(doc->GetPathName())
                     .arg(doc->m_pageCount)
                     .arg(fixtures::TiffPageCount(doc->m_workFile))
                     .arg(doc->IsModified());
    }
    for (CDocument* d : app.m_pScanDocTemplate->GetDocuments())
        if (auto* doc = qobject_cast<CScanPrefDoc*>(d); doc && !doc->GetPathName().isEmpty())
            lines << QStringLiteral("settings %1 resolution %2 modified %3")
                         .arg(doc->GetPathName())
                         .arg(doc->m_scanParam.m_resolution)
                         .arg(doc->IsModified());
    lines << QStringLiteral("thumbnails %1").arg(app.m_ENABLE_THUMBVIEW);
    lines << QStringLiteral("placement %1")
                 .arg(CSettingsStore()
                          .GetBinary(QStringLiteral("Settings"), QStringLiteral("WindowPosition"))
                          .size());
    lines << QStringLiteral("kept %1").arg(CWorkRecovery::Entries().size());
    testenv::WriteFileBytes(control + QStringLiteral("/next"), lines.join(u'\n').toUtf8());
    CloseAll(app);
    app.ExitInstance();
}

// ---------------------------------------------------------------- the suite

class WorkNeverLost : public E2EApp, public ::testing::WithParamInterface<int> {
protected:
    // A settings document scanning black and white pages "page-1" ... "page-<names>" (TIFF, or
    // the output type given; "all" when multipage) into the folder, starting at the first row,
    // without other outputs.
    static QString WriteScanDocument(int names, bool preview, const QString& folder, int outputType = 0,
                                     bool multipage = false) {
        CScanParam p;
        p.SetDefaults(false);
        p.m_colorMode = 0;
        p.m_resolution = 200;
        p.m_scale = 100;
        p.m_outputType = outputType;
        p.m_multipage = multipage ? 1 : 0;
        p.m_preview = preview ? 1 : 0;
        NamePagesInto(p, names, folder);
        p.m_lprPrint = 0;
        p.m_pjSheetPrint = 0;
        return WriteVl3(p, testenv::NewFolder(QStringLiteral("docs")), QStringLiteral("plan.vl3"));
    }
    void TearDown() override {
        CScanPageSession::SetPageDataLimitForTest(0);
        E2EApp::TearDown();
    }
    // Runs the child test `filter` with a settings folder of its own, the control folder and the
    // variables; once the child has made the file `ready` in the control folder it gets SIGTERM
    // (`signalCount` times in a row), and must then end as the program's normal exit ends
    // (status 0, its "ended" file).
    static void EndChildWithSignalOnceReady(const QString& filter, const QString& control,
                                            const QList<std::pair<QString, QString>>& variables,
                                            const QString& ready, int signalCount = 1) {
        QProcessEnvironment env;
        env.insert(QStringLiteral("WNL_CONFIG"), testenv::NewFolder(QStringLiteral("config")));
        env.insert(QStringLiteral("WNL_CONTROL"), control);
        for (const auto& [name, value] : variables)
            env.insert(name, value);
        e2e::EndChildWithSignalOnceReady(filter, control, env, ready, signalCount);
    }
    QString saveFolder;
};

// ---- the handover recipes, against two real processes

struct HandoverRecipe {
    const char* name;
    const char* file;   // the name a later start hands over (in the test's folder)
    bool bad;           // the file exists with content that is no settings document
    const char* during; // a file a second later start hands over while the box is up
};
const HandoverRecipe kRecipes[] = {
    {"MissingFile", "missing.tif", false, nullptr},
    {"BadSettingsDocument", "bad.vl3", true, nullptr},
    {"NameWithABlank", "no such page.tif", false, nullptr},
    {"SecondHandoverWhileTheBoxIsUp", "missing.tif", false, "page one.tif"},
};
constexpr int kRounds = 20;

TEST_P(WorkNeverLost, HandoverRecipe) {
    const HandoverRecipe& r = kRecipes[GetParam()];
    const QString runtime = testenv::NewFolder(QStringLiteral("runtime"));
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString install = appcoretest::MakeFakeInstall(0);
    const QString control = testenv::NewFolder(QStringLiteral("control"));
    const QString files = testenv::NewFolder(QStringLiteral("files"));
    const QString named = files + u'/' + QString::fromUtf8(r.file);
    if (r.bad)
        Touch(named, QByteArray("this is no settings document\n").repeated(8));
    QString during;
    if (r.during) {
        during = files + u'/' + QString::fromUtf8(r.during);
        appcoretest::WriteImageFile(during);
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(appcoretest::kChildVar), QStringLiteral("1"));
    env.insert(QStringLiteral("APPCORE_RUNTIME"), runtime);
    env.insert(QStringLiteral("APPCORE_INSTALL"), install);
    env.insert(QStringLiteral("WNL_CONTROL"), control);
    // Freed memory is overwritten at once, so that an object used after it was deleted fails
    // there instead of going on with what the memory still held.
    env.insert(QStringLiteral("MALLOC_PERTURB_"), QStringLiteral("165"));
    QProcess first;
    first.setProcessEnvironment(env);
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=HandoverCrashChild.RunningInstanceWithRealBoxes")});
    ASSERT_TRUE(first.waitForStarted(testenv::kWaitDeadlineMs));
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(control + QStringLiteral("/running")); }));

    auto handOver = [&](const QString& file) {
        QProcessEnvironment second;
        second.insert(QStringLiteral("APPCORE_RUNTIME"), runtime);
        second.insert(QStringLiteral("APPCORE_INSTALL"), install);
        second.insert(QStringLiteral("APPCORE_ARG"), file);
        QString output;
        const int code =
            appcoretest::RunSelf(QStringLiteral("HandoverCrashChild.SecondStart"), second, &output);
        EXPECT_EQ(code, 0) << output.toStdString();
    };
    auto shown = [&] { return testenv::ReadFileBytes(control + QStringLiteral("/shown")).toInt(); };
    const QString press = control + QStringLiteral("/press");
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE(round);
        handOver(named);
        // The box about the file comes up in the running instance.
        ASSERT_TRUE(WaitFor([&] { return shown() == round || first.state() != QProcess::Running; }));
        ASSERT_EQ(first.state(), QProcess::Running);
        if (r.during)
            handOver(during); // answered at once; the file opens once the box is gone
        Touch(press);
        ASSERT_TRUE(WaitFor([&] { return !QFile::exists(press) || first.state() != QProcess::Running; }));
        ASSERT_EQ(first.state(), QProcess::Running) << "the running instance died in round " << round;
    }
    // The instance lives on: it still takes a handover, and then ends normally.
    Touch(control + QStringLiteral("/done"));
    ASSERT_TRUE(testenv::FinishProcess(first));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    const QStringList lines =
        QString::fromUtf8(testenv::ReadFileBytes(control + QStringLiteral("/report"))).split(u'\n');
    QStringList boxes = lines.filter(QRegularExpression(QStringLiteral("^box ")));
    ASSERT_EQ(boxes.size(), kRounds) << lines.join(u'\n').toStdString();
    for (const QString& box : boxes)
        EXPECT_TRUE(box.contains(QString::fromUtf8(r.file))) << box.toStdString();
    EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^open "))),
              r.during ? QStringList{QStringLiteral("open ") + during} : QStringList())
        << lines.join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Recipes, WorkNeverLost, ::testing::Range(0, int(std::size(kRecipes))),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(kRecipes[info.param].name);
                         });

// ---- the end from outside

TEST_F(WorkNeverLost, SignalKeepsTheSettingsAndTheModifiedPages) {
    const QString config = testenv::NewFolder(QStringLiteral("config"));
    const QString control = testenv::NewFolder(QStringLiteral("control"));
    const QString docs = testenv::NewFolder(QStringLiteral("docs"));
    const QString source = docs + QStringLiteral("/three pages.tif");
    std::vector<fixtures::Page> pages;
    for (int i = 0; i < 3; ++i)
        pages.push_back(fixtures::MakePage(fixtures::Kind::Grey, 64 + 8 * i, 48, 5, i));
    ASSERT_TRUE(fixtures::WriteTiff(source, pages));
    const QString settings = WriteScanDocument(2, false, testenv::NewFolder(QStringLiteral("save")));
    ASSERT_FALSE(settings.isEmpty());
    const QByteArray sourceBytes = testenv::ReadFileBytes(source);
    const QByteArray settingsBytes = testenv::ReadFileBytes(settings);

    // A run with modified documents, ended by SIGTERM.
    auto endBySignal = [&] {
        QFile::remove(control + QStringLiteral("/ready"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(appcoretest::kChildVar), QStringLiteral("1"));
        env.insert(QStringLiteral("WNL_CONFIG"), config);
        env.insert(QStringLiteral("WNL_CONTROL"), control);
        env.insert(QStringLiteral("WNL_SOURCE"), source);
        env.insert(QStringLiteral("WNL_SETTINGS"), settings);
        QProcess first;
        first.setProcessEnvironment(env);
        first.setProcessChannelMode(QProcess::ForwardedChannels);
        first.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=SessionEndChild.EndedBySignal")});
        ASSERT_TRUE(first.waitForStarted(testenv::kWaitDeadlineMs));
        ASSERT_TRUE(WaitFor([&] {
            return QFile::exists(control + QStringLiteral("/ready")) || first.state() != QProcess::Running;
        }));
        ASSERT_TRUE(QFile::exists(control + QStringLiteral("/ready")));
        ASSERT_EQ(::kill(pid_t(first.processId()), SIGTERM), 0);
        ASSERT_TRUE(testenv::FinishProcess(first));
        // Ended as a normal exit does, not by the signal.
        EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(first.exitCode(), 0);
        EXPECT_EQ(testenv::ReadFileBytes(control + QStringLiteral("/ended")), QByteArray("0"));
    };

    // The next starts offer the kept documents: キャンセル keeps them for later, はい restores them
    // (modified, their files untouched), いいえ after another such end discards them.
    struct Round {
        bool signalFirst;
        int answer;
        bool restored;
        int keptAfter;
    };
    const Round rounds[] = {{true, IDCANCEL, false, 2}, {false, IDYES, true, 0}, {true, IDNO, false, 0}};
    const QStringList restored = {QStringLiteral("doc %1 pages 2 work 2 modified 1").arg(source),
                                  QStringLiteral("settings %1 resolution 300 modified 1").arg(settings)};
    for (const Round& r : rounds) {
        SCOPED_TRACE(r.answer);
        if (r.signalFirst) {
            endBySignal();
            ASSERT_FALSE(HasFatalFailure());
        }
        QProcessEnvironment next;
        next.insert(QStringLiteral("WNL_CONFIG"), config);
        next.insert(QStringLiteral("WNL_CONTROL"), control);
        next.insert(QStringLiteral("WNL_ANSWER"), QString::number(r.answer));
        QString output;
        ASSERT_EQ(appcoretest::RunSelf(QStringLiteral("SessionEndChild.NextStart"), next, &output), 0)
            << output.toStdString();
        const QStringList lines =
            QString::fromUtf8(testenv::ReadFileBytes(control + QStringLiteral("/next"))).split(u'\n');
        const QString all = lines.join(u'\n');
        EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^box "))),
                  QStringList{QStringLiteral("box 6801")});
        EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^(doc|settings) "))),
                  r.restored ? restored : QStringList())
            << all.toStdString();
        // The settings the exit wrote back: the thumbnail switch and the window placement.
        EXPECT_TRUE(lines.contains(QStringLiteral("thumbnails 0"))) << all.toStdString();
        EXPECT_TRUE(lines.contains(QStringLiteral("placement %1").arg(sizeof(tagWindowPlacement))))
            << all.toStdString();
        EXPECT_TRUE(lines.contains(QStringLiteral("kept %1").arg(r.keptAfter))) << all.toStdString();
        EXPECT_EQ(testenv::ReadFileBytes(source), sourceBytes) << "the document's file was written";
        EXPECT_EQ(testenv::ReadFileBytes(settings), settingsBytes) << "the settings file was written";
    }
}

TEST_F(WorkNeverLost, SignalDuringAScanEndsTheScanAndTheProgram) {
    const QString control = testenv::NewFolder(QStringLiteral("control"));
    UseScenario(R"({ "sheets": [ { "widthMm": 210, "lengthMm": 297, "textLines": 8 },
                                 { "widthMm": 210, "lengthMm": 297, "textLines": 8 } ] })");
    EndChildWithSignalOnceReady(QStringLiteral("SessionEndChild.EndedBySignalDuringAScan"), control,
                                {{QStringLiteral("WNL_SCAN"),
                                  WriteScanDocument(3, true, testenv::NewFolder(QStringLiteral("save")))}},
                                QStringLiteral("ready"));
}

// A signal while a box of the scan thread is up answers it with its safe answer (a page file that
// exists is not replaced), the scan thread ends and the program ends with its normal exit; the
// pages saved before the box are whole in their files. Also when the box came while the form's
// stop waited for the scan, with the exit command given during that stop, and with a second
// signal on the heels of the first.
TEST_F(WorkNeverLost, SignalDuringAScanThreadBoxAnswersItSafelyAndEnds) {
    enum Box { Overwrite = 2120, SerialMaximum = 2119, NoScanner = 2215 };
    struct Case {
        const char* name;
        Box box;
        int sheets;
        int names;
        int stopAtSheet; // the form's stop once this sheet's data is read (0: none)
        bool quit;       // the exit command after the stop, before the box
        int signalCount;
        std::vector<int> saved; // pages saved before the box
    };
    const Case cases[] = {
        {"overwrite question", Overwrite, 2, 3, 0, false, 1, {1}},
        {"overwrite question, two signals", Overwrite, 2, 3, 0, false, 2, {1}},
        {"serial maximum", SerialMaximum, 3, 2, 0, false, 1, {1, 2}},
        {"scanner missing", NoScanner, 2, 3, 0, false, 1, {}},
        {"scanner missing, two signals", NoScanner, 2, 3, 0, false, 2, {}},
        {"stop, then the overwrite question", Overwrite, 2, 3, 2, false, 1, {1}},
        {"stop and exit, then the overwrite question", Overwrite, 2, 3, 2, true, 1, {1}},
        {"stop, then the serial maximum", SerialMaximum, 3, 2, 2, false, 1, {1, 2}},
        {"stop and exit, then the serial maximum, two signals", SerialMaximum, 3, 2, 2, true, 2, {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The sheet the stop comes in never reports its length: after its last data the session
        // asks for the length for a few seconds without looking at the stop, then saves the page
        // with the lines it received. A stop pressed then waits while the page is saved.
        QByteArrayList sheets;
        for (int i = 0; i < c.sheets; ++i)
            sheets
                << (i + 1 == c.stopAtSheet
                        ? R"({ "widthMm": 210, "lengthMm": 297, "textLines": 8, "faults": { "lengthNeverReported": true } })"
                        : R"({ "widthMm": 210, "lengthMm": 297, "textLines": 8 })");
        UseScenario(R"({ "sheets": [ )" + sheets.join(", ") + " ] }");
        const QString control = testenv::NewFolder(QStringLiteral("control"));
        const QString save = testenv::NewFolder(QStringLiteral("save"));
        // The user's own file where the second page goes.
        const QString existing = save + QStringLiteral("/page-2.tif");
        if (c.box == Overwrite)
            Touch(existing, "the user's own file");
        QList<std::pair<QString, QString>> variables = {
            {QStringLiteral("WNL_BOX_SCAN"), WriteScanDocument(c.names, false, save)}};
        if (c.box == NoScanner)
            variables.append({QStringLiteral("WNL_DEVICE"), QStringLiteral("test:7")});
        if (c.stopAtSheet > 0)
            variables.append({QStringLiteral("WNL_BOX_STOP"), QString::number(c.stopAtSheet)});
        if (c.quit)
            variables.append({QStringLiteral("WNL_BOX_QUIT"), QStringLiteral("1")});
        EndChildWithSignalOnceReady(QStringLiteral("SessionEndChild.EndedBySignalDuringAScanThreadBox"),
                                    control, variables, QStringLiteral("shown"), c.signalCount);
        if (HasFatalFailure())
            return;
        const QString shown = QString::fromUtf8(testenv::ReadFileBytes(control + QStringLiteral("/shown")));
        EXPECT_EQ(shown, LoadResString(c.box, c.box == Overwrite ? existing : QString()))
            << "another box came up";
        EXPECT_EQ(testenv::ReadFileBytes(control + QStringLiteral("/stopping")),
                  QByteArray(c.stopAtSheet > 0 ? "1" : "0"))
            << "the box came up before the stop or without it";
        QStringList expected;
        for (int page : c.saved) {
            const QString path = save + QStringLiteral("/page-%1.tif").arg(page);
            EXPECT_EQ(fixtures::TiffPageCount(path), 1) << path.toStdString();
            expected << QFileInfo(path).fileName();
        }
        if (c.box == Overwrite) {
            EXPECT_EQ(testenv::ReadFileBytes(existing), QByteArray("the user's own file"));
            expected << QFileInfo(existing).fileName();
        }
        expected.sort();
        EXPECT_EQ(FilesIn(save), expected);
        // The scan moved the document's start row on: that change is kept for the next start,
        // not lost to a save question answered at the end.
        EXPECT_EQ(testenv::ReadFileBytes(control + QStringLiteral("/kept")).toStdString(),
                  c.saved.empty() ? std::string() : variables[0].second.toStdString());
    }
}

// A signal while the end of a scan waits for the pages' text ends the program at once with its
// normal exit; the pages not yet in their PDF stay queued, and the next start puts every page in.
TEST_F(WorkNeverLost, SignalWhileTheScanWaitsForTextKeepsEveryPage) {
    constexpr int kSheets = 3;
    RegisterPdfPageFormats(); // the PDF files' pages are counted here
    QByteArrayList sheets;
    for (int i = 0; i < kSheets; ++i)
        sheets << R"({ "widthMm": 105, "lengthMm": 148, "textLines": 4 })";
    UseScenario(R"({ "sheets": [ )" + sheets.join(", ") + " ] }");
    for (const bool multipage : {false, true}) {
        for (const int read : {0, 1}) {
            SCOPED_TRACE(std::string(multipage ? "multipage" : "single-page") + ", pages read " +
                         std::to_string(read));
            const QString config = testenv::NewFolder(QStringLiteral("config"));
            const QString data = testenv::NewFolder(QStringLiteral("data"));
            const QString control = testenv::NewFolder(QStringLiteral("control"));
            const QString save = testenv::NewFolder(QStringLiteral("save"));
            const QList<std::pair<QString, QString>> variables = {
                {QStringLiteral("WNL_TEXT_SCAN"), WriteScanDocument(kSheets, false, save, 1, multipage)},
                {QStringLiteral("WNL_TEXT_READ"), QString::number(read)},
                {QStringLiteral("WNL_CONFIG"), config},
                {QStringLiteral("WNL_DATA"), data}};
            EndChildWithSignalOnceReady(
                QStringLiteral("SessionEndChild.EndedBySignalWhileTheScanWaitsForText"), control, variables,
                QStringLiteral("ready"));
            if (HasFatalFailure())
                return;
            auto pagesInPdfs = [&] {
                int pages = 0;
                for (const QFileInfo& f : QDir(save).entryInfoList({QStringLiteral("*.pdf")}, QDir::Files))
                    pages += std::max(GetImagePageCount(f.filePath()), 0);
                return pages;
            };
            EXPECT_LT(pagesInPdfs(), kSheets) << "no page was left waiting for its text";

            // The next start finishes the queued pages into their files.
            QProcessEnvironment next;
            next.insert(QStringLiteral("WNL_CONFIG"), config);
            next.insert(QStringLiteral("WNL_DATA"), data);
            next.insert(QStringLiteral("WNL_CONTROL"), control);
            next.insert(QStringLiteral("WNL_ANSWER"), QString::number(IDCANCEL));
            QString output;
            ASSERT_EQ(appcoretest::RunSelf(QStringLiteral("SessionEndChild.NextStart"), next, &output), 0)
                << output.toStdString();
            EXPECT_EQ(pagesInPdfs(), kSheets);
            QStringList expected;
            for (int i = 0; i < (multipage ? 1 : kSheets); ++i)
                expected << (multipage ? QStringLiteral("all.pdf")
                                       : QStringLiteral("page-%1.pdf").arg(i + 1));
            EXPECT_EQ(FilesIn(save).join(u' ').toStdString(), expected.join(u' ').toStdString());
            for (const QString& name : expected) {
                QString check;
                EXPECT_EQ(
                    RunTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), save + u'/' + name}, &check),
                    0)
                    << check.toStdString();
            }
        }
    }
}

// A signal while the exit's save question is up answers it with its cancel: the document is not
// closed unsaved, and the end keeps its work for the next start; its file stays as it was.
TEST_F(WorkNeverLost, SignalDuringTheExitsSaveQuestionKeepsTheWork) {
    const QString control = testenv::NewFolder(QStringLiteral("control"));
    const QString source = testenv::NewFolder(QStringLiteral("docs")) + QStringLiteral("/three pages.tif");
    std::vector<fixtures::Page> pages;
    for (int i = 0; i < 3; ++i)
        pages.push_back(fixtures::MakePage(fixtures::Kind::Grey, 64 + 8 * i, 48, 5, i));
    ASSERT_TRUE(fixtures::WriteTiff(source, pages));
    const QByteArray sourceBytes = testenv::ReadFileBytes(source);
    EndChildWithSignalOnceReady(QStringLiteral("SessionEndChild.EndedBySignalDuringTheExitsSaveQuestion"),
                                control, {{QStringLiteral("WNL_EXIT_SOURCE"), source}},
                                QStringLiteral("ready"));
    EXPECT_EQ(QString::fromUtf8(testenv::ReadFileBytes(control + QStringLiteral("/ready"))),
              LoadResString(61699, source));
    EXPECT_EQ(testenv::ReadFileBytes(control + QStringLiteral("/kept")).toStdString(),
              QStringLiteral("%1 pages 2").arg(source).toStdString());
    EXPECT_EQ(testenv::ReadFileBytes(source), sourceBytes);
}

// ---- pipes and devices

TEST_F(WorkNeverLost, PipesAndDevicesAreRefusedWithoutWaiting) {
    ASSERT_TRUE(Start());
    const QString folder = testenv::NewFolder(QStringLiteral("nodes"));
    struct Node {
        const char* name;
        bool fifo; // else a link to a device
    };
    const Node nodes[] = {{"p.tif", true}, {"p.vl3", true}, {"zero.tif", false}, {"zero.vl3", false}};
    for (const Node& n : nodes) {
        const QString path = folder + u'/' + QString::fromLatin1(n.name);
        if (n.fifo)
            ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else
            ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path));
    }
    enum Route { OpenCommand, RecentFile, Handover };
    const std::pair<Route, const char*> routes[] = {
        {OpenCommand, "open"}, {RecentFile, "recent file"}, {Handover, "handover"}};
    for (const auto& [route, routeName] : routes)
        for (const Node& n : nodes) {
            const QString path = folder + u'/' + QString::fromLatin1(n.name);
            SCOPED_TRACE(std::string(routeName) + " " + n.name);
            // Should the open wait in the pipe after all, a writer that comes and goes ends the
            // wait, and the test fails instead of hanging.
            std::atomic<bool> finished{false}, unblocked{false};
            std::thread watchdog([&] {
                testenv::WaitUntil([&] { return finished.load(); });
                if (finished.load() || !n.fifo)
                    return;
                unblocked = true;
                const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY);
                if (fd >= 0)
                    ::close(fd);
            });
            testenv::ClearBoxes();
            testenv::ExpectBoxes({IDOK});
            switch (route) {
            case OpenCommand:
                EXPECT_EQ(AppOpenChosenFile(app, path), nullptr);
                break;
            case RecentFile:
                app.OpenRecentFile(path);
                break;
            case Handover:
                app.OnHandoverArguments({QFile::encodeName(path)});
                break;
            }
            finished = true;
            watchdog.join();
            EXPECT_FALSE(unblocked.load()) << "the open waited in the pipe";
            EXPECT_EQ(testenv::BoxIds(), std::vector<int>{61697});
            ASSERT_EQ(testenv::Boxes().size(), 1u);
            EXPECT_TRUE(testenv::Boxes()[0].request.text.contains(path));
            EXPECT_TRUE(OpenPaths(app).isEmpty());
        }
}

// A named pipe or a device link as the target of a scanned page, or as the multipage file the
// pages go into, is named and left as it is; nothing waits in it, and the scan ends as the user
// stops it (a multipage scan does not start).
TEST_F(WorkNeverLost, PipesAndDevicesAreRefusedWithoutWaitingAsScanTargets) {
    ASSERT_TRUE(Start());
    struct Case {
        const char* name; // the target's name
        int outputType;
        bool multipage;
    } const cases[] = {{"page-1.tif", 0, false}, {"all.tif", 0, true}, {"all.pdf", 1, true}};
    for (const Case& c : cases)
        for (const bool fifo : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (fifo ? " pipe" : " device"));
            const QString folder = testenv::NewFolder(QStringLiteral("targets"));
            const QString node = folder + u'/' + QString::fromLatin1(c.name);
            if (fifo)
                ASSERT_EQ(::mkfifo(QFile::encodeName(node).constData(), 0600), 0);
            else
                ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), node));
            testenv::ClearBoxes();
            testenv::AnswerAllBoxes(IDOK);
            std::optional<testenv::PipeWatchdog> watchdog;
            if (fifo)
                watchdog.emplace(node, 50000);
            UseScenario(R"({ "sheets": [ { "widthMm": 210, "lengthMm": 297, "textLines": 8 } ] })");
            ASSERT_TRUE(OpenDocument(WriteScanDocument(1, false, folder, c.outputType, c.multipage)));
            auto* start = qobject_cast<QPushButton*>(view->Control(1042));
            ASSERT_TRUE(WaitFor([&] { return start->isEnabled(); }));
            QTest::mouseClick(start, Qt::LeftButton);
            auto named = [&] {
                for (const testenv::RecordedBox& box : testenv::Boxes())
                    if (box.request.stringId == 61697 && box.request.text.contains(node))
                        return true;
                return false;
            };
            // The target is refused at once; a single-page scan then waits for the next sheet
            // until the user stops.
            EXPECT_TRUE(WaitFor(named)) << "no box names the target";
            if (watchdog) {
                EXPECT_FALSE(watchdog->Finish()) << "the scan waited in the pipe";
            }
            app.m_scanning.store(0); // stopped as the stop button stops it
            EXPECT_TRUE(WaitScanThreadEnd());
            testenv::AnswerAllBoxes(0);
            const std::vector<int> ids = testenv::BoxIds();
            EXPECT_EQ(std::count(ids.begin(), ids.end(), 61697), 1) << "the target was named more than once";
            struct stat st {};
            ASSERT_EQ(::lstat(QFile::encodeName(node).constData(), &st), 0);
            EXPECT_TRUE(fifo ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode)) << "the target was replaced";
            doc->SetModifiedFlag(false);
            doc->m_scanParam.MarkSaved();
            doc->OnCloseDocument();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
}

// ---- the ends of a scan

TEST_F(WorkNeverLost, EveryEndOfAScanLeavesTheDocumentClosableWithTheShownRow) {
    ASSERT_TRUE(Start());
    const QByteArray sheet = R"({ "widthMm": 210, "lengthMm": 297, "textLines": 8 })";
    auto sheets = [&](int n, const QByteArray& first = QByteArray()) {
        QByteArrayList list;
        for (int i = 0; i < n; ++i)
            list << (i == 0 && !first.isEmpty() ? first : sheet);
        return QByteArray(R"({ "sheets": [ )") + list.join(", ") + " ] }";
    };
    enum class End { SerialMaximum, DataLimit, PreviewStop, FormStop };
    struct Case {
        const char* name;
        End end;
        QByteArray scenario;
        int names;
        bool preview;
        std::vector<int> boxes;
    };
    const Case cases[] = {
        {"serial maximum", End::SerialMaximum, sheets(3), 2, false, {2119}},
        {"data limit",
         End::DataLimit,
         sheets(2,
                R"({ "widthMm": 210, "lengthMm": 297, "textLines": 8, "faults": { "endlessData": true } })"),
         3,
         false,
         {2050}},
        {"preview stop", End::PreviewStop, sheets(3), 3, true, {}},
        {"form stop", End::FormStop, sheets(1), 3, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseScenario(c.scenario);
        CScanPageSession::SetPageDataLimitForTest(c.end == End::DataLimit ? 3 << 20 : 0);
        saveFolder = testenv::NewFolder(QStringLiteral("save"));
        const QString path = WriteScanDocument(c.names, c.preview, saveFolder);
        ASSERT_FALSE(path.isEmpty());
        ASSERT_TRUE(OpenDocument(path));
        auto* start = qobject_cast<QPushButton*>(view->Control(1042));
        auto* row = qobject_cast<QLineEdit*>(view->Control(1035));
        auto previewButton = [&](int id) { return qobject_cast<QAbstractButton*>(preview->Control(id)); };
        auto waitForPage = [&](const QString& name) {
            return WaitFor([&] {
                return preview->isVisible() && preview->windowTitle().endsWith(name) &&
                       preview->Answer().Code() == -1 && preview->m_pageLoaded;
            });
        };
        testenv::ClearBoxes();
        testenv::AnswerAllBoxes(IDOK);
        ASSERT_TRUE(WaitFor([&] { return start->isEnabled(); }));
        QTest::mouseClick(start, Qt::LeftButton);
        ASSERT_TRUE(app.m_scanning.load());
        if (c.preview) {
            ASSERT_TRUE(waitForPage(QStringLiteral("page-1")));
            QTest::mouseClick(previewButton(1193), Qt::LeftButton); // save
            if (c.end == End::PreviewStop) {
                ASSERT_TRUE(waitForPage(QStringLiteral("page-2")));
                QTest::mouseClick(previewButton(300), Qt::LeftButton); // 読み取り中止
            } else {
                ASSERT_TRUE(WaitFor([&] {
                    return QFileInfo::exists(saveFolder + QStringLiteral("/page-1.tif")) &&
                           start->isEnabled();
                }));
                QTest::mouseClick(start, Qt::LeftButton); // the form's stop
            }
        }
        ASSERT_TRUE(WaitScanThreadEnd());
        ASSERT_TRUE(WaitFor([&] { return !app.m_scanning.load() && start->isEnabled(); }));
        EXPECT_EQ(testenv::BoxIds(), c.boxes);
        // The session's end reaches the form from the event loop.
        EXPECT_TRUE(WaitFor([&] { return !view->RunsScan() && !view->IsStopping(); }));

        // Saved, the document holds the row the form shows: the next scan starts there.
        const int shown = row->text().toInt();
        ASSERT_TRUE(doc->OnFileSave());
        CScanParam stored;
        ASSERT_TRUE(stored.LoadFromBytes(testenv::ReadFileBytes(path).left(int(SCANPARAM_BLOCK_SIZE))));
        EXPECT_EQ(stored.m_currentIndex + 1, shown);
        EXPECT_EQ(ScanStartRow(row->text(), c.names), stored.m_currentIndex);
        // Nothing scanned is named by the stored row or a later one (at the serial maximum the
        // form stays on the last row).
        for (int i = stored.m_currentIndex; i < c.names && c.end != End::SerialMaximum; ++i)
            EXPECT_FALSE(QFileInfo::exists(saveFolder + QStringLiteral("/page-%1.tif").arg(i + 1))) << i + 1;

        // ファイル > 閉じる closes it.
        QPointer<CChildFrame> closing(frame);
        mainFrame->MdiArea()->setActiveSubWindow(frame);
        mainFrame->SendCommand(ID_FILE_CLOSE);
        EXPECT_TRUE(WaitFor([&] { return closing.isNull(); }));
        EXPECT_FALSE(app.m_pScanDocTemplate->GetDocuments().contains(doc));
        doc = nullptr;
        view = nullptr;
        frame = nullptr;
        preview = nullptr;
        testenv::AnswerAllBoxes(0);
    }
}

// ---- the questions whose はい replaces a file

TEST_F(WorkNeverLost, QuestionsWhoseYesReplacesAFileDefaultToNo) {
    ASSERT_TRUE(Start());
    const QString folder = testenv::NewFolder(QStringLiteral("existing"));
    const QString existing = folder + QStringLiteral("/page-1.tif");
    appcoretest::WriteImageFile(existing);
    const QByteArray bytes = testenv::ReadFileBytes(existing);
    struct Question {
        const char* name;
        std::function<void()> ask;
    };
    const Question questions[] = {
        {"the banding writer's target",
         [&] {
             tmsize_t scanline = 0;
             EXPECT_EQ(CTIFFUty::OpenTIFFBanding(existing, 64, CBandingPageParams{}, &scanline), 1);
         }},
        {"a scanned page's name",
         [&] {
             UseScenario(R"({ "sheets": [ { "widthMm": 210, "lengthMm": 297, "textLines": 8 } ] })");
             ASSERT_TRUE(OpenDocument(WriteScanDocument(1, false, folder)));
             auto* start = qobject_cast<QPushButton*>(view->Control(1042));
             ASSERT_TRUE(WaitFor([&] { return start->isEnabled(); }));
             QTest::mouseClick(start, Qt::LeftButton);
             ASSERT_TRUE(WaitScanThreadEnd());
             ASSERT_TRUE(WaitFor([&] { return !app.m_scanning.load(); }));
         }},
    };
    for (const Question& q : questions) {
        SCOPED_TRACE(q.name);
        testenv::ClearBoxes();
        testenv::AnswerAllBoxes(IDNO);
        q.ask();
        testenv::AnswerAllBoxes(0);
        bool asked = false;
        for (const testenv::RecordedBox& box : testenv::Boxes())
            if (box.request.stringId == 2120) {
                asked = true;
                EXPECT_EQ(box.request.flags & MB_TYPEMASK, unsigned(MB_YESNO));
                EXPECT_EQ(box.request.flags & MB_DEFMASK, unsigned(MB_DEFBUTTON2)) << "はい is the default";
            }
        EXPECT_TRUE(asked);
        EXPECT_EQ(testenv::ReadFileBytes(existing), bytes);
    }
    // The check-in's own overwrite question.
    CConfirmOWDlg dialog(QStringLiteral("page-1.tif"));
    auto* no = dialog.findChild<QPushButton*>(QStringLiteral("no"));
    auto* yes = dialog.findChild<QPushButton*>(QStringLiteral("yes"));
    ASSERT_TRUE(no && yes);
    EXPECT_TRUE(no->isDefault());
    EXPECT_FALSE(yes->isDefault());
}

// ---- Save after a page structure change

TEST_F(WorkNeverLost, SaveAfterDeleteOrMoveKeepsTheStoredBytesOfUneditedPages) {
    ASSERT_TRUE(Start());
    app.m_canEditImage = 1;
    struct Case {
        const char* name;
        fixtures::Kind kind;
        bool move;              // else delete the current (first) page
        std::vector<int> order; // the original pages in the saved file
    };
    const Case cases[] = {
        {"grey, delete", fixtures::Kind::Grey, false, {2, 3}},
        {"colour, delete", fixtures::Kind::Rgb, false, {2, 3}},
        {"grey, move", fixtures::Kind::Grey, true, {2, 3, 1}},
        {"colour, move", fixtures::Kind::Rgb, true, {2, 3, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = testenv::NewFolder(QStringLiteral("pages")) + QStringLiteral("/three.tif");
        std::vector<fixtures::Page> pages;
        for (int i = 0; i < 3; ++i)
            pages.push_back(fixtures::MakePage(c.kind, 96 + 16 * i, 80, 5 /* LZW */, i));
        ASSERT_TRUE(fixtures::WriteTiff(file, pages));
        const std::vector<StoredPage> before = StoredPages(file);
        ASSERT_EQ(before.size(), 3u);

        auto* doc = qobject_cast<CRQ9TIFFDoc*>(AppOpenDocumentFile(app, file));
        ASSERT_NE(doc, nullptr);
        ASSERT_EQ(doc->m_currentPage, 1);
        testenv::ClearBoxes();
        if (c.move) {
            doc->m_pView->Pages().m_runSwapDialog = [](CSwapPageDlg& dlg) {
                dlg.m_n = 3; // page 1 goes after page 3
                dlg.m_before = 0;
                return true;
            };
            ASSERT_TRUE(doc->m_pView->OnCommand(32809));
        } else {
            testenv::ExpectBoxes({IDYES});
            ASSERT_TRUE(doc->m_pView->OnCommand(32808));
            EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2008});
        }
        ASSERT_TRUE(doc->IsModified());
        doc->OnFileSave();
        EXPECT_FALSE(doc->IsModified());
        EXPECT_TRUE(testenv::Boxes().size() <= 1u);

        const std::vector<StoredPage> after = StoredPages(file);
        ASSERT_EQ(after.size(), c.order.size());
        for (size_t i = 0; i < c.order.size(); ++i) {
            const StoredPage& was = before[size_t(c.order[i] - 1)];
            EXPECT_EQ(after[i].compression, was.compression) << "page " << i + 1;
            EXPECT_TRUE(after[i].bytes == was.bytes) << "page " << i + 1 << " was encoded again";
        }
        doc->OnCloseDocument();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace
