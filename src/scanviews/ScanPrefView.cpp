/*
 * Shows the parameter block of a scan document in a form, stores the user's changes in it, and
 * starts, follows and stops scan sessions that run on a thread of their own. OnInitialUpdate
 * builds the form in a fixed order, after which change announcements and timers refresh it through
 * OnTimer. The start button leads through CheckStart to StartScan, or to StopScan while a scan is
 * flagged. A session ends either in StopScan or in OnSessionEnded, and m_scanOwner, m_stopping and
 * m_sessionSerial keep the second from repeating the work of the first. The thread slot is shared
 * by the views of this class, so the next start has to wait until the session before it has ended.
 */
#include "scanviews/ScanPrefView.h"

#include "base/AppPaths.h"
#include "base/CHeldFile.h"
#include "base/DiskUtils.h"
#include "base/FileUtils.h"
#include "base/JobLog.h"
#include "base/RegisteredMessages.h"
#include "controls/CDropEdit.h"
#include "controls/CKeptBackground.h"
#include "controls/CMyListCtrl.h"
#include "controls/CMyProgressCtrl.h"
#include "controls/CSteadyLabelSlot.h"
#include "docparts/TextQueueProgress.h"
#include "formats/TextStamp.h"
#include "outputcore/OutputQueue.h"
#include "platform/MessageBox.h"
#include "platform/MessagePumpWait.h"
#include "platform/StringTable.h"
#include "platform/TextCodec.h"
#include "platform/UiRefresh.h"
#include "platform/WaitCursor.h"
#include "scanengine/CScanThread.h"
#include "scanengine/PreviewHost.h"
#include "scanengine/ScanEngineHost.h"
#include "scanparam/PageLogList.h"
#include "scanparam/PageSetup1.h"
#include "scanparam/PageSetup2.h"
#include "scanparam/PageSetup3.h"
#include "scanparam/ScanPageHost.h"
#include "scanparam/ScanPageSettings.h"
#include "scanparam/ScanParamHost.h"
#include "scanparam/ScanPrefDoc.h"
#include "scanviews/CPreviewDlg.h"
#include "scanviews/DistributionBySize.h"
#include "scanviews/EditCommands.h"
#include "scanviews/LogEntryCommands.h"
#include "scanviews/NameListShortcuts.h"
#include "scanviews/PrintSheetLink.h"
#include "scanviews/RotationBySizeControls.h"
#include "scanviews/ScanNamingHandlers.h"
#include "scanviews/ScanPrefRules.h"
#include "scanviews/ScanResultLog.h"
#include "scanviews/ScanStartChecks.h"
#include "scanviews/ScanViewsHost.h"
#include "ui_ScanPrefView.h"

#include <QEventLoop>
#include <QMainWindow>
#include <QMdiSubWindow>
#include <QProgressBar>
#include <QStatusBar>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QStorageInfo>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <sys/file.h>

namespace {

// The log menu's commands.
constexpr int kCmdLogLprPrint = CLogEntryCommands::kCmdLprPrint;
constexpr int kCmdOpenLogEntry = CLogEntryCommands::kCmdOpen;
constexpr int kCmdLogExternalViewer = CLogEntryCommands::kCmdExternalViewer;
constexpr int kCmdLogToMultipage = CLogEntryCommands::kCmdToMultipage;

// Takes the place of the file dialog in which OpenLogEntry asks for an external viewer; while it
// is empty the dialog is used.
CScanPrefView::ViewerChooser g_viewerChooser;

constexpr int kMsgCannotStart = 106;
constexpr int kMsgPjSheetWithMultipage = 238;
constexpr int kMsgPathTooLong = 1021;
constexpr int kMsgJpegWithCopy = 2062;
constexpr int kMsgPreviewOff = 2513;
constexpr int kMsgFolderTitle = 2514;
constexpr int kMsgNotReady = 2516;
constexpr int kStrReady = 600;
constexpr int kStrColumnNumber = 509;
constexpr int kStrColumnFile = 510;
constexpr int kStrColumnMultipage = 511;
constexpr int kNameColumnWidth = 275;
constexpr int kNumberColumnWidth = 55;
constexpr int kDespeckleSizes = 30;
constexpr int kColorModeComboId = 1011; // the colour-mode box of the colour-mode page

// These hooks are shared by the views of the process. While one is empty, the view uses its own
// preview dialog, CSV loader, folder dialog or desktop service instead.
CScanPrefView::PreviewDialogMaker g_previewMaker;
CScanPrefView::NameListCsvLoader g_csvLoader;
CScanPrefView::FolderChooser g_folderChooser;
std::function<void(const QString&)> g_folderOpener;

// Tells whether a scan is wanted, not whether its thread still runs: StopScan clears the flag
// first and then waits for the thread to end.
bool Scanning() {
    return ScanEngineHost().Scanning().load() != 0;
}

// Also true between the clearing of the scan flag and the end of the thread, a span that
// Scanning() alone would report as idle.
bool ScanRuns() {
    return Scanning() || ScanViewsHost().ScanThreadRunning();
}

// The folder-choice dialog: OK is offered only for a folder that can be written to.
QString ChooseFolderWithProbe(CScanPrefView* view, const QString& startFolder) {
    QFileDialog dialog(view, LoadResString(kMsgFolderTitle), startFolder);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    // The probe below looks for the button box among the dialog's child widgets. A native dialog
    // has none to find, so its OK button could not be switched.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    auto probe = [&dialog](const QString& path) {
        auto* buttons = dialog.findChild<QDialogButtonBox*>();
        QPushButton* ok = buttons ? buttons->button(QDialogButtonBox::Open) : nullptr;
        if (!ok)
            return;
        QApplication::setOverrideCursor(Qt::WaitCursor);
        const bool writable = !path.isEmpty() && QFileInfo(path).isDir() && IsFolderWritable(path);
        QApplication::restoreOverrideCursor();
        ok->setEnabled(writable);
    };
    QObject::connect(&dialog, &QFileDialog::currentChanged, &dialog, probe);
    QObject::connect(&dialog, &QFileDialog::directoryEntered, &dialog, probe);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? QString() : files.first();
}

// Shows a stored value without sending the box's signals, so the display is not mistaken for a
// change. A null widget, or one that is not a check box, is left alone.
void SetChecked(QWidget* w, int value) {
    if (auto* box = qobject_cast<QCheckBox*>(w)) {
        const QSignalBlocker block(box);
        box->setChecked(value != 0);
    }
}

// Selects an entry with the combo's signals blocked. Unlike SetChecked it does not test for null,
// so the combo must exist.
void SetComboIndex(QComboBox* combo, int index) {
    const QSignalBlocker block(combo);
    combo->setCurrentIndex(index);
}

} // namespace

void CScanPrefView::SetPreviewDialogMaker(PreviewDialogMaker maker) {
    g_previewMaker = std::move(maker);
}

void CScanPrefView::SetNameListCsvLoader(NameListCsvLoader loader) {
    g_csvLoader = std::move(loader);
}

void CScanPrefView::SetFolderChooser(FolderChooser chooser) {
    g_folderChooser = std::move(chooser);
}

void CScanPrefView::SetFolderOpener(std::function<void(const QString&)> opener) {
    g_folderOpener = std::move(opener);
}

namespace {

// Finds a control by its object name, "IDC_" and the number. The result is null when the form has
// no such child or when it is of another class, and that is how a form without an optional control
// is recognised.
template <class T> T* FindControl(QWidget* form, int id) {
    return form->findChild<T*>(QStringLiteral("IDC_%1").arg(id));
}

} // namespace

// Delegates with the set-up of the standard form. The other constructor accepts a different form,
// as long as its controls carry the same "IDC_" names.
CScanPrefView::CScanPrefView(CDocument* document, QWidget* parent)
    : CScanPrefView(document, parent, [](QWidget* form) {
          form->setObjectName(QStringLiteral("CScanPrefView"));
          Ui::ScanPrefForm ui;
          ui.setupUi(form);
      }) {}

// The set-up function has to run first, because the controls are then looked up by name among the
// children it made. Only after the pointers are filled can ConnectHandlers connect them and the
// naming handlers and list shortcuts receive them.
CScanPrefView::CScanPrefView(CDocument* document, QWidget* parent,
                             const std::function<void(QWidget*)>& setUpForm)
    : CView(document, parent), m_ui(new FormControls), m_timer100(new QTimer(this)),
      m_timer1000(new QTimer(this)), m_timer1500(new QTimer(this)) {
    setUpForm(this);
    FormControls& c = *m_ui;
    c.IDC_1001 = FindControl<CMyProgressCtrl>(this, 1001);
    c.IDC_1022 = FindControl<QPushButton>(this, 1022);
    c.IDC_1023 = FindControl<QPushButton>(this, 1023);
    c.IDC_1032 = FindControl<QPushButton>(this, 1032);
    c.IDC_1033 = FindControl<QPushButton>(this, 1033);
    c.IDC_1040 = FindControl<QPushButton>(this, 1040);
    c.IDC_1042 = FindControl<QPushButton>(this, 1042);
    c.IDC_1051 = FindControl<QPushButton>(this, 1051);
    c.IDC_1024 = FindControl<QLineEdit>(this, 1024);
    c.IDC_1035 = FindControl<QLineEdit>(this, 1035);
    c.IDC_1036 = FindControl<QLineEdit>(this, 1036);
    c.IDC_1038 = FindControl<QLineEdit>(this, 1038);
    c.IDC_1025 = FindControl<QComboBox>(this, 1025);
    c.IDC_1031 = FindControl<QComboBox>(this, 1031);
    c.IDC_1034 = FindControl<QComboBox>(this, 1034);
    c.IDC_1126 = FindControl<QComboBox>(this, 1126);
    c.IDC_1027 = FindControl<QCheckBox>(this, 1027);
    c.IDC_1028 = FindControl<QCheckBox>(this, 1028);
    c.IDC_1029 = FindControl<QCheckBox>(this, 1029);
    c.IDC_1030 = FindControl<QCheckBox>(this, 1030);
    c.IDC_1039 = FindControl<QCheckBox>(this, 1039);
    c.IDC_1045 = FindControl<QCheckBox>(this, 1045);
    c.IDC_1050 = FindControl<QCheckBox>(this, 1050);
    c.IDC_1037 = FindControl<CMyListCtrl>(this, 1037);
    c.IDC_1041 = FindControl<QWidget>(this, 1041);
    c.IDC_1049 = FindControl<QWidget>(this, 1049);
    c.IDC_1043 = FindControl<QLabel>(this, 1043);
    c.statusSlot = CSteadyLabelSlot::Wrap(c.IDC_1043);
    // The free space, the start row and the save file name change with every page of a scan:
    // their repaints leave the group boxes and panes below them alone.
    for (QLineEdit* edit : {c.IDC_1024, c.IDC_1035, c.IDC_1038})
        CKeptBackground::Keep(edit);
    c.IDC_1048 = FindControl<CDropEdit>(this, 1048);
    m_nameList = m_ui->IDC_1037;
    m_saveFolderEdit = m_ui->IDC_1048;
    m_progress = m_ui->IDC_1001;
    m_copyMode = m_ui->IDC_1025;
    m_outputType = m_ui->IDC_1126;
    m_despeckleSize = m_ui->IDC_1031;
    m_rotation = m_ui->IDC_1034;
    // The dropping edit takes dropped folders from the start.
    m_saveFolderEdit->SetDropsAccepted(true);
    m_progress->setRange(0, 0);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    // Go by the intervals set here and not by the member names: m_timer100 fires every 500 ms,
    // m_timer1000 every second and m_timer1500 every 100 ms.
    m_timer100->setInterval(500);
    m_timer1000->setInterval(1000);
    m_timer1500->setInterval(100);
    // Each tick asks again whether a scan still runs or stops, so that the timers can come to rest
    // after the session without anyone stopping them by hand.
    connect(m_timer100, &QTimer::timeout, this, [this] {
        OnTimer(kTimerPrintSwitches);
        FollowScanActivity();
    });
    connect(m_timer1000, &QTimer::timeout, this, [this] {
        OnTimer(kTimerFreeSpace);
        FollowScanActivity();
    });
    connect(m_timer1500, &QTimer::timeout, this, [this] { OnTimer(kTimerColourCopy); });
    ConnectHandlers();
    ScanNamingControls naming;
    naming.startRow = m_ui->IDC_1035;
    naming.serialMax = m_ui->IDC_1036;
    naming.list = m_nameList;
    naming.saveName = m_ui->IDC_1038;
    naming.multipage = m_ui->IDC_1039;
    naming.fromCsv = m_ui->IDC_1040;
    naming.pjSheetPrint = m_ui->IDC_1050;
    m_naming = new CScanNamingHandlers(this, naming, [this] { ApplyMultipageListMode(); });
    m_nameShortcuts = std::make_unique<CNameListShortcuts>(
        this, naming, m_naming, [this] { return Params(); }, [this] { ClearNameSelection(); });
    connect(m_nameList, &QTreeWidget::itemDoubleClicked, this,
            [this] { m_nameShortcuts->OnNameListDblClk(); });
    connect(m_nameList, &QTreeWidget::itemClicked, this, [this] { m_nameShortcuts->OnNameListClick(); });
    connect(m_nameList, &QTreeWidget::itemSelectionChanged, this,
            [this] { m_nameShortcuts->OnNameListItemChanged(); });
}

