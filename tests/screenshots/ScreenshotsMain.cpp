// Takes the pictures of the user's guide (docs/images/). The program starts as
// `velmora <settings document>` starts it, on the window platform the environment names
// (scripts/screenshots: offscreen, one screen of 1366 x 768), with the build's installation and
// the simulated scanner's own sheets. It scans them through the preview as a person would, then
// opens each window the guide shows and writes it as a PNG file.
//
// Usage: velmora_screenshots <folder>   (run it through scripts/screenshots, which gives it a
// home folder of its own)
#include "app/AppCommands.h"
#include "app/CFileDialogColumns.h"
#include "app/ChildFrame.h"
#include "app/CommandFaces.h"
#include "app/MainFrame.h"
#include "app/ProgramIdentity.h"
#include "app/QtTranslations.h"
#include "app/Velmora4App.h"
#include "platform/DocTemplate.h"
#include "platform/Document.h"
#include "platform/MessageBox.h"
#include "platform/SettingsStore.h"
#include "platform/TextCodec.h"
#include "platform/WidgetMessageBoxes.h"
#include "scanengine/CScanThread.h"
#include "scanparam/ScanParam.h"
#include "scanparam/ScanPrefDoc.h"
#include "scanparam/ScanPrefFiles.h"
#include "scanviews/CPreviewDlg.h"
#include "scanviews/ScanPrefView.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <functional>

namespace {

// The simulated scanner's feeder holds four sheets: the scan ends after that many names.
constexpr int kSheets = 4;

bool g_failed = false;

void Fail(const QString& what) {
    std::fprintf(stderr, "velmora_screenshots: %s\n", qUtf8Printable(what));
    g_failed = true;
}

// Pumps the event loop until done() holds; false after the deadline.
bool WaitFor(const std::function<bool()>& done, int deadlineMs = 120000) {
    QDeadlineTimer deadline(deadlineMs);
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        QTest::qWait(20);
    }
    return true;
}

// Lets the windows lay themselves out and paint.
void Settle() {
    for (int i = 0; i < 10; ++i) {
        QApplication::processEvents();
        QTest::qWait(30);
    }
}

bool Save(QWidget* window, const QString& folder, const char* name) {
    if (!window) {
        Fail(QStringLiteral("%1: no window to take").arg(QLatin1String(name)));
        return false;
    }
    const QString path = folder + u'/' + QLatin1String(name);
    if (!window->grab().save(path)) {
        Fail(QStringLiteral("%1 cannot be written").arg(path));
        return false;
    }
    std::printf("%s\n", qUtf8Printable(path));
    return true;
}

// Runs a menu command that opens a modal dialog, takes the dialog once it is shown and closes it
// with Cancel.
void ShootModal(CMainFrame& frame, int command, const QString& folder, const char* name) {
    QAction* action = frame.Command(command);
    if (!action || !action->isEnabled()) {
        Fail(QStringLiteral("command %1 is not available").arg(command));
        return;
    }
    QTimer poll;
    poll.setInterval(50);
    int looks = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) {
            if (++looks > 1200) { // a minute without the dialog
                poll.stop();
                Fail(QStringLiteral("command %1 showed no dialog").arg(command));
            }
            return;
        }
        poll.stop();
        Settle();
        Save(dialog, folder, name);
        dialog->reject();
    });
    poll.start();
    action->trigger();
    poll.stop();
}

// The boxes the run meets, and their answers: the end of the scan at the last name, and the
// wizard's question whether to stop it.
int Answer(const MessageBoxRequest& box) {
    switch (box.stringId) {
    case 2119:
        return IDOK;
    case 3000:
        return IDYES;
    default:
        Fail(QStringLiteral("unexpected message %1: %2").arg(box.stringId).arg(box.text));
        return MessageBoxClosedAnswer(box.flags);
    }
}