CScanPrefView::~CScanPrefView() {
    SetBusyCursor(false); // a session let go of mid-append leaves no wait cursor behind
    CloseScanLog();
    // The setting pages use the page host until they are gone.
    delete m_tabs;
    delete m_pageHost;
    // This frees the table of control pointers. The widgets it points to are children of the form
    // and go with it.
    delete m_ui;
}

// Connects the controls to their handlers. Qt sends clicked and activated for user input but not
// for setChecked or setCurrentIndex, so filling the form from the settings runs none of those
// handlers. Code that wants a handler's effect has to call it, as OnInitialUpdate does with
// OnCopyModeChange.
void CScanPrefView::ConnectHandlers() {
    connect(m_ui->IDC_1042, &QPushButton::clicked, this, [this] { OnStartStopScan(); });
    connect(m_ui->IDC_1045, &QCheckBox::clicked, this, &CScanPrefView::OnPreviewCheck);
    connect(m_ui->IDC_1022, &QPushButton::clicked, this, &CScanPrefView::OnBrowseFolder);
    connect(m_ui->IDC_1023, &QPushButton::clicked, this, &CScanPrefView::OnOpenFolder);
    connect(m_ui->IDC_1027, &QCheckBox::clicked, this, &CScanPrefView::OnSubfolderCheck);
    connect(m_outputType, &QComboBox::activated, this, &CScanPrefView::OnOutputTypeChange);
    connect(m_ui->IDC_1028, &QCheckBox::clicked, this, &CScanPrefView::OnAutoDeskewCheck);
    connect(m_ui->IDC_1029, &QCheckBox::clicked, this, &CScanPrefView::OnDespeckleCheck);
    connect(m_despeckleSize, &QComboBox::activated, this, &CScanPrefView::OnDespeckleSizeChange);
    // The reading mode, LPR print and print-sheet controls (the colour copy form has none).
    if (m_copyMode)
        connect(m_copyMode, &QComboBox::activated, this, &CScanPrefView::OnCopyModeChange);
    if (m_ui->IDC_1030) {
        connect(m_ui->IDC_1030, &QCheckBox::clicked, this, &CScanPrefView::OnLprPrintCheck);
        connect(m_ui->IDC_1032, &QPushButton::clicked, this, &CScanPrefView::OnLprSettings);
    }
    if (m_ui->IDC_1050) {
        connect(m_ui->IDC_1050, &QCheckBox::clicked, this, &CScanPrefView::OnPjSheetPrintCheck);
        connect(m_ui->IDC_1051, &QPushButton::clicked, this, &CScanPrefView::OnPjSheetSettings);
    }
    // The rotation list and button 1033; the preview dialog's list follows them.
    const auto previewRotation = [this]() -> QComboBox* {
        // The dialog is looked up at each use, because it can be closed or replaced between two
        // clicks. The result is null when there is no dialog of this class.
        auto* preview = qobject_cast<CPreviewDlg*>(Document()->m_pPreviewDlg.data());
        return preview ? preview->Ctl<QComboBox>(1034) : nullptr;
    };
    connect(m_rotation, &QComboBox::activated, this, [this, previewRotation] {
        RotationBySizeControls::OnSelchangeRotation(Params(), m_rotation, previewRotation(), this);
    });
    connect(m_ui->IDC_1033, &QPushButton::clicked, this, [this, previewRotation] {
        RotationBySizeControls::OnRotationBySize(Params(), m_rotation, previewRotation(), this);
    });
    connect(m_saveFolderEdit, &CDropEdit::folderDropped, this, [this](const QString& path) {
        // When the dropped folder is refused, the edit goes back to the stored path, so that the
        // form and the settings name the same folder.
        if (!SetSaveFolder(path))
            if (CScanParam* p = Params())
                m_saveFolderEdit->setText(FromFixed(p->m_saveFolder));
    });
    m_saveFolderEdit->SetScanningCheck([] { return Scanning(); });
}

CScanPrefDoc* CScanPrefView::Document() const {
    return qobject_cast<CScanPrefDoc*>(GetDocument());
}

// Handlers fetch the parameters anew on each call and test them for null, instead of keeping the
// pointer in the view.
CScanParam* CScanPrefView::Params() const {
    return ::GetViewScanParam(this);
}

QWidget* CScanPrefView::Control(int id) const {
    // The form's own control first: the setting pages on its tabs use some of the same ids.
    const QList<QWidget*> found = findChildren<QWidget*>(QStringLiteral("IDC_%1").arg(id));
    for (QWidget* w : found)
        if (!m_tabs || !m_tabs->isAncestorOf(w))
            return w;
    // Reached when the id occurs on the setting pages alone, or nowhere: the first match is
    // returned, or null without one.
    return found.value(0, nullptr);
}

QTimer* CScanPrefView::Timer(int id) const {
    switch (id) {
    case kTimerPrintSwitches:
        return m_timer100;
    case kTimerFreeSpace:
        return m_timer1000;
    case kTimerColourCopy:
        return m_timer1500;
    default:
        return nullptr;
    }
}

void CScanPrefView::MarkModified() {
    if (CScanPrefDoc* doc = Document())
        doc->SetModifiedFlag(true);
}

// Writes one integer of the settings block, chosen by a member pointer, and marks the document
// modified even when the value was the same before. Without parameters nothing happens.
void CScanPrefView::StoreParam(int32_t tagScanParamBlock::*field, int value) {
    if (CScanParam* p = Params()) {
        p->*field = value;
        MarkModified();
    }
}

// ---------------------------------------------------------------- initial update

QSize CScanPrefView::sizeHint() const {
    const QSize hint = CView::sizeHint();
    const auto* scroll = findChild<QScrollArea*>(QStringLiteral("scrollSettings"));
    if (!scroll || !scroll->widget())
        return hint;
    // A scroll area asks for less room than its contents need, so the difference is added to the
    // form's hint. Contents 900 high in an area that hints 600 add 300; a negative difference
    // counts as 0.
    const QSize hidden = scroll->widget()->sizeHint() - scroll->sizeHint();
    return hint + hidden.expandedTo(QSize(0, 0));
}

bool CScanPrefView::MakePreviewDialog() {
    CScanPrefDoc* doc = Document();
    // Cleared first, so that a failed creation leaves null here and not the dialog from before. An
    // exception thrown while the dialog is made is also turned into the result false.
    doc->m_pPreviewDlg = nullptr;
    QDialog* dialog = nullptr;
    try {
        // The document's own preview dialog, unless a test installed a maker of its own. The
        // dialog is a window of its own; the document deletes it when it closes.
        dialog = g_previewMaker ? g_previewMaker(this) : new CPreviewDlg(doc, this, nullptr);
    } catch (...) {
        dialog = nullptr;
    }
    if (!dialog)
        return false;
    dialog->hide();
    doc->m_pPreviewDlg = dialog;
    return true;
}

// The position of an entry equals its ScanOutputType value, and the handlers store the index
// directly as the output type. KVD stands last, so leaving it out shifts none of the others.
void CScanPrefView::FillOutputTypeList(QComboBox* combo) {
    const QSignalBlocker block(combo);
    combo->clear();
    combo->addItems({QStringLiteral("TIFF"), QStringLiteral("PDF"), QStringLiteral("JPEG")});
    if (ScanViewsHost().KvdAvailable())
        combo->addItem(QStringLiteral("KVD"));
}

// Lets the initial update through once per view, and only when the document and its parameters
// exist. The flag is set before the base class runs, so a second call coming from there returns
// false.
bool CScanPrefView::BeginInitialUpdate() {
    if (m_initialUpdateDone || !Document() || !Params())
        return false;
    m_initialUpdateDone = true;
    CView::OnInitialUpdate();
    return true;
}

// The order of the steps counts. The list columns and tabs must exist before they are filled, the
// output type must be corrected before OnCopyModeChange tests it, and the result log object made
// with the tabs is needed to restore the rows.
void CScanPrefView::OnInitialUpdate() {
    // 1, 2: the base class's update.
    if (!BeginInitialUpdate())
        return;
    CScanPrefDoc* doc = Document();
    CScanParam* p = Params();

    // 3, 4: the view becomes the document's active form; the preview dialog is made hidden.
    doc->m_pActiveView = this;
    m_ui->IDC_1049->hide();
    if (!MakePreviewDialog()) {
        AppMessageBoxId(kMsgCannotStart, MB_OK | MB_ICONERROR);
        ScanViewsHost().EndProgram(doc);
        return;
    }

    // 5 to 8: name list, tabs and the start fields.
    SetUpNameListAndTabs();
    ShowStartFields();

    // 9: the switches from the settings.
    SetComboIndex(m_copyMode, std::clamp(int(p->m_copyMode), 0, m_copyMode->count() - 1));
    SetChecked(m_ui->IDC_1030, p->m_lprPrint);
    const int destinations = CountPrintDestinations();
    m_ui->IDC_1030->setEnabled(destinations > 0);
    m_ui->IDC_1032->setEnabled(destinations > 0 && p->m_lprPrint);
    ShowCleaningSwitches();

    // 10: the output types.
    ShowOutputTypes();

    // 11: rotation, name fields, the read mode as if chosen.
    SetComboIndex(m_rotation, std::clamp(int(p->m_rotationMode), 0, m_rotation->count() - 1));
    InitNameFields();
    // Besides switching the setting pages and cleaning switches, this writes the index shown in
    // the box, which was kept within its entries, back into the settings. It needs the tabs and
    // the corrected output type.
    OnCopyModeChange();

    // 12: the result log from the document's result file.
    RestoreResultLog();

    // 13: timers and drops.
    m_scanOwner = 0;
    StartFollowingChanges();
    // A colour copy document changes to its own view on this timer's first tick, after the initial
    // update has returned, and not in the middle of it.
    m_timer1500->start();
    m_saveFolderEdit->SetDropsAccepted(true);
    setAcceptDrops(true);

    // 14, 15.
    SelectRemainingMultipageNames();
    SetChecked(m_ui->IDC_1050, p->m_pjSheetPrint);
}

void CScanPrefView::SetUpNameListAndTabs() {
    CScanPrefDoc* doc = Document();
    // The name list's columns.
    SetUpReportList(m_nameList);
    m_nameList->header()->setStretchLastSection(false); // every column keeps its own width
    m_nameList->setColumnCount(3);
    m_nameList->setHeaderLabels(
        {LoadResString(kStrColumnNumber), LoadResString(kStrColumnFile), LoadResString(kStrColumnMultipage)});
    // The widths are kept in members because ApplyMultipageListMode hides one of the two name
    // columns and later shows it again with the width kept here.
    m_fileColumnWidth = kNameColumnWidth;
    m_multipageColumnWidth = kNameColumnWidth;
    m_nameList->setColumnWidth(0, kNumberColumnWidth);
    m_nameList->setColumnWidth(1, m_fileColumnWidth);
    m_nameList->setColumnWidth(2, m_multipageColumnWidth);

    // The folder buttons' images.
    m_ui->IDC_1022->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    m_ui->IDC_1023->setIcon(style()->standardIcon(QStyle::SP_DirLinkIcon));

    // The tab widget in the place of static 1041, with the log page and the setting pages.
    m_tabs = new QTabWidget(m_ui->IDC_1041);
    m_tabs->setObjectName(QStringLiteral("IDC_1"));
    auto* tabPlace = new QVBoxLayout(m_ui->IDC_1041);
    tabPlace->setContentsMargins(0, 0, 0, 0);
    tabPlace->addWidget(m_tabs);
    m_tabs->setTabPosition(QTabWidget::North);
    m_pageLog = new CPageLogList(m_tabs);
    m_pageLog->SetHostView(this);
    m_tabs->addTab(m_pageLog, CPageLogList::PageCaption());
    // The document saves the rows of the view that scans for it: the colour copy view's only in
    // a colour copy document (both views' lists start from the same result file).
    if (Kind() == ScanOwnerKind::SettingsView || Params()->m_cmsDocument)
        doc->m_pLogList = m_pageLog->List();
    // The result log works on the list widget and on m_logRows together. OpenLogEntry uses the
    // number of a selected list row as an index into m_logRows, so the two have to stay in step.
    m_resultLog = std::make_unique<ScanResultLog>(m_pageLog->List(), m_logRows);
    // The jobs of the log commands carry the settings' default owner from the scan-settings view
    // and the owner combo's choice from the colour copy view.
    CLogEntryCommands::ViewSide side;
    side.settingsView = Kind() == ScanOwnerKind::SettingsView;
    if (side.settingsView)
        side.ownerName = [] { return ScanEngineHost().CurrentOwnerName(); };
    else
        side.ownerName = [this] { return OwnerComboText(); };
    side.document = [this] { return Document(); };
    m_logCommands = std::make_unique<CLogEntryCommands>(this, *m_resultLog, m_logRows, side);
    // The pages receive this host through Create and use it until they are gone, so it is made
    // before them and deleted after them in the destructor.
    m_pageHost = new CViewPageHost(this);
    m_pageSetup1 = new CPageSetup1(m_tabs);
    m_pageSetup2 = new CPageSetup2(m_tabs);
    m_pageSetup3 = new CPageSetup3(m_tabs);
    m_pageHost->AddDensityPage(m_pageSetup3);
    // A setting page taller than its tab scrolls there, so that the form around it, with the
    // name list and the run controls, needs no scrolling on a small screen.
    auto addScrolledTab = [this](QWidget* page, const QString& caption) {
        auto* scroll = new QScrollArea(m_tabs);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setWidget(page);
        m_tabs->addTab(scroll, caption);
    };
    m_pageSetup1->Create(m_pageHost);
    addScrolledTab(m_pageSetup1, CPageSetup1::PageCaption());
    m_pageSetup2->Create(m_pageHost);
    addScrolledTab(m_pageSetup2, CPageSetup2::PageCaption());
    m_pageSetup3->Create(m_pageHost);
    addScrolledTab(m_pageSetup3, CPageSetup3::PageCaption());
    m_tabs->show();
}

void CScanPrefView::ShowStartFields() {
    CScanParam* p = Params();
    m_ui->IDC_1038->setMaxLength(260);
    SetChecked(m_ui->IDC_1045, p->m_preview);
    m_saveFolderEdit->setText(FromFixed(p->m_saveFolder));
    UpdateFreeSpace();
    m_ui->IDC_1042->setEnabled(true);
    SetStatusText(kStrReady);
}

void CScanPrefView::ShowCleaningSwitches() {
    CScanParam* p = Params();
    SetChecked(m_ui->IDC_1027, p->m_saveToSubfolder);
    SetChecked(m_ui->IDC_1039, p->m_multipage);
    SetChecked(m_ui->IDC_1029, p->m_despeckle);
    {
        const QSignalBlocker block(m_despeckleSize);
        m_despeckleSize->clear();
        // The stored size is the index in this list and not the number shown: a stored 2 selects
        // "3x3". A value outside the 30 entries is moved to the nearest one for display.
        for (int n = 1; n <= kDespeckleSizes; ++n)
            m_despeckleSize->addItem(QString::asprintf("%dx%d", n, n));
        m_despeckleSize->setCurrentIndex(std::clamp(int(p->m_despeckleSize), 0, kDespeckleSizes - 1));
    }
    m_despeckleSize->setEnabled(p->m_despeckle != 0);
    SetChecked(m_ui->IDC_1028, p->m_autoDeskew);
}

void CScanPrefView::ShowOutputTypes() {
    CScanParam* p = Params();
    FillOutputTypeList(m_outputType);
    // The corrected type is written back to the settings, so the box and the block agree. Index 3
    // can then occur only when the list has its KVD entry.
    p->m_outputType = CorrectedOutputType(*p, ScanViewsHost().KvdAvailable());
    SetComboIndex(m_outputType, p->m_outputType);
}

void CScanPrefView::RestoreResultLog() {
    CScanPrefDoc* doc = Document();
    CScanParam* p = Params();
    // A document without a path has no result file to read. The file's name is the whole document
    // path plus ".log", unlike the scan log, whose name is cut at the first dot of the title.
    if (!doc->GetPathName().isEmpty())
        m_resultLog->Restore(doc->GetPathName() + QStringLiteral(".log"), FromFixed(p->m_saveFolder),
                             p->m_multipage != 0, {LoadResString(228), LoadResString(231)});
}

void CScanPrefView::SelectRemainingMultipageNames() {
    CScanParam* p = Params();
    if (p->m_multipage && ScanViewsHost().SelectAllNamesInMultipage()) {
        // With ten names and a current index of 4, rows 4 to 9 are selected. A negative index
        // counts as 0, and an index past the last name selects nothing.
        for (int row = std::max(0, int(p->m_currentIndex)); row < p->m_nameCount; ++row)
            if (QTreeWidgetItem* item = m_nameList->topLevelItem(row))
                item->setSelected(true);
        m_nameList->viewport()->update();
    }
}

// ---------------------------------------------------------------- timers and messages

void CScanPrefView::OnTimer(int id) {
    CScanPrefDoc* doc = Document();
    CScanParam* p = Params();
    if (!doc || !p)
        return;
    // In CSV job mode the free space, the print switches and the change of view are passed over.
    // Apart from stopping the one-shot colour copy check, the call then only brings the start
    // button up to date.
    const bool csvMode = doc->m_csvJobMode != 0;
    if (id == kTimerColourCopy) {
        // A CSV job document stays in this view; it is looked at again once it leaves CSV job mode.
        m_timer1500->stop();
        m_colourCopyCheckPending = csvMode;
        if (!csvMode && p->m_cmsDocument) {
            doc->ShowSimpleColourCopyView();
            return; // this view is no longer shown
        }
    } else if (id == kTimerFreeSpace && !csvMode) {
        UpdateFreeSpace();
        // During a scan, and while a stop is waited for, the status line belongs to the session,
        // and the ready text would overwrite its message.
        if (!Scanning() && !m_stopping)
            SetStatusText(kStrReady);
        return;
    } else if (id == kTimerPrintSwitches && !csvMode) {
        const int n = CountPrintDestinations();
        m_ui->IDC_1030->setEnabled(n > 0);
        m_ui->IDC_1032->setEnabled(m_ui->IDC_1030->isEnabled() && n > 0 && doc->m_scanParam.m_lprPrint);
        m_ui->IDC_1050->setEnabled(ScanViewsHost().PjSheetPrintEnabled() && !ScanRuns());
        m_ui->IDC_1051->setEnabled(m_ui->IDC_1050->isEnabled() && doc->m_scanParam.m_pjSheetPrint);
    }
    // The start button follows the scan state.
    UpdateStartButton(true);
}

void CScanPrefView::StartFollowingChanges() {
    // Until this is set, FollowScanActivity reports no activity, so the refresh timers are not
    // started for a form that is still being built.
    m_followsChanges = true;
    CUiRefresh::Follow(this, &CScanPrefView::OnUiRefresh);
}

void CScanPrefView::OnUiRefresh() {
    OnTimer(kTimerPrintSwitches);
    OnTimer(kTimerFreeSpace);
    const CScanPrefDoc* doc = Document();
    // A check put off by CSV job mode is taken up again once that mode has ended. Starting an
    // active timer would begin its interval anew, so frequent refreshes could keep pushing the
    // check back without the last test.
    if (m_colourCopyCheckPending && doc && doc->m_csvJobMode == 0 && !m_timer1500->isActive())
        m_timer1500->start();
    FollowScanActivity();
}

void CScanPrefView::FollowScanActivity() {
    // While a scan runs or stops, the scan thread changes what the form shows without any input:
    // the timers look at it. Otherwise the form rests until a change is announced.
    CUiRefresh::FollowActivity(m_followsChanges && (ScanRuns() || m_stopping), {m_timer100, m_timer1000});
}

// Decides whether the start button can be pressed. While a scan runs, the view that owns it can
// stop it, but not while the preview dialog is shown or during the short pause after the start.
// With no scan running, the argument decides.
void CScanPrefView::UpdateStartButton(bool idleEnabled) {
    CScanPrefDoc* doc = Document();
    if (ScanRuns()) {
        const bool previewShown = doc && doc->m_pPreviewDlg && doc->m_pPreviewDlg->isVisible();
        // A stop stays possible while the scanner transfers a sheet: the session ends after it.
        m_ui->IDC_1042->setEnabled(m_scanOwner && !previewShown && !m_startPause);
    } else {
        m_ui->IDC_1042->setEnabled(idleEnabled);
    }
}

int CScanPrefView::OnChangeFormView() {
    if (CScanPrefDoc* doc = Document()) {
        // The parameter pointer is cleared together with the job object, without a delete of its
        // own, so that nothing refers to a job that is gone.
        if (doc->m_pScanjob) {
            delete doc->m_pScanjob.data();
            doc->m_pScanjob = nullptr;
            doc->m_pScanjobParam = nullptr;
        }
    }
    if (m_pageLog)
        m_pageLog->update();
    return 0;
}

bool CScanPrefView::event(QEvent* event) {
    // The change of view arrives as an event whose type number is WM_CHANGE_FORMVIEW. It is
    // finished here and does not reach the base class.
    if (static_cast<int>(event->type()) == WM_CHANGE_FORMVIEW) {
        OnChangeFormView();
        return true;
    }
    // Enter that no control of the form took reaches the view as the form's OK command.
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && OnCommand(IDOK, 0)) {
            event->accept();
            return true;
        }
    }
    return CView::event(event);
}