// The settings document the guide scans with: full colour at 150 dpi, one multipage TIFF file,
// each page confirmed in the preview.
QString WriteSettingsDocument(const QString& folder, const QString& saveFolder) {
    CScanParam p;
    p.SetDefaults(false);
    p.m_colorMode = 3;
    p.m_resolution = 150;
    p.m_scale = 100;
    p.m_outputType = 0;
    p.m_multipage = 1;
    p.m_preview = 1;
    p.m_nameCount = kSheets;
    p.m_fileNames.clear();
    p.m_multipageNames.clear();
    for (int i = 1; i <= kSheets; ++i) {
        p.m_fileNames << QStringLiteral("site-plan-%1").arg(i, 4, 10, QLatin1Char('0'));
        p.m_multipageNames << QStringLiteral("site-plans");
    }
    p.m_currentIndex = 0;
    std::memset(p.m_saveFolder, 0, sizeof p.m_saveFolder);
    CopyToFixed(p.m_saveFolder, saveFolder + u'/');
    p.m_saveToSubfolder = 0;
    QByteArray image;
    if (!BuildPrefFileImage(p, image))
        return QString();
    const QString path = folder + QStringLiteral("/site-plans.vl3");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(image) != image.size())
        return QString();
    return path;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: velmora_screenshots <folder>\n");
        return 2;
    }
    // The simulated scanner with its own sheets, whatever the settings or the environment say.
    qputenv("PRAXSDRV_DEVICE", "sim");
    qunsetenv("PRAXSDRV_SCENARIO");

    ReadJapaneseDateLocale();
    QApplication qapp(argc, argv);
    SetProgramIdentity();
    InstallWidgetMessageBoxes();
    InstallQtTranslations(qapp);
    CFileDialogColumns::Install(qapp);
    InstallIconTheme();
    SetMessageBoxResponder(Answer);

    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(out);
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString scans = documents + QStringLiteral("/scans");
    QDir().mkpath(scans);
    // The build's installation folder holds the tools and libraries the program loads.
    CSettingsStore(CSettingsStore::Machine)
        .PutString(QString(), QStringLiteral("installpath"), QStringLiteral(VELMORA_SHOTS_INSTALL_DIR));
    const QString settings = WriteSettingsDocument(documents, scans);
    if (settings.isEmpty()) {
        Fail(QStringLiteral("the settings document cannot be written"));
        return 1;
    }

    CVelmora4App app;
    SetMessageBoxCaption(app.m_pszAppName);
    AppStartOptions options;
    options.arguments = {settings};
    options.startupLockWaitMs = 5000;
    if (app.InitInstance(options) != AppStartEnd::Running || !app.m_pMainFrame) {
        Fail(QStringLiteral("the program did not start"));
        return 1;
    }
    CMainFrame& frame = *app.m_pMainFrame;
    frame.show();

    CScanPrefDoc* doc = nullptr;
    for (CDocument* d : app.m_pScanDocTemplate->GetDocuments())
        if (auto* sd = qobject_cast<CScanPrefDoc*>(d))
            doc = sd;
    auto* child = doc ? qobject_cast<CChildFrame*>(doc->GetOwnFrame()) : nullptr;
    auto* view = child ? static_cast<CScanPrefView*>(child->m_pScanPrefView) : nullptr;
    auto* preview = doc ? qobject_cast<CPreviewDlg*>(doc->m_pPreviewDlg.data()) : nullptr;
    auto* start = view ? qobject_cast<QPushButton*>(view->Control(1042)) : nullptr;
    if (!start || !preview || !WaitFor([&] { return view->InitialUpdateDone() && start->isEnabled(); })) {
        Fail(QStringLiteral("the settings document did not open"));
        app.ExitInstance();
        return 1;
    }
    Settle();
    Save(child, out, "scan-form.png");

    // The scan: each sheet is shown in the preview and saved.
    QTest::mouseClick(start, Qt::LeftButton);
    const auto logRows = [&] { return view->LogList()->model()->rowCount(); };
    for (int page = 1; page <= kSheets && !g_failed; ++page) {
        if (!WaitFor([&] {
                return preview->isVisible() && preview->Answer().Code() == -1 && preview->m_pageLoaded &&
                       logRows() == page - 1;
            })) {
            Fail(QStringLiteral("page %1 was not shown (preview %2 \"%3\", page loaded %4, answer %5, "
                                "log rows %6)")
                     .arg(page)
                     .arg(preview->isVisible() ? QStringLiteral("shown") : QStringLiteral("hidden"))
                     .arg(preview->windowTitle())
                     .arg(preview->m_pageLoaded)
                     .arg(preview->Answer().Code())
                     .arg(logRows()));
            break;
        }
        if (page == 1) {
            Settle();
            Save(preview, out, "preview.png");
        }
        QTest::mouseClick(qobject_cast<QAbstractButton*>(preview->Control(1193)), Qt::LeftButton);
        if (!WaitFor([&] { return logRows() >= page; }))
            Fail(QStringLiteral("page %1 was not saved").arg(page));
    }
    const auto scanEnded = [&] {
        CScanThread* t = CScanPrefView::CurrentScanThread();
        return !app.m_scanning.load() && (!t || t->FinishedEvent().IsSet()) && start->isEnabled();
    };
    if (!WaitFor(scanEnded)) {
        Fail(QStringLiteral("the scan did not end"));
        view->OnStartStopScan();
        WaitFor(scanEnded, 30000);
    }
    Settle();
    Save(&frame, out, "main-window.png");

    // The pages of the scan in an image document.
    if (!AppOpenDocumentFile(app, scans + QStringLiteral("/site-plans.tif")))
        Fail(QStringLiteral("the scanned file did not open"));
    Settle();
    Save(&frame, out, "image-document.png");

    ShootModal(frame, ID_ENV_SETTINGS, out, "environment-settings.png");

    // A simple colour copy document.
    if (!AppFileNew(app, true))
        Fail(QStringLiteral("no colour copy document"));
    Settle();
    Save(&frame, out, "colour-copy.png");

    ShootModal(frame, ID_CSV_WIZARD, out, "csv-wizard.png");

    // The end, without questions: nothing is to be kept.
    for (CDocTemplate* t : {app.m_pScanDocTemplate, app.m_pImageDocTemplate})
        for (CDocument* d : t->GetDocuments()) {
            d->SetModifiedFlag(false);
            d->OnCloseDocument();
        }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    app.ExitInstance();
    return g_failed ? 1 : 0;
}