void CScanPrefView::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void CScanPrefView::dropEvent(QDropEvent* event) {
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    event->acceptProposedAction();
    OnDropFiles(paths);
}

void CScanPrefView::OnDropFiles(const QStringList& paths) {
    // The view that runs the scan takes nothing while it runs.
    if (m_scanOwner && Scanning())
        return;
    for (const QString& path : paths) {
        // The first CSV file ends the loop. Dropping a document, a CSV file and a second document
        // opens the first, loads the names and ignores the last.
        if (path.right(4).compare(QLatin1String(".csv"), Qt::CaseInsensitive) == 0) {
            if (g_csvLoader) {
                g_csvLoader(this, path);
            } else {
                m_naming->LoadNameListFromCsv(path);
                m_naming->SelectNamesAfterLoad();
            }
            return;
        }
        ScanViewsHost().OpenDocumentFile(path);
    }
}

// ---------------------------------------------------------------- status, free space, folders

void CScanPrefView::SetStatusText(int stringId) {
    ShowStatusLine(LoadResString(stringId));
}

void CScanPrefView::UpdateFreeSpace() {
    CScanParam* p = Params();
    if (!p)
        return;
    const QString text = FreeSpaceText(GetFreeDiskSpace(FromFixed(p->m_saveFolder)));
    // The timer comes here every second during a scan, and writing the text only when it differs
    // spares the edit needless repaints.
    if (m_ui->IDC_1024->text() != text)
        m_ui->IDC_1024->setText(text);
}

// Stores a folder in the settings and refreshes the free space shown. False means that the folder
// before it is still stored, either because there are no parameters or because the path does not
// fit. The folder edit is left to the caller.
bool CScanPrefView::SetSaveFolder(const QString& path) {
    CScanParam* p = Params();
    if (!p)
        return false;
    // A path longer than the field would be cut into another folder's path.
    if (!FitsSaveFolderField(path)) {
        AppMessageBoxId(kMsgPathTooLong, MB_OK | MB_ICONERROR);
        return false;
    }
    // The whole field is zeroed first, so that no tail of a longer old path stays behind the new
    // one.
    std::memset(p->m_saveFolder, 0, sizeof(p->m_saveFolder));
    CopyToFixed(p->m_saveFolder, path);
    UpdateFreeSpace();
    return true;
}

int CScanPrefView::CountPrintDestinations() const {
    const IScanViewsHost& host = ScanViewsHost();
    return ::CountPrintDestinations(host.LprServers(), host.HotFolders(), host.LprPrintEnabled());
}

bool CScanPrefView::CheckNameLengths() {
    CScanParam* p = Params();
    return p ? CheckNameLengths(FromFixed(p->m_saveFolder)) : true;
}

// Tests the listed names against a folder that need not be stored yet, which lets
// AcceptChosenFolder check before it changes anything. The first name that makes too long a path
// has its row selected, and the result is false.
bool CScanPrefView::CheckNameLengths(const QString& folder) {
    CScanParam* p = Params();
    if (!p)
        return true;
    // Column 1 holds the single-page names and column 2 the multipage names. The name edit and the
    // other row functions choose between them in the same way.
    const int column = p->m_multipage ? 2 : 1;
    QStringList names;
    for (int row = 0; row < p->m_nameCount; ++row)
        names << NameListText(row, column);
    const int tooLong = FirstTooLongName(folder, names);
    if (tooLong < 0)
        return true;
    SelectRow(tooLong);
    m_nameList->viewport()->update();
    return false;
}

QString CScanPrefView::GetScanLogPath() const {
    CScanPrefDoc* doc = Document();
    CScanParam* p = Params();
    if (!doc || !p)
        return QString();
    // With the sub-folder switch on, the path follows m_outputFolder. PrepareOutputFolder changes
    // that folder, and therefore closes the log before the change and opens it again afterwards.
    const QString folder = p->m_saveToSubfolder ? doc->m_outputFolder : FromFixed(p->m_saveFolder);
    return ScanLogPathFor(folder, doc->GetTitle());
}

void CScanPrefView::ReopenScanLog() {
    CloseScanLog();
    const QString path = GetScanLogPath();
    // Only an existing log is opened; AppendScanLogLine sees to creating it. After this return, as
    // after a failed open or lock, m_pScanLog stays null.
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return;
    // Held open for reading and writing with no sharing; a log held elsewhere is left alone and
    // nothing is written through a failed open.
    auto* file = new QFile(path);
    // LOCK_NB makes flock return at once when another holder has the lock, so the form does not
    // hang on it.
    if (!file->open(QIODevice::ReadWrite) || ::flock(file->handle(), LOCK_EX | LOCK_NB) != 0) {
        delete file;
        return;
    }
    m_pScanLog = file;
}

void CScanPrefView::CloseScanLog() {
    delete m_pScanLog; // closing the file releases its lock
    m_pScanLog = nullptr;
}

// Returns the folder the session saves to. The first call after StartScan has set
// m_subfolderPending makes a new time-stamped folder and moves the log there. Later calls find the
// flag cleared and keep the same folder, making it again if it has disappeared.
QString CScanPrefView::PrepareOutputFolder() {
    CScanPrefDoc* doc = Document();
    CScanParam* p = Params();
    if (!doc || !p)
        return QString();
    if (m_subfolderPending) {
        const QString folder =
            OutputSubfolderPath(FromFixed(p->m_saveFolder), doc->GetTitle(), QDateTime::currentDateTime());
        QDir().mkpath(folder);
        CloseScanLog();
        doc->m_outputFolder = folder;
        ReopenScanLog();
        // Tells the next StartScan to close this log, because it lies in the folder of the session
        // that is over by then.
        m_subfolderLogOpen = 1;
        m_subfolderPending = 0;
    } else if (!doc->m_outputFolder.isEmpty()) {
        // A sub-folder removed during the scan comes back.
        QDir().mkpath(doc->m_outputFolder);
    }
    return doc->m_outputFolder;
}

QString CScanPrefView::GetPJSheetFolder() const {
    CScanParam* p = Params();
    if (!p)
        return QString();
    return PjSheetFolderPath(ScanViewsHost().PjSheetFolders(), p->m_pjSheetFolder);
}

// Fills in the text for the result codes 0 to 4. With another code the caller's text stays
// unchanged.
void CScanPrefView::GetPageResultText(int result, QString& text) {
    if (result >= 0 && result < 5)
        text = PageResultText(result);
}

// ---------------------------------------------------------------- IScanFormView

QString CScanPrefView::NameListText(int row, int column) const {
    QTreeWidgetItem* item = m_nameList->topLevelItem(row);
    return item ? item->text(column) : QString();
}

void CScanPrefView::QueueOutputBySize(int lengthTenthMm, int widthTenthMm, const ftpQueryList& job) {
    CScanParam* p = Params();
    COutputQueue* queue = OutputQueue();
    if (!p || !queue)
        return;
    const IScanEngineHost& host = ScanEngineHost();
    const DestinationLookup destinations{[&host](int n) { return host.LprServer(n); },
                                         [&host](int n) { return host.HotFolderServer(n); }};
    ::QueueOutputBySize(static_cast<quint32>(lengthTenthMm), static_cast<quint32>(widthTenthMm),
                        p->m_lprSettings, job, ScanParamHost().StdSizeTable(), destinations, *queue);
}

LogRowInputs CScanPrefView::LogInputs() const {
    CScanPrefDoc* doc = Document();
    CScanParam* p = Params();
    LogRowInputs in;
    // The row is built from the settings stored for the page by StorePageSettings, so a switch
    // changed in the form since then does not alter it. The current index and the two names come
    // from the live settings and list. AddLogRow has tested the document and parameters for null
    // before it calls this.
    in.page = doc->m_pageScanParam;
    std::copy(std::begin(doc->m_savedPageInfo), std::end(doc->m_savedPageInfo), in.savedPageInfo);
    in.outputFolder = in.page.m_saveToSubfolder ? doc->m_outputFolder : FromFixed(in.page.m_saveFolder);
    in.currentIndex = p->m_currentIndex;
    in.singleName = NameListText(p->m_currentIndex, 1);
    in.multipageName = NameListText(p->m_currentIndex, 2);
    in.extension = p->GetOutputExtension();
    in.sizeTable = ScanParamHost().StdSizeTable();
    // The function keeps a plain pointer to the document, so these inputs must not be used after
    // the document is gone.
    in.collectedPages = [doc](const QString& path) { return doc->GetMultipagePageCount(path); };
    return in;
}

void CScanPrefView::NoteLogRowTextLayer(int ticket, int pageResult, const QString& note) {
    if (m_resultLog)
        m_resultLog->NoteTextLayer(ticket, pageResult, note);
}

bool CScanPrefView::ShowTextQueueProgress(int done, int total) {
    ScanOwner::ShowTextQueueProgress(done, total); // the view's own bar follows the wait too
    if (!m_textQueueProgress)
        m_textQueueProgress = std::make_unique<TextQueueProgress>(this);
    return m_textQueueProgress->Show(done, total);
}

void CScanPrefView::AddLogRow(const ScanLogRowData& row) {
    CScanPrefDoc* doc = Document();
    CScanParam* p = Params();
    if (!doc || !p || !m_resultLog)
        return;
    doc->SetModifiedFlag();
    m_resultLog->Append(BuildLogRow(row, LogInputs()), row.heldFile);
    if (m_pageLog)
        m_pageLog->update();
}

void CScanPrefView::AppendScanLogLine() {
    CScanPrefDoc* doc = Document();
    if (!doc || !m_resultLog || !ScanViewsHost().ScanLogEnabled())
        return;
    const QString path = GetScanLogPath();
    // The first line after the log was closed starts a new, empty log; a log that cannot be
    // created is tried again by the next line.
    if (!m_pScanLog && ScanResultLog::CreateEmptyLog(path))
        ReopenScanLog();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool written = m_resultLog->AppendLine(m_pScanLog);
    QApplication::restoreOverrideCursor();
    // After a failed write the log is closed, so the next line goes through creating and opening
    // it again. The log path and flag in the document keep their earlier values.
    if (!written) {
        CloseScanLog();
        AppMessageBoxId(2138, MB_OK | MB_ICONERROR);
        return;
    }
    doc->m_scanLogFileOpen = 1;
    doc->m_scanLogFilePath = path;
}

ScanResultLog::MenuState CScanPrefView::LogMenuState() const {
    if (!m_resultLog)
        return {};
    return m_resultLog->MenuStateFor(ScanEngineHost().Scanning() != 0, ScanViewsHost().ExternalViewer(),
                                     ScanViewsHost().LprPrintEnabled(),
                                     LoadCreateTIFFMultipageOnScanEnd() != 0);
}

void CScanPrefView::ShowLogContextMenu() {
    const QPoint at = QCursor::pos();
    // The state is worked out once, before the menu opens, and decides which entries can be
    // chosen. A chosen entry goes through OnCommand and from there to the log commands.
    const ScanResultLog::MenuState state = LogMenuState();
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("menu366"));
    struct Item {
        int command;
        const char* text;
        bool enabled;
    };
    const Item items[] = {{kCmdOpenLogEntry, "画像を開く", state.open},
                          {kCmdLogExternalViewer, "外部ビューワで開く", state.viewer},
                          {0, nullptr, false},
                          {kCmdLogLprPrint, "LPRプリント...", state.lprPrint},
                          {0, nullptr, false},
                          {kCmdLogToMultipage, "マルチページに変換...", state.toMultipage}};
    for (const Item& item : items) {
        if (!item.text) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(QString::fromUtf8(item.text));
        action->setData(item.command);
        action->setEnabled(item.enabled);
        const int command = item.command;
        connect(action, &QAction::triggered, this, [this, command] { OnCommand(command, 0); });
    }
    menu.exec(at);
}

void CScanPrefView::OpenLogEntry() {
    OpenLogEntry(QGuiApplication::queryKeyboardModifiers());
}

void CScanPrefView::OpenLogEntry(Qt::KeyboardModifiers modifiers) {
    if (ScanEngineHost().Scanning() != 0 || !m_resultLog)
        return;
    const QList<int> selected = m_resultLog->SelectedRows();
    if (selected.isEmpty() || !ScanResultLog::Eligible(m_logRows[selected.first()]))
        return;
    const scanLogList& row = m_logRows[selected.first()];
    const QString file = ScanResultLog::RowFile(row);
    IScanViewsHost& host = ScanViewsHost();
    host.SetOpenDocHint(1);
    if (modifiers & Qt::ShiftModifier) {
        // A viewer that is missing or cannot be read is asked for and then remembered in the host.
        // If the choice is cancelled, nothing is opened.
        if (!QFileInfo(host.ExternalViewer()).isFile() || !QFileInfo(host.ExternalViewer()).isReadable()) {
            const QString chosen = g_viewerChooser ? g_viewerChooser(this)
                                                   : QFileDialog::getOpenFileName(this, LoadResString(507));
            if (chosen.isEmpty())
                return;
            host.SetExternalViewer(chosen);
        }
        QProcess::startDetached(host.ExternalViewer(), {file});
        return;
    }
    // The hint carries the row's page within its file to the opening of the document. It goes back
    // to 1 afterwards, so that the next document opened does not take over this row's page.
    host.SetOpenDocHint(row.pageInFile);
    host.OpenDocumentFile(file);
    host.SetOpenDocHint(1);
}

// Offers the Enter command to the naming edits first and then passes the command to the log
// commands. The result tells event() whether the key was used; after false, the base class gets
// it.
bool CScanPrefView::OnCommand(int command, long lParam) {
    Q_UNUSED(lParam);
    // The Enter key of the form commits the naming edit that has the focus.
    if (command == IDOK && m_nameShortcuts->OnEnterKey(QApplication::focusWidget()))
        return true;
    return m_logCommands && m_logCommands->OnCommand(command);
}

bool CScanPrefView::OnEditCommand(int command) {
    return CEditCommands::Run(command, QApplication::focusWidget());
}

bool CScanPrefView::OnUpdateEditCommand(int command) const {
    return CEditCommands::IsEnabled(command, QApplication::focusWidget());
}

bool CScanPrefView::OnUpdateNotScanning(int command) const {
    return CEditCommands::OnUpdateNotScanning(command);
}

void CScanPrefView::SetViewerChooser(ViewerChooser chooser) {
    g_viewerChooser = std::move(chooser);
}

// Copies the displayed names back into the settings, the reverse of FillNameList. Both name lists
// end up with m_nameCount entries, and a row that the widget lacks gives an empty name.
void CScanPrefView::StoreNameList() {
    CScanParam* p = Params();
    if (!p)
        return;
    p->m_fileNames.clear();
    for (int i = 0; i < p->m_nameCount; ++i)
        p->m_fileNames << NameListText(i, 1);
    p->m_multipageNames.clear();
    for (int i = 0; i < p->m_nameCount; ++i)
        p->m_multipageNames << NameListText(i, 2);
}

void CScanPrefView::UpdateColorModeControls() {
    CScanParam* p = Params();
    if (!p)
        return;
    // The flag is true in copy mode 0 with colour mode 2 or higher, and it works in two
    // directions. When true it switches the cleaning controls off and lets JPEG stay; when false
    // it gives the controls back and turns JPEG into TIFF.
    const bool restricted = CleaningRestricted(*p);
    m_rotation->setEnabled(true);
    m_ui->IDC_1029->setEnabled(!restricted);
    m_despeckleSize->setEnabled(!restricted && m_ui->IDC_1029->isChecked());
    m_ui->IDC_1028->setEnabled(!restricted);
    m_ui->IDC_1033->setEnabled(true);
    // JPEG output stays chosen only while scanning only in greyscale or colour.
    if (p->m_outputType == kOutputJpeg && !restricted) {
        SetComboIndex(m_outputType, kOutputTiff);
        p->m_outputType = kOutputTiff;
    }
}

QString CScanPrefView::FileNameText() const {
    return m_ui->IDC_1038->text();
}

void CScanPrefView::SetFileNameText(const QString& name) {
    m_ui->IDC_1038->setText(name);
}

void CScanPrefView::SetSelectedRowFileName(const QString& name) {
    const QList<QTreeWidgetItem*> selected = m_nameList->selectedItems();
    if (!selected.isEmpty())
        selected.first()->setText(1, name);
}

QWidget* CScanPrefView::ProgressCtrl() const {
    return m_progress;
}

void CScanPrefView::EnableStartButton(bool enable) {
    m_ui->IDC_1042->setEnabled(enable);
}

QAbstractItemView* CScanPrefView::LogList() const {
    return m_pageLog ? m_pageLog->List() : nullptr;
}

// ---------------------------------------------------------------- handlers

void CScanPrefView::SelectFirstColorMode() {
    if (m_pageSetup2)
        if (auto* combo = m_pageSetup2->Ctl<QComboBox>(kColorModeComboId))
            SetComboIndex(combo, 0);
}

// Shows the message and then puts the box back to the stored choice. The box still shows the
// refused entry while the message waits for an answer.
void CScanPrefView::Refuse(int messageId, QComboBox* combo, int storedIndex) {
    AppMessageBoxId(messageId, MB_OK | MB_ICONERROR);
    SetComboIndex(combo, storedIndex);
}

void CScanPrefView::OnPreviewCheck() {
    CScanParam* p = Params();
    if (!p)
        return;
    const bool on = m_ui->IDC_1045->isChecked();
    p->m_preview = on ? 1 : 0;
    if (CScanPrefDoc* doc = Document()) {
        // Check box 1115 in the preview dialog has the opposite sense: it is checked while the
        // preview is off.
        if (doc->m_pPreviewDlg)
            if (auto* keep = doc->m_pPreviewDlg->findChild<QCheckBox*>(QStringLiteral("IDC_1115")))
                keep->setChecked(!on);
        MarkModified();
    }
    // Switching the preview off during a scan that deskews or despeckles brings a notice.
    // m_inHandler keeps a second one from opening while the first still waits for its answer.
    if (!on && Scanning() && (p->m_despeckle || p->m_autoDeskew) && !m_inHandler) {
        m_inHandler = true;
        AppMessageBoxId(kMsgPreviewOff, MB_OK);
        m_inHandler = false;
    }
}

// Takes over the reading mode shown in the box. Two conflicts end differently: with JPEG output
// the copy mode is refused and the box set back, while with KVD output and a red-black colour mode
// the copy mode wins and the colour mode becomes 0. The mode is stored only after the refusal
// test.
void CScanPrefView::OnCopyModeChange() {
    CScanParam* p = Params();
    if (!p)
        return;
    const int selection = m_copyMode->currentIndex();
    if (selection != 0) {
        if (p->m_outputType == kOutputJpeg) {
            Refuse(kMsgJpegWithCopy, m_copyMode, p->m_copyMode);
            return;
        }
        if (p->m_outputType == kOutputKvd && (p->m_colorMode == 4 || p->m_colorMode == 5)) {
            p->m_colorMode = 0;
            SelectFirstColorMode();
        }
    }
    p->m_copyMode = selection;
    if (m_pageSetup1)
        m_pageSetup1->EnableControls(true);
    // Setting pages 2 and 3 are off in copy mode 1. OnControlSysMenu applies the same rule when a
    // scan gives the pages back, so both places have to change together.
    if (m_pageSetup2)
        m_pageSetup2->EnableControls(p->m_copyMode != 1);
    if (m_pageSetup3)
        m_pageSetup3->EnableControls(p->m_copyMode != 1);
    UpdateColorModeControls();
}

// Stores the chosen output type unless OutputTypeRefusal names a message. A refused choice leaves
// the settings untouched, and m_inHandler ignores further changes of the box while the message is
// open.
void CScanPrefView::OnOutputTypeChange() {
    CScanParam* p = Params();
    if (!p || m_inHandler)
        return;
    const int choice = m_outputType->currentIndex();
    if (const int refusal = OutputTypeRefusal(*p, choice, ScanViewsHost().KvdNewApi())) {
        m_inHandler = true;
        Refuse(refusal, m_outputType, p->m_outputType);
        m_inHandler = false;
        return;
    }
    // Choosing KVD in a copy mode gives up a red-black colour mode, the same result that
    // OnCopyModeChange reaches when the two choices come in the other order.
    if (choice == kOutputKvd && m_copyMode && m_copyMode->currentIndex() != 0 &&
        (p->m_colorMode == 4 || p->m_colorMode == 5)) {
        p->m_colorMode = 0;
        SelectFirstColorMode();
    }
    p->m_outputType = choice & 0xFF;
    MarkModified();
}

void CScanPrefView::OnSubfolderCheck() {
    StoreParam(&tagScanParamBlock::m_saveToSubfolder, m_ui->IDC_1027->isChecked() ? 1 : 0);
}

void CScanPrefView::OnAutoDeskewCheck() {
    StoreParam(&tagScanParamBlock::m_autoDeskew, m_ui->IDC_1028->isChecked() ? 1 : 0);
}

// Written out instead of using StoreParam, because the size box has to follow the switch.
void CScanPrefView::OnDespeckleCheck() {
    if (CScanParam* p = Params()) {
        p->m_despeckle = m_ui->IDC_1029->isChecked() ? 1 : 0;
        m_despeckleSize->setEnabled(p->m_despeckle != 0);
        MarkModified();
    }
}

void CScanPrefView::OnDespeckleSizeChange() {
    StoreParam(&tagScanParamBlock::m_despeckleSize, m_despeckleSize->currentIndex());
}

void CScanPrefView::OnLprPrintCheck() {
    StoreParam(&tagScanParamBlock::m_lprPrint, m_ui->IDC_1030->isChecked() ? 1 : 0);
}

void CScanPrefView::OnLprSettings() {
    CScanParam* p = Params();
    if (!p)
        return;
    // The dialog edits a copy of the 25 integers. They reach the settings only when it returns
    // true, so a cancelled dialog changes nothing.
    int32_t block[25];
    std::memcpy(block, p->m_lprSettings, sizeof(block));
    if (ScanViewsHost().RunPrintSettings(this, block))
        std::memcpy(p->m_lprSettings, block, sizeof(block));
}

void CScanPrefView::OnPjSheetPrintCheck() {
    CScanParam* p = Params();
    if (!p)
        return;
    p->m_pjSheetPrint = m_ui->IDC_1050->isChecked() ? 1 : 0;
    // Print-sheet printing and multipage output exclude each other. The value and the box are set
    // back before the message appears, so they already agree while it is open.
    if (p->m_pjSheetPrint && p->m_multipage && ScanViewsHost().PjSheetPrintEnabled()) {
        p->m_pjSheetPrint = 0;
        SetChecked(m_ui->IDC_1050, 0);
        AppMessageBoxId(kMsgPjSheetWithMultipage, MB_OK | MB_ICONERROR);
    }
}

void CScanPrefView::OnPjSheetSettings() {
    CScanParam* p = Params();
    if (!p)
        return;
    int row = p->m_pjSheetFolder;
    if (ScanViewsHost().RunPjSheetSelect(this, row))
        p->m_pjSheetFolder = row;
}

void CScanPrefView::OnOpenFolder() {
    CScanParam* p = Params();
    if (!p)
        return;
    // A file manager has no rooted mode here: with or without Shift the folder is opened.
    const QString folder = FromFixed(p->m_saveFolder);
    if (g_folderOpener)
        g_folderOpener(folder);
    else
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void CScanPrefView::OnBrowseFolder() {
    CScanParam* p = Params();
    if (!p || m_inHandler)
        return;
    const QString start = FromFixed(p->m_saveFolder);
    const QString chosen =
        g_folderChooser ? g_folderChooser(this, start) : ChooseFolderWithProbe(this, start);
    // An empty result means that the dialog was cancelled. The stored folder stays, and only the
    // free space is read again.
    if (chosen.isEmpty()) {
        UpdateFreeSpace();
        return;
    }
    // The tests below can show messages, and the flag makes a second click on the browse button
    // return at once while one of them is open.
    m_inHandler = true;
    AcceptChosenFolder(chosen);
    m_inHandler = false;
}

// Tests a chosen folder and makes it the save folder. The tests go from the volume to write access
// and then to the lengths, and nothing is stored until they have passed. After false the old
// folder, the edit and the open log are as before.
bool CScanPrefView::AcceptChosenFolder(const QString& chosen) {
    CScanParam* p = Params();
    QString folder = chosen;
    // Trailing separators are cut, so "/data/out//" becomes "/data/out". The size test keeps a
    // lone "/" from becoming empty.
    while (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
    // A volume whose free space cannot be read is not ready (no medium).
    quint64 freeBytes = 0;
    if (!GetDiskFreeSpaceOfRoot(folder, freeBytes)) {
        const QStorageInfo volume(folder);
        const QString root = volume.isValid() ? volume.rootPath() : folder;
        AppMessageBoxId(kMsgNotReady, MB_OK | MB_ICONERROR, root);
        return false;
    }
    if (!IsFolderWritable(folder)) {
        AppMessageBoxId(kMsgNotReady, MB_OK | MB_ICONERROR, folder);
        return false;
    }
    // From here on the target of a shortcut stands for the folder. The length tests have to come
    // after this, because the target is the path that gets stored.
    const QString target = ResolveShortcutPath(folder);
    if (!target.isEmpty())
        folder = target;
    if (!CheckNameLengths(folder) || !FitsSaveFolderField(folder)) {
        AppMessageBoxId(kMsgPathTooLong, MB_OK | MB_ICONERROR);
        return false;
    }
    // The open log lies under the old folder. It is closed before the path changes, and
    // ReopenScanLog then looks for a log by the new settings.
    CloseScanLog();
    std::memset(p->m_saveFolder, 0, sizeof(p->m_saveFolder));
    CopyToFixed(p->m_saveFolder, folder);
    m_saveFolderEdit->setText(folder);
    ReopenScanLog();
    MarkModified();
    UpdateFreeSpace();
    return true;
}

void CScanPrefView::OnCsvLinkage() {
    CScanPrefDoc* doc = Document();
    if (!doc)
        return;
    doc->m_csvJobMode = 1;
    doc->ShowScanjobView();
}

void CScanPrefView::OnSaveStandardSettings() {
    if (CScanPrefDoc* doc = Document())
        ScanViewsHost().SaveDefaultPrefSets(doc->m_scanParam);
}

void CScanPrefView::OnResetStandardSettings() {
    // The defaults are set in a parameter object of their own, so saving them as the standard
    // leaves the open document's settings alone.
    CScanParam defaults;
    defaults.SetDefaults(false);
    ScanViewsHost().SaveDefaultPrefSets(defaults);
}

// ---------------------------------------------------------------- the name list display

void CScanPrefView::FillNameList() {
    CScanParam* p = Params();
    if (!p)
        return;
    m_ui->IDC_1038->clear();
    // The field counts rows from 1 and m_currentIndex from 0, so index 0 is shown as "1".
    m_ui->IDC_1035->setText(QString::number(p->m_currentIndex + 1));
    // With updates off, and the rows added in one call further down, a long list is painted once
    // instead of row by row.
    m_nameList->setUpdatesEnabled(false);
    m_nameList->clear();
    QList<QTreeWidgetItem*> rows;
    // The list gets m_nameCount rows whatever the name lists hold: value(i) gives an empty text
    // where one of them is shorter.
    for (int i = 0; i < p->m_nameCount; ++i) {
        auto* item = new QTreeWidgetItem;
        item->setText(0, QString::asprintf("%4.4d  ", i + 1));
        item->setText(1, p->m_fileNames.value(i));
        item->setText(2, p->m_multipageNames.value(i));
        rows << item;
    }
    m_nameList->addTopLevelItems(rows);
    m_nameList->setUpdatesEnabled(true);
    m_nameList->viewport()->update();
}

void CScanPrefView::InitNameFields() {
    CScanParam* p = Params();
    if (!p)
        return;
    // Four characters match the four-digit row numbers of the list and limit both fields to 9999.
    m_ui->IDC_1035->setMaxLength(4);
    m_ui->IDC_1036->setMaxLength(4);
    FillNameList();
    m_ui->IDC_1038->setText(NameListText(0, p->m_multipage ? 2 : 1));
    m_ui->IDC_1036->setText(QString::number(p->m_nameCount));
    if (QTreeWidgetItem* item = m_nameList->topLevelItem(p->m_currentIndex)) {
        item->setSelected(true);
        m_nameList->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
    }
    ApplyMultipageListMode();
}

void CScanPrefView::ApplyMultipageListMode() {
    CScanParam* p = Params();
    if (!p)
        return;
    // A hidden column reports width 0; its last width is kept to restore it.
    auto hide = [this](int column, int& keptWidth) {
        if (!m_nameList->isColumnHidden(column) && m_nameList->columnWidth(column) != 0)
            keptWidth = m_nameList->columnWidth(column);
        m_nameList->setColumnHidden(column, true);
    };
    auto show = [this](int column, int width) {
        m_nameList->setColumnHidden(column, false);
        m_nameList->setColumnWidth(column, width);
    };
    if (p->m_multipage) {
        m_nameList->setSelectionMode(QAbstractItemView::ExtendedSelection);
        hide(1, m_fileColumnWidth);
        show(2, m_multipageColumnWidth);
    } else {
        m_nameList->setSelectionMode(QAbstractItemView::SingleSelection);
        show(1, m_fileColumnWidth);
        hide(2, m_multipageColumnWidth);
    }
    // One of the two name columns is visible at a time, and the name edit shows the current row's
    // text from that same column.
    m_ui->IDC_1038->setText(NameListText(p->m_currentIndex, p->m_multipage ? 2 : 1));
    // Several rows can still be selected from multipage mode. They are cleared before the current
    // row is selected, so that one row remains.
    ClearNameSelection();
    SelectRow(p->m_currentIndex);
}

void CScanPrefView::OnKillfocusStartRow() {
    m_naming->OnKillfocusStartRow();
}

void CScanPrefView::OnKillfocusSerialMax() {
    m_naming->OnKillfocusSerialMax();
}

void CScanPrefView::OnKillfocusSaveName() {
    m_naming->OnKillfocusSaveName();
}

void CScanPrefView::OnMultipage() {
    m_naming->OnMultipage();
}

void CScanPrefView::OnNameListFromCsv() {
    m_naming->OnNameListFromCsv();
}

void CScanPrefView::LoadNameListFromCsv(const QString& path) {
    m_naming->LoadNameListFromCsv(path);
}

void CScanPrefView::ClearNameSelection() {
    m_nameList->clearSelection();
}

// Adds the row to the selection, makes it current and scrolls to it. NoUpdate moves the current
// item without changing the selection, so callers that want this row alone clear the selection
// first. A row outside the list is ignored.
void CScanPrefView::SelectRow(int row) {
    QTreeWidgetItem* item = m_nameList->topLevelItem(row);
    if (!item)
        return;
    item->setSelected(true);
    m_nameList->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
    m_nameList->scrollToItem(item, QAbstractItemView::EnsureVisible);
}

// ---------------------------------------------------------------- starting and stopping a scan

namespace {
constexpr int kMsgRedBlackLength = 2037;
constexpr int kMsgWorkSpace = 1009;
constexpr int kMsgKvdTooLarge = 2517;
constexpr int kMsgDuplicate = 3015;
constexpr int kMsgNoFolder = 1022;
constexpr int kMsgFolderFailed = 1023;
constexpr int kMsgSaveSpace = 1024;
constexpr int kMsgPjSheet = 236;
constexpr int kMsgSaveFailed = 1010;
constexpr int kStrBusy = 207;
constexpr int kStrStopScan = 1025;
constexpr int kStrStartScan = 1027;
constexpr int kMsgStopAbandoned = 2051;
// 32 MB that must be free in the temporary folder before a scan may start.
constexpr quint64 kWorkSpaceBytes = 0x2000000;
// 512 KB that must be free in the save folder before a scan may start.
constexpr quint64 kSaveSpaceBytes = 0x80000;

// One slot serves the views of this class. CheckStart refuses a start while its thread runs, and
// StopScan and OnSessionEnded delete the finished thread.
std::unique_ptr<CScanThread> g_scanThread;
// When set, it is called with each new session's thread after the finished signal is connected and
// before the thread starts.
std::function<void(CScanThread&)> g_scanThreadSetup;

template <class T> T* Ctl(QWidget* w) {
    return qobject_cast<T*>(w);
}
} // namespace

CScanThread* CScanPrefView::CurrentScanThread() {
    return g_scanThread.get();
}

void CScanPrefView::SetScanThreadSetup(std::function<void(CScanThread&)> setup) {
    g_scanThreadSetup = std::move(setup);
}

bool CScanPrefView::HoldsPrintSheetMarker() const {
    return m_pDummyFile && m_pDummyFile->IsHeld();
}

// Climbs from the view to the nearest MDI sub-window and switches the entries of its system menu
// that carry the standard close shortcut. A view outside such a window changes nothing.
void GrayCloseCommands(QWidget* view, bool gray) {
    // The close command of the view's frame is greyed in its system menu; the main window's close
    // is refused by the application's scan flags, so it needs no menu change.
    if (!view)
        return;
    for (QWidget* w = view->parentWidget(); w; w = w->parentWidget()) {
        auto* sub = qobject_cast<QMdiSubWindow*>(w);
        if (!sub)
            continue;
        if (QMenu* menu = sub->systemMenu())
            for (QAction* action : menu->actions())
                if (action->shortcut() == QKeySequence(QKeySequence::Close))
                    action->setEnabled(!gray);
        break;
    }
}

// Replaces the session in the slot with a new one and starts it. The old thread is deleted and the
// host's pointer cleared before the new thread is made. The set-up function runs before Start, so
// signals connected there cannot miss the end of a very short session.
void BeginScanSession(std::unique_ptr<CScanThread>& slot, ScanOwner& owner,
                      const std::function<void(CScanThread&)>& setup) {
    CScanThread::Delete(slot);
    ScanViewsHost().SetScanThread(nullptr);
    slot = std::make_unique<CScanThread>(owner);
    if (setup)
        setup(*slot);
    ScanViewsHost().SetScanThread(slot.get());
    ScanViewsHost().DisableIdleStartButtonsAllDocs();
    slot->Start();
}

void WaitForStoppedScan(QWidget* view, std::unique_ptr<CScanThread>& slot, bool& busyFlag) {
    CScanThread* thread = slot.get();
    if (!thread || busyFlag)
        return;
    busyFlag = true;
    // Events are handled during this wait, and one of them can lead back here. The busy flag makes
    // such an inner call return at once.
    const CScanThread::StopWait end =
        thread->WaitForStop(CScanThread::StopSilenceLimitMs(), [view] { GrayCloseCommands(view, true); });
    busyFlag = false;
    // Another handler may have emptied or refilled the slot during the wait. Only a thread that is
    // still the one waited for, and that gave no sign of life, is left behind.
    if (end != CScanThread::StopWait::Silent || slot.get() != thread)
        return;
    // The session shows no sign of life (a driver call that does not return): it is left behind,
    // so that the view, and the program, can be closed.
    CScanThread::Abandon(slot);
    // The session left behind may not clear these flags itself. With InScannerCall still set,
    // OnStartStopScan would ignore the next press of the start button.
    ScanEngineHost().InScannerCall().store(0);
    ScanEngineHost().PreviewWaiting().store(0);
    AppMessageBoxId(kMsgStopAbandoned, MB_OK | MB_ICONWARNING);
}

QString CScanPrefView::DocumentTitle() const {
    CScanPrefDoc* doc = Document();
    return doc ? doc->GetTitle() : QString();
}

void CScanPrefView::ShowStatusText(int stringId, long) {
    SetStatusText(stringId);
}

void CScanPrefView::ShowStatusLine(const QString& text) {
    if (m_ui->statusSlot)
        m_ui->statusSlot->SetText(text);
    else if (m_ui->IDC_1043->text() != text)
        m_ui->IDC_1043->setText(text);
}

int CScanPrefView::OnScanJobDisplayMessage(int wParam, long) {
    SetStatusText(wParam);
    return 0;
}

void CScanPrefView::SetProgressPos(int pos) {
    if (auto* bar = Ctl<QProgressBar>(ProgressCtrl()))
        bar->setValue(pos);
}

void CScanPrefView::SetProgressRange(int low, int high) {
    if (auto* bar = Ctl<QProgressBar>(ProgressCtrl()))
        bar->setRange(low, high);
}

void CScanPrefView::SetBusyCursor(bool on) {
    // Qt keeps override cursors on a stack, so each one set needs exactly one restore. Ignoring a
    // repeated state keeps the two calls in pairs.
    if (on == m_busyCursor)
        return;
    m_busyCursor = on;
    if (on)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void CScanPrefView::StorePageSettings(const tagScanParamBlock& block) {
    if (CScanPrefDoc* doc = Document())
        doc->m_pageScanParam = block;
}

// The result is null without a document, without a preview dialog, or with a dialog that does not
// implement PreviewHost.
PreviewHost* CScanPrefView::Preview() {
    CScanPrefDoc* doc = Document();
    return doc ? dynamic_cast<PreviewHost*>(doc->m_pPreviewDlg.data()) : nullptr;
}

// Shows a row, counted from 0, as the current one in the list and in both edits.
// StoreShownStartRow later reads the start row back from the field written here, so the field
// decides where the next scan begins.
void CScanPrefView::ShowNameRow(int row, bool multipage) {
    m_ui->IDC_1035->setText(QString::number(row + 1));
    ClearNameSelection();
    SelectRow(row);
    m_ui->IDC_1038->setText(NameListText(row, multipage ? 2 : 1));
}

// Takes the settings over from the preview dialog before it switches the setting pages off. The
// result is the start row as shown, counted from 1, or 0 when the field holds no number.
int CScanPrefView::TakePreviewState() {
    CopySettingsFromPreview();
    if (m_pageSetup1)
        m_pageSetup1->EnableControls(false);
    if (m_pageSetup2)
        m_pageSetup2->EnableControls(false);
    if (m_pageSetup3)
        m_pageSetup3->EnableControls(false);
    return m_ui->IDC_1035->text().toInt();
}

void CScanPrefView::DisableNameControls() {
    for (int id : {1035, 1036, 1040, 1037})
        if (QWidget* w = Control(id))
            w->setEnabled(false);
}

void CScanPrefView::BringMainWindowToFront() {
    if (QWidget* w = window()) {
        w->raise();
        w->activateWindow();
    }
}

void CScanPrefView::ShowSerialMaxRow(int nameCount, int currentIndex, bool multipage) {
    if (nameCount <= 0)
        return;
    // An index past the end shows the last row: with 10 names, index 10 becomes row 9, displayed
    // as number 10.
    ShowNameRow(std::clamp(currentIndex, 0, nameCount - 1), multipage);
}

void CScanPrefView::SetNameListText(int row, int column, const QString& text) {
    if (QTreeWidgetItem* item = m_nameList->topLevelItem(row))
        item->setText(column, text);
}

void CScanPrefView::ReleaseLogFileReferences() {
    // The result log holds its saved pages through weak references; the session's end released
    // them, so nothing is left to drop here.
}

// Hands the form's controls to the preview dialog so that it can take their state.
// CopySettingsFromPreview is the way back and passes the same controls in the same order, so a
// change to one list belongs in both.
void CScanPrefView::CopySettingsToPreview() {
    CScanPrefDoc* doc = Document();
    if (auto* dlg = doc ? qobject_cast<CPreviewDlg*>(doc->m_pPreviewDlg.data()) : nullptr)
        dlg->TakeViewSettings(
            {m_ui->IDC_1045, m_rotation, m_ui->IDC_1033, m_pageSetup1, m_pageSetup2, m_pageSetup3});
}

void CScanPrefView::CopySettingsFromPreview() {
    CScanPrefDoc* doc = Document();
    if (auto* dlg = doc ? qobject_cast<CPreviewDlg*>(doc->m_pPreviewDlg.data()) : nullptr)
        dlg->GiveViewSettings(
            {m_ui->IDC_1045, m_rotation, m_ui->IDC_1033, m_pageSetup1, m_pageSetup2, m_pageSetup3});
}

void CScanPrefView::EnableScanStateControls() {
    // The scan flag is read at the moment of the call, so a caller that starts or ends a scan has
    // to change the flag first.
    const bool idle = !Scanning();
    for (int id : {1037, 1126, 1025, 1038, 1035, 1036, 1040, 1022, 1039, 1027})
        if (QWidget* w = Control(id))
            w->setEnabled(idle);
    m_outputType->setEnabled(idle);
}

// Removes the marker file and then frees its object. Without a marker it does nothing, so it can
// be called after a refused start as well as at the end of a scan.
void CScanPrefView::ReleaseMarker() {
    if (m_pDummyFile)
        m_pDummyFile->Remove();
    m_pDummyFile.reset();
}

// Serves both meanings of the button. With the scan flag set it stops; otherwise it runs the start
// tests and, when they pass, starts.
void CScanPrefView::OnStartStopScan() {
    // A stop is taken during a driver transfer too: the session finishes the sheet in hand,
    // saves it and ends at the sheet boundary. Only a start waits for the transfer to end.
    if (Scanning()) {
        StopScan();
        return;
    }
    if (ScanEngineHost().InScannerCall().load())
        return;
    // The tests in CheckStart can wait on messages, and the guard drops a further press of the
    // button that arrives in the meantime.
    if (m_startGuard)
        return;
    m_startGuard = true;
    const bool ok = CheckStart();
    if (!ok)
        ReleaseMarker(); // a refused start leaves no marker behind for the next one to meet
    else
        StartScan();
    m_startGuard = false;
}

// Runs the tests that come before a scan and returns false at the first that fails. Some steps
// leave something behind: the print-sheet marker is created, the preview dialog receives the
// settings, and a missing save folder may be made. Of these the caller takes back only the marker.
bool CScanPrefView::CheckStart() {
    CScanParam* p = Params();
    CScanPrefDoc* doc = Document();
    if (!p || !doc)
        return false;
    if (!PrepareStartOutputs())
        return false;
    // The previous session (of any scan owner) has not ended yet.
    if ((g_scanThread && g_scanThread->Running()) || ScanViewsHost().ScanThreadRunning())
        return false;
    // In a red-black mode with size mode 3 and action speed 0, a custom length of 7500 is accepted
    // and 7501 is refused.
    if ((p->m_colorMode == 4 || p->m_colorMode == 5) && p->m_sizeMode == 3 &&
        CurrentScanPageSettings().m_ActionModeSpeed == 0 && p->m_customLength > 7500) {
        AppMessageBoxId(kMsgRedBlackLength, MB_OK);
        return false;
    }
    const QString temp = GetUserTempFolder();
    // The message names the root of the volume that holds the temporary folder, which may be
    // another volume than the one scans are saved to.
    if (GetFreeDiskSpace(temp) < kWorkSpaceBytes) {
        const QString mount = QStorageInfo(temp).rootPath();
        AppMessageBox(LoadResString(kMsgWorkSpace) + QLatin1Char(' ') + mount, MB_OK | MB_ICONERROR);
        return false;
    }
    CopySettingsToPreview();
    // For KVD output in size mode 2 the page height worked out from resolution, length and scale
    // may reach 65535; a height of 65536 is refused.
    if (ScanViewsHost().KvdAvailable() && p->m_outputType == 3 && p->m_sizeMode == 2 &&
        KvdPageHeight(p->m_resolution, p->m_customLength, int(p->m_scale)) > 65535) {
        AppMessageBoxId(kMsgKvdTooLarge, MB_OK | MB_ICONERROR);
        return false;
    }
    // A session that saves no files skips the tests of names and save folder.
    const bool saves = SavesScannedFiles();
    if (saves && !CheckNameLengths())
        return false; // message 1021 shown
    // The duplicate test reads the single-page names in column 1, so it has no meaning for a
    // multipage scan.
    if (saves && !p->m_multipage && !CheckDuplicateNames())
        return false;
    // This is a notice and not a refusal: the start goes on after it.
    if ((p->m_autoDeskew || p->m_despeckle) && !p->m_preview && p->m_colorMode < 2)
        AppMessageBoxId(kMsgPreviewOff, MB_OK);
    return !saves || CheckSaveFolder();
}

bool CScanPrefView::PrepareStartOutputs() {
    CScanParam* p = Params();
    if (ScanViewsHost().PjSheetPrintEnabled() && p->m_pjSheetPrint) {
        const QString folder = GetPJSheetFolder();
        // The marker is held in the member for the length of the session. OnTerminateScan releases
        // it at the end, and OnStartStopScan does so when a later test refuses the start.
        m_pDummyFile = std::make_unique<CPrintSheetMarker>();
        if (!m_pDummyFile->Create(folder)) {
            m_pDummyFile.reset();
            AppMessageBoxId(kMsgPjSheet, MB_OK | MB_ICONERROR, folder);
            return false;
        }
    }
    return true;
}

bool CScanPrefView::CheckDuplicateNames() {
    CScanParam* p = Params();
    // The smaller of the two counts is used, so no row is compared that the settings do not count
    // or the list does not have.
    const int n = p ? std::min<int>(p->m_nameCount, m_nameList->topLevelItemCount()) : 0;
    QStringList names;
    for (int r = 0; r < n; ++r)
        names << NameListText(r, 1);
    QStatusBar* bar = GetMainFrameStatusBar();
    QProgressBar* progress = nullptr;
    if (bar) {
        progress = new QProgressBar(bar);
        // Qt shows a range of 0 to 0 as a busy animation, so an empty list gets 0 to 1.
        progress->setRange(0, std::max(1, n));
        progress->setTextVisible(false);
        bar->addWidget(progress);
        bar->showMessage(LoadResString(kStrBusy));
    }
    int k = -1, i = -1;
    const bool twin = FindDuplicateNames(names, k, i, [progress](int row) {
        if (progress)
            progress->setValue(row);
    });
    if (bar) {
        bar->clearMessage();
        // removeWidget takes the bar out of the layout and hides it but does not free it, which is
        // why the delete follows.
        bar->removeWidget(progress);
        delete progress;
    }
    if (!twin)
        return true;
    // The later of the two rows is selected. The message numbers both from 1 with four digits, so
    // rows 2 and 6 appear as 0003 and 0007.
    const int shown = std::max(k, i);
    ClearNameSelection();
    SelectRow(shown);
    const QString text = QStringLiteral("%1\n%2 %3\n%4 %5")
                             .arg(LoadResString(kMsgDuplicate))
                             .arg(k + 1, 4, 10, QLatin1Char('0'))
                             .arg(names[k])
                             .arg(i + 1, 4, 10, QLatin1Char('0'))
                             .arg(names[i]);
    AppMessageBox(text, MB_OK | MB_ICONERROR);
    return false;
}

// Makes sure that the save folder exists, can be written to and has room. A missing folder is
// created if the user agrees, and it stays even if a later test refuses the start.
bool CScanPrefView::CheckSaveFolder() {
    CScanParam* p = Params();
    const QString folder = FromFixed(p->m_saveFolder);
    // The folder is tested by its path; the process's current directory is left alone.
    if (!QFileInfo(folder).isDir()) {
        if (AppMessageBoxId(kMsgNoFolder, MB_YESNO | MB_ICONQUESTION, folder) != IDYES)
            return false;
        // The folder is looked up again after mkpath, so the tests go on only when a folder really
        // stands at that path.
        if (folder.isEmpty() || !QDir().mkpath(folder) || !QFileInfo(folder).isDir()) {
            AppMessageBoxId(kMsgFolderFailed, MB_OK | MB_ICONERROR, folder);
            return false;
        }
    }
    if (!IsFolderWritable(folder)) {
        AppMessageBoxId(kMsgNotReady, MB_OK | MB_ICONERROR, folder);
        return false;
    }
    // Little free space can also mean that the folder has gone since the test above, so the two
    // cases get different messages.
    if (GetFreeDiskSpace(folder) < kSaveSpaceBytes) {
        if (!QFileInfo::exists(folder))
            AppMessageBoxId(kMsgNotReady, MB_OK | MB_ICONERROR, folder);
        else
            AppMessageBoxId(kMsgSaveSpace, MB_OK | MB_ICONWARNING);
        return false;
    }
    return true;
}

// Sets up the form and the shared flags and then starts the session thread. The scan flag, start
// row and owner mark are in place before BeginScanSession, because the thread begins to work at
// once. The controls are locked last, since EnableScanStateControls reads the flag.
void CScanPrefView::StartScan() {
    CScanParam* p = Params();
    CScanPrefDoc* doc = Document();
    // The last session's log lies in its own sub-folder. Closing it here keeps lines of the new
    // session out of it.
    if (m_subfolderLogOpen) {
        CloseScanLog();
        m_subfolderLogOpen = 0;
    }
    doc->ClearMultipageGroups();
    if (m_resultLog)
        m_resultLog->EndTextTickets();
    ScanEngineHost().Scanning().store(1);
    m_ui->IDC_1042->setText(LoadResString(kStrStopScan));
    m_ui->IDC_1042->setEnabled(false);
    // The row found is written back to the field in the line after next, so the user sees the row
    // that is really used even if the text was adjusted.
    const int idx = ScanStartRow(m_ui->IDC_1035->text(), p->m_nameCount);
    p->m_currentIndex = idx;
    m_ui->IDC_1035->setText(QString::number(idx + 1));
    // The sub-folder is not made here but on the first call of PrepareOutputFolder, so its time
    // stamp is the time of that call and not of the button press.
    m_subfolderPending = p->m_saveToSubfolder;
    ClearNameSelection();
    SelectRow(idx);
    m_ui->IDC_1038->setText(NameListText(idx, p->m_multipage ? 2 : 1));
    WriteJobLog(QStringLiteral("Start Scan: ") + doc->GetTitle());
    m_scanOwner = 1;

    // The owner is fixed before the thread starts; the thread ends by itself and is joined once
    // it has signalled its end.
    BeforeScanThreadStarts();
    // However the session ends (the serial maximum, the data limit, a stop in the preview dialog
    // or here), its end is taken from the thread's finished signal, connected before it runs.
    const int session = ++m_sessionSerial;
    m_workEntries.SessionStarts(GetLogWorkPath());
    BeginScanSession(g_scanThread, *this, [this, session](CScanThread& thread) {
        // The queued connection runs OnSessionEnded in the view's thread and not inside the
        // emitting code. The session number and thread pointer travel with it, so a signal that
        // arrives late can be told from one of the session now running.
        connect(
            &thread, &CScanThread::finished, this,
            [this, session, t = &thread] { OnSessionEnded(session, t); }, Qt::QueuedConnection);
        if (g_scanThreadSetup)
            g_scanThreadSetup(thread);
    });
    // The button stays disabled for a short pause; the UI keeps running meanwhile.
    m_startPause = true;
    // The timer is bound to the view and does not fire after the view is gone. If a stop is
    // already under way, StopScan takes care of the button itself.
    QTimer::singleShot(kStartButtonPauseMs, this, [this] {
        m_startPause = false;
        if (!m_stopping)
            UpdateStartButton(true);
    });
    EnableScanStateControls();
    CUiRefresh::Request();
}

void CScanPrefView::StopScan() {
    if (m_stopping)
        return; // a stop is already waiting further up the stack
    m_ui->IDC_1042->setEnabled(false);
    // The owner mark and the stop flag change before the scan flag is cleared. A finished signal
    // delivered during the wait then makes OnSessionEnded return, and the clean-up below runs
    // once.
    m_scanOwner = 0;
    m_stopping = 1;
    ScanEngineHost().Scanning().store(0);
    ScanViewsHost().SetStopInProgress(1);
    WaitForStoppedScan(this, g_scanThread, m_stopWaitBusy);
    CScanThread::Delete(g_scanThread); // finished: the join returns at once
    ScanViewsHost().SetScanThread(nullptr);
    ScanViewsHost().SetStopInProgress(0);
    GrayCloseCommands(this, false);
    m_ui->IDC_1042->setText(LoadResString(kStrStartScan));
    m_stopping = 0;
    m_ui->IDC_1042->setEnabled(true);
    // Taken after the session has ended, so that changes made in the preview dialog during the
    // scan reach the form. The start row is stored later from the field shown.
    CopySettingsFromPreview();
    m_workEntries.SessionEnded(GetLogWorkPath());
    AfterStopWait();
    StoreShownStartRow();
    EnableScanStateControls();
    CUiRefresh::Request();
}

void CScanPrefView::OnSessionEnded(int session, CScanThread* thread) {
    // A stop from this form has done all of this already; a later session is not this one's.
    if (session != m_sessionSerial || !m_scanOwner || m_stopping)
        return;
    m_scanOwner = 0;
    m_workEntries.SessionEnded(GetLogWorkPath());
    // The slot is emptied only if it still holds the thread that sent the signal; a newer thread
    // in it stays untouched.
    if (g_scanThread.get() == thread) {
        CScanThread::Delete(g_scanThread); // finished: the join returns at once
        ScanViewsHost().SetScanThread(nullptr);
    }
    GrayCloseCommands(this, false);
    StoreShownStartRow();
    EnableScanStateControls();
    CUiRefresh::Request();
}

void CScanPrefView::StoreShownStartRow() {
    // The next scan starts at the row the form shows, and a saved document keeps that row: a
    // row behind it would give the next scan's first page the name of a page already scanned.
    CScanParam* p = Params();
    if (p && p->m_nameCount > 0)
        p->m_currentIndex = ScanStartRow(m_ui->IDC_1035->text(), p->m_nameCount);
}

void CScanPrefView::AfterStopWait() {
    // The page files of this form's sessions go; what other forms keep in the folder stays.
    m_workEntries.RemoveOwnEntries(GetLogWorkPath());
}

// With a non-zero argument it locks the setting pages and the frame's close command for a scan.
// With zero it opens them again according to the copy mode.
int CScanPrefView::OnControlSysMenu(int wParam, long) {
    if (wParam != 0) {
        for (CScanSettingPage* page :
             std::initializer_list<CScanSettingPage*>{m_pageSetup1, m_pageSetup2, m_pageSetup3})
            if (page)
                page->EnableControls(false);
    } else {
        // The settings come back from the preview dialog before the pages are enabled, so the user
        // goes on from the values the dialog held.
        CopySettingsFromPreview();
        CScanParam* p = Params();
        const bool copier = p && p->m_copyMode == 1;
        if (m_pageSetup1)
            m_pageSetup1->EnableControls(true);
        if (m_pageSetup2)
            m_pageSetup2->EnableControls(!copier);
        if (m_pageSetup3)
            m_pageSetup3->EnableControls(!copier);
    }
    GrayCloseCommands(this, wParam != 0);
    return 0;
}

void CScanPrefView::OnScanFinished() {
    // The flag has to be cleared first, because EnableScanStateControls unlocks the controls only
    // when it finds no scan flagged.
    ScanEngineHost().Scanning().store(0);
    m_ui->IDC_1042->setText(LoadResString(kStrStartScan));
    EnableScanStateControls();
}

// Does the closing work of a session. A multipage scan has its collected output finished and its
// remaining rows selected again; then the print-sheet marker is removed and the job list for the
// sheets is written. A failure is reported by a message, while the result stays 0.
int CScanPrefView::OnTerminateScan(int, long) {
    CScanParam* p = Params();
    CScanPrefDoc* doc = Document();
    if (p && doc && p->m_multipage) {
        IScanEngineHost& engine = ScanEngineHost();
        // The file that the engine still holds is closed and its pointer cleared before FinishScan
        // runs, so FinishScan does not meet it open there.
        if (CHeldFile* target = engine.NameListFile()) {
            if (target->IsOpen())
                target->Close();
            engine.SetNameListFile(nullptr);
        }
        if (!doc->FinishScan())
            AppMessageBoxId(kMsgSaveFailed, MB_OK | MB_ICONERROR);
        CWaitCursor wait;
        if (ScanViewsHost().SelectAllNamesInMultipage()) {
            const int rows = std::min<int>(p->m_nameCount, m_nameList->topLevelItemCount());
            // The first selected row is the start row shown, kept within the list.
            const int first = std::clamp(m_ui->IDC_1035->text().toInt(), 1, std::max(1, rows)) - 1;
            // With "4" in the start field and ten rows, rows 3 to 9 are selected and rows 0 to 2
            // are cleared. A field without a number counts as 1 and selects the whole list.
            for (int r = 0; r < rows; ++r)
                if (QTreeWidgetItem* item = m_nameList->topLevelItem(r))
                    item->setSelected(r >= first);
            m_nameList->viewport()->update();
        }
    }
    const QString folder = GetPJSheetFolder();
    // The marker goes at the end of each session, also when no sheet was collected, and before the
    // job list is written.
    ReleaseMarker();
    if (doc && ScanViewsHost().PjSheetPrintEnabled() && p && p->m_pjSheetPrint &&
        !doc->m_pjSheetFiles.isEmpty()) {
        if (!WritePjSheetJobList(folder, doc->m_pjSheetFiles, QDateTime::currentDateTime()))
            AppMessageBoxId(kMsgPjSheet, MB_OK | MB_ICONERROR, folder);
    }
    // The list is emptied even when writing it failed, so that the next session's job list does
    // not name these sheets again.
    if (doc)
        doc->m_pjSheetFiles.clear();
    return 0;
}
