/*
 * Shows the sheets of a CSV check-in job as a list, runs the scan session that fills them with
 * pages and passes the result on to checkout or delivery. StartScan resets the sheet states, picks
 * the first row and begins the session; the engine then calls back through TakeNextJob,
 * OnJobScanned or SkipCurrentJob, and OnScanFinished. Normal check-in and re-check-in share this
 * code, and m_recheckinMode decides how rows map to entries and which state means waiting. Option
 * handlers write straight into the parameters that Params() returns. The global Scanning flag,
 * m_stopping and the thread pointer together tell whether a session is in progress.
 */
#include "csvjob/CheckinFormView.h"

#include "base/DiskUtils.h"
#include "base/RegisteredMessages.h"
#include "controls/CMyProgressCtrl.h"
#include "controls/CXListCtrl.h"
#include "csvcore/CCheckinjob.h"
#include "csvcore/CScanjob.h"
#include "csvcore/CScanjobHolder.h"
#include "csvcore/CsvJobText.h"
#include "csvjob/CCheckinDelivery.h"
#include "csvjob/CRunStatus.h"
#include "csvjob/CsvViewParts.h"
#include "csvjob/CsvViewsHost.h"
#include "platform/MessageBox.h"
#include "platform/RegisteredMessage.h"
#include "platform/StringTable.h"
#include "platform/UiRefresh.h"
#include "scanengine/CScanThread.h"
#include "scanengine/ScanEngineHost.h"
#include "scanparam/PageSetup1.h"
#include "scanparam/PageSetup2.h"
#include "scanparam/PageSetup3.h"
#include "scanparam/ScanPageHost.h"
#include "scanparam/ScanPrefDoc.h"
#include "scanviews/CPreviewDlg.h"
#include "scanviews/RotationBySizeControls.h"
#include "scanviews/ScanPrefRules.h"
#include "scanviews/ScanPrefView.h"
#include "scanviews/ScanStartChecks.h"
#include "scanviews/ScanViewsHost.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStorageInfo>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>

namespace {

constexpr int kMsgWorkSpace = 1009;
constexpr int kMsgKvdTooLarge = 2517;
constexpr int kMsgJpegWithCopy = 2062;
constexpr int kMsgJpegMultipage = 2512;
constexpr int kMsgLeaveCsv = 3508;
constexpr int kMsgAbortRecheckin = 3502;
constexpr int kMsgAbortCheckin = 3503;
constexpr int kMsgNothingScanned = 3504;
constexpr int kMsgNoSheet = 3510;
constexpr int kMsgAllDone = 3514;
constexpr int kMsgCloseRun = 3518;
constexpr int kStrStopScan = 1025;
constexpr int kStrStartScan = 1027;
constexpr int kStrChooseRow = 1028;
constexpr int kStrSettingUp = 3512;
constexpr int kStrStopping = 3513;
constexpr int kStrSheet = 3515;
constexpr int kStrPage = 3516;
constexpr int kStrSinglePage = 3517;
constexpr int kStrSheetPromptId = 3519;
constexpr int kStrOpenDetails = 3500;
constexpr int kStrCloseDetails = 3501;
// Looked up in m_pageSetup2, whose control numbers are its own: there 1011 is the colour mode
// list, while in this view 1011 is the abort button.
constexpr int kColorModeComboId = 1011;
// 0x2000000 bytes are 32 MiB. StartScan refuses to begin when the temp folder has less free space
// than this.
constexpr quint64 kWorkSpaceBytes = 0x2000000;
// The list runs from 1x1 to 30x30 and the parameters store its index, so a stored 4 stands for 5x5
// and the highest valid value is 29.
constexpr int kDespeckleSizes = 30;

const QString kScanned = QStringLiteral("スキャン完了");
const QString kAddingPages = QStringLiteral("ページ追加中");
const QString kSkipped = QStringLiteral("スキップ");
const QString kRecheckin = QStringLiteral("再度チェックイン");

// Shared by all instances of the view and handed to BeginScanSession at each start, so it has to
// be set before the session it is meant for.
std::function<void(CScanThread&)> g_scanThreadSetup;

// Covers the waiting state of both modes, so callers need not know which one is active. A null
// entry counts as not waiting, which lets a GetJob result be passed in directly.
bool IsWaiting(const tagCheckin* e) {
    return e && (e->m_state == CCheckinjob::NotDone || e->m_state == CCheckinjob::WaitRecheckin);
}

// For selections made by the program. The view's own lists are connected to activated, which
// setCurrentIndex does not emit; blocking also keeps quiet whatever listens to the index change,
// for example on the setting page's colour mode list.
void SetComboIndex(QComboBox* combo, int index) {
    const QSignalBlocker block(combo);
    combo->setCurrentIndex(index);
}

} // namespace

void CCheckinFormView::SetScanThreadSetup(std::function<void(CScanThread&)> setup) {
    g_scanThreadSetup = std::move(setup);
}

CCheckinFormView::CCheckinFormView(CDocument* document, QWidget* parent) : CView(document, parent) {
    setObjectName(QStringLiteral("CCheckinFormView"));
    BuildControls();
}

CCheckinFormView::~CCheckinFormView() {
    // A session still running is stopped first: the thread must not outlive its owner.
    if (m_pScanThread) {
        // The flag goes to 0 before the thread is deleted, the same order as in StopScan, and the
        // host's pointer is withdrawn last so that it does not keep pointing at a deleted thread.
        ScanEngineHost().Scanning().store(0);
        CScanThread::Delete(m_pScanThread);
        ScanViewsHost().SetScanThread(nullptr);
    }
    // Qt destroys the child widgets after this body has run, so the setting pages outlive the host
    // they were created with and must not use it in their destructors.
    delete m_pageHost;
}

// Files the widget under its number and returns it with its own type, so one expression creates
// it, stores the pointer and makes it reachable through Control(id).
template <class T> T* CCheckinFormView::Add(int id, T* widget) {
    return RegisterControl(m_controls, id, widget);
}

void CCheckinFormView::BuildControls() {
    auto* layout = new QGridLayout(this);
    m_list = Add(1005, new CXListCtrl(this));
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->SetImageList(SheetImages());
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);

    m_start = Add(1, new QPushButton(LoadResString(kStrStartScan), this));
    auto* complete = Add(1001, new QPushButton(QStringLiteral("チェックイン完了"), this));
    auto* abort = Add(1011, new QPushButton(QStringLiteral("チェックイン中止"), this));
    auto* closeRun = Add(1008, new QPushButton(QStringLiteral("マルチページ終了"), this));
    m_single = Add(1006, new QRadioButton(QStringLiteral("シングルページモード"), this));
    m_multi = Add(1007, new QRadioButton(QStringLiteral("マルチページモード"), this));
    m_preview = Add(1045, new QCheckBox(QStringLiteral("プレビュー"), this));
    m_deskew = Add(1028, new QCheckBox(QStringLiteral("自動傾き補正"), this));
    m_despeckle = Add(1029, new QCheckBox(QStringLiteral("ゴミ取り"), this));
    m_despeckleSize = Add(1031, new QComboBox(this));
    for (int n = 1; n <= kDespeckleSizes; ++n)
        m_despeckleSize->addItem(QString::asprintf("%dx%d", n, n));
    m_rotation = Add(1034, new QComboBox(this));
    // The item order is the stored value: FillList uses m_rotationMode directly as the index, so
    // inserting an item in the middle would change the meaning of saved settings.
    m_rotation->addItems({QStringLiteral("無し"), QStringLiteral("全て 90°"), QStringLiteral("全て180°"),
                          QStringLiteral("全て270°"), QStringLiteral("サイズ別")});
    m_rotateBySize = Add(1033, new QPushButton(QStringLiteral("サイズ別"), this));
    m_outputType = Add(1126, new QComboBox(this));
    CScanPrefView::FillOutputTypeList(m_outputType);
    m_copyMode = Add(1025, new QComboBox(this));
    // The index is stored as m_copyMode: 0 reads only, 1 copies with the same settings for
    // reading, 2 copies with different ones. The tests for 0 and 1 further down depend on this
    // order.
    m_copyMode->addItems({QStringLiteral("読み取りのみ"),
                          QStringLiteral("コピーしながら読み取り(コピーと同じ設定)"),
                          QStringLiteral("コピーしながら読み取り(コピーと異なる設定)")});
    m_columnFilter = Add(1054, new QComboBox(this));
    m_columnFilter->addItems({QStringLiteral("すべて"), QStringLiteral("保存名とスキャン結果")});
    m_detailButton = Add(1110, new QPushButton(QStringLiteral("詳細設定を表示する"), this));
    m_statusText = Add(1015, new QPlainTextEdit(this));
    m_statusText->setReadOnly(true);
    QFont mono(QStringLiteral("ＭＳ ゴシック"));
    mono.setPointSize(10);
    // Lets Qt choose another fixed-width font where the named one is not installed.
    mono.setStyleHint(QFont::Monospace);
    m_statusText->setFont(mono);
    m_statusText->setMaximumHeight(70);
    m_engineStatus = Add(1043, new QLabel(QStringLiteral("読み込み準備中です"), this));
    m_progress = Add(1014, new CMyProgressCtrl(this));

    // The setting pages scroll where the view is lower than they are, so that the view fits a
    // small screen with its run buttons in sight.
    m_tabScroll = new QScrollArea(this);
    m_tabScroll->setFrameShape(QFrame::NoFrame);
    m_tabScroll->setWidgetResizable(true);
    m_tabScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tabs = new QTabWidget(m_tabScroll);
    m_tabs->setObjectName(QStringLiteral("IDC_1041"));
    m_pageHost = new CViewPageHost(this);
    m_pageSetup1 = new CPageSetup1(m_tabs);
    m_pageSetup2 = new CPageSetup2(m_tabs);
    m_pageSetup3 = new CPageSetup3(m_tabs);
    m_pageHost->AddDensityPage(m_pageSetup3);
    m_pageSetup1->Create(m_pageHost);
    m_tabs->addTab(m_pageSetup1, LoadResString(513));
    m_pageSetup2->Create(m_pageHost);
    m_tabs->addTab(m_pageSetup2, LoadResString(514));
    m_pageSetup3->Create(m_pageHost);
    m_tabs->addTab(m_pageSetup3, LoadResString(515));
    m_tabScroll->setWidget(m_tabs);
    // With the horizontal bar switched off, the width has to hold the pages plus the vertical bar;
    // otherwise the right edge of the pages would be cut off as soon as that bar appears.
    m_tabScroll->setMinimumWidth(m_tabs->sizeHint().width() +
                                 m_tabScroll->verticalScrollBar()->sizeHint().width());

    auto* options = new QGroupBox(this);
    auto* grid = new QGridLayout(options);
    grid->addWidget(m_single, 0, 0);
    grid->addWidget(m_multi, 0, 1);
    grid->addWidget(closeRun, 0, 2);
    grid->addWidget(m_preview, 1, 0);
    grid->addWidget(m_deskew, 1, 1);
    grid->addWidget(m_despeckle, 2, 0);
    grid->addWidget(m_despeckleSize, 2, 1);
    grid->addWidget(m_rotation, 3, 0);
    grid->addWidget(m_rotateBySize, 3, 1);
    grid->addWidget(m_outputType, 4, 0);
    grid->addWidget(m_copyMode, 4, 1, 1, 2);
    grid->addWidget(m_columnFilter, 5, 0);
    grid->addWidget(m_detailButton, 5, 1);

    layout->addWidget(m_list, 0, 0, 1, 3);
    layout->addWidget(m_tabScroll, 0, 3, 3, 1);
    layout->addWidget(options, 1, 0, 1, 3);
    layout->addWidget(m_statusText, 2, 0, 1, 3);
    layout->addWidget(m_engineStatus, 3, 0, 1, 2);
    layout->addWidget(m_progress, 3, 2);
    layout->addWidget(m_start, 4, 0);
    layout->addWidget(complete, 4, 1);
    layout->addWidget(abort, 4, 2);
    layout->setColumnStretch(0, 1);

    // The signals used here, clicked and activated, come from user actions and not from setChecked
    // or setCurrentIndex. FillList can therefore load the controls without running these handlers,
    // and has to call a handler itself where it wants its effect.
    connect(m_start, &QPushButton::clicked, this, &CCheckinFormView::OnStartStop);
    connect(complete, &QPushButton::clicked, this, &CCheckinFormView::OnComplete);
    connect(abort, &QPushButton::clicked, this, &CCheckinFormView::OnAbort);
    connect(closeRun, &QPushButton::clicked, this, &CCheckinFormView::OnCloseRun);
    connect(m_single, &QRadioButton::clicked, this, &CCheckinFormView::OnSinglePage);
    connect(m_multi, &QRadioButton::clicked, this, &CCheckinFormView::OnMultipage);
    connect(m_preview, &QCheckBox::clicked, this, &CCheckinFormView::OnPreviewCheck);
    connect(m_deskew, &QCheckBox::clicked, this, &CCheckinFormView::OnDeskewCheck);
    connect(m_despeckle, &QCheckBox::clicked, this, &CCheckinFormView::OnDespeckleCheck);
    connect(m_despeckleSize, &QComboBox::activated, this, &CCheckinFormView::OnDespeckleSize);
    connect(m_rotation, &QComboBox::activated, this, &CCheckinFormView::OnRotationChange);
    connect(m_rotateBySize, &QPushButton::clicked, this, &CCheckinFormView::OnRotationBySize);
    connect(m_outputType, &QComboBox::activated, this, &CCheckinFormView::OnOutputTypeChange);
    connect(m_copyMode, &QComboBox::activated, this, &CCheckinFormView::OnCopyModeChange);
    connect(m_columnFilter, &QComboBox::activated, this, &CCheckinFormView::OnColumnFilterChange);
    connect(m_detailButton, &QPushButton::clicked, this, &CCheckinFormView::OnToggleDetailTab);
    connect(m_list, &CXListCtrl::checkboxClicked, this, &CCheckinFormView::OnCheckboxClicked);
    // An empty selection leaves m_currentRow as it is. That matters because SelectRow clears the
    // selection before it sets the new one, and FillList empties the list before it goes back to
    // the current row.
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, [this] {
        const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
        if (!selected.isEmpty())
            m_currentRow = m_list->indexOfTopLevelItem(selected.first());
    });
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        QMenu menu(this);
        QAction* clear = menu.addAction(QStringLiteral("すべてのスキップを解除"));
        clear->setData(32855);
        if (menu.exec(m_list->viewport()->mapToGlobal(pos)) == clear)
            OnClearAllSkips();
    });

    // Not started here. FollowScanActivity switches both repeating timers on and off, and each
    // tick asks it again after its own work, so they end themselves once the scan is over.
    m_timer100 = new QTimer(this);
    m_timer100->setInterval(500);
    connect(m_timer100, &QTimer::timeout, this, [this] {
        OnTimer(kTimerRunButtons);
        FollowScanActivity();
    });
    m_timer1000 = new QTimer(this);
    m_timer1000->setInterval(1000);
    connect(m_timer1000, &QTimer::timeout, this, [this] {
        OnTimer(kTimerStartButton);
        FollowScanActivity();
    });
    m_timer200 = new QTimer(this);
    m_timer200->setSingleShot(true);
    m_timer200->setInterval(10);
    connect(m_timer200, &QTimer::timeout, this, [this] { OnTimer(kTimerHideTab); });
    setAcceptDrops(true);
}

void CCheckinFormView::OnInitialUpdate() {
    CView::OnInitialUpdate();
    // The buttons follow every announced change; the timers run only while a scan goes on.
    m_followsChanges = true;
    CUiRefresh::Follow(this, &CCheckinFormView::OnUiRefresh);
}

void CCheckinFormView::OnUiRefresh() {
    OnTimer(kTimerRunButtons);
    OnTimer(kTimerStartButton);
    FollowScanActivity();
}

void CCheckinFormView::FollowScanActivity() {
    // While a scan runs or stops (this view's or another's), the scan thread changes what the
    // buttons depend on without any input: the timers look at it, and stop once it is over.
    CScanThread* other = CScanPrefView::CurrentScanThread();
    // Until OnInitialUpdate sets m_followsChanges the answer is false and the timers stay off.
    // m_stopping is part of the test because StopScan sets the Scanning flag to 0 before the
    // thread has ended.
    const bool goesOn =
        m_followsChanges &&
        (m_stopping || ScanEngineHost().Scanning().load() || (m_pScanThread && m_pScanThread->Running()) ||
         (other && other->Running()) || ScanViewsHost().ScanThreadRunning());
    CUiRefresh::FollowActivity(goesOn, {m_timer100, m_timer1000});
}

// ---------------------------------------------------------------- access

CScanPrefDoc* CCheckinFormView::Doc() const {
    // Null when the view has no document or one of another class; the accessors below that use the
    // result directly test for this.
    return qobject_cast<CScanPrefDoc*>(GetDocument());
}

CScanjob* CCheckinFormView::Job() const {
    return HeldJobOf(Doc());
}

CCheckinjob* CCheckinFormView::Jobs() const {
    return CheckinJobsOf(Doc());
}

CScanParam* CCheckinFormView::Params() const {
    // Returns the live parameters, not a copy, so a change made by a handler is what later readers
    // of the same object see. Null without a document.
    CScanPrefDoc* doc = Doc();
    return doc ? doc->ParamsInForce() : nullptr;
}

CPreviewDlg* CCheckinFormView::PreviewDialog() const {
    // Asked for afresh at each use instead of being kept, and null when the document has no
    // preview dialog, so each user of the result has to allow for its absence.
    CScanPrefDoc* doc = Doc();
    return doc ? qobject_cast<CPreviewDlg*>(doc->m_pPreviewDlg.data()) : nullptr;
}

QTimer* CCheckinFormView::Timer(int id) const {
    switch (id) {
    case kTimerRunButtons:
        return m_timer100;
    case kTimerStartButton:
        return m_timer1000;
    case kTimerHideTab:
        return m_timer200;
    default:
        return nullptr;
    }
}

QString CCheckinFormView::StatusText() const {
    return m_statusText->toPlainText();
}

void CCheckinFormView::SetStatusText(const QString& text) {
    QString shown = text;
    // Line ends are reduced to a single LF, which is also the form in which StatusText returns the
    // text.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    m_statusText->setPlainText(shown);
}

void CCheckinFormView::SetStatusTextId(int id) {
    SetStatusText(LoadResString(id));
}

QWidget* CCheckinFormView::ProgressCtrl() const {
    return m_progress;
}

void CCheckinFormView::EnableStartButton(bool enable) {
    m_start->setEnabled(enable);
}

QString CCheckinFormView::DocumentTitle() const {
    CScanPrefDoc* doc = Doc();
    return doc ? doc->GetTitle() : QString();
}

void CCheckinFormView::StorePageSettings(const tagScanParamBlock& block) {
    if (CScanPrefDoc* doc = Doc())
        doc->m_pageScanParam = block;
}

PreviewHost* CCheckinFormView::Preview() {
    return PreviewDialog();
}

void CCheckinFormView::BringMainWindowToFront() {
    if (QWidget* w = window()) {
        w->raise();
        w->activateWindow();
    }
}

// ---------------------------------------------------------------- rows and entries

int CCheckinFormView::EntryOfRow(int row) const {
    if (row < 0 || row >= m_list->RowCount())
        return -1;
    // In normal mode the row number itself serves as the entry index. Re-check-in lists only the
    // waiting entries, so the index comes from the row data: with entries 2 and 5 listed, rows 0
    // and 1 carry 2 and 5, and row 1 gives entry 5.
    return m_recheckinMode ? m_list->GetRowData(row) : row;
}

int CCheckinFormView::RowOfEntry(int entry, bool clearBoxOnly) const {
    // Normal mode needs no search, and an entry of -1 comes back as -1. clearBoxOnly has an effect
    // only in the re-check-in search below, where it passes over a row whose skip box is checked.
    if (!m_recheckinMode)
        return entry < m_list->RowCount() ? entry : -1;
    for (int r = 0; r < m_list->RowCount(); ++r)
        if (m_list->GetRowData(r) == entry && (!clearBoxOnly || m_list->GetCellCheck(r, 0) != 1))
            return r;
    return -1;
}

void CCheckinFormView::SelectRow(int row) {
    // A row that does not exist, such as row 0 of an empty list, changes nothing. Otherwise the
    // new selection also sets m_currentRow through the itemSelectionChanged handler.
    QTreeWidgetItem* item = m_list->topLevelItem(row);
    if (!item)
        return;
    m_list->clearSelection();
    item->setSelected(true);
    m_list->setCurrentItem(item);
    m_list->scrollToItem(item);
}

bool CCheckinFormView::AnyRowWaiting() const {
    CCheckinjob* jobs = Jobs();
    if (!jobs)
        return false;
    // Goes through the listed rows, not all entries of the job, so waiting entries that are not
    // shown do not count.
    for (int r = 0; r < m_list->RowCount(); ++r)
        if (IsWaiting(jobs->GetJob(EntryOfRow(r))))
            return true;
    return false;
}

bool CCheckinFormView::ChooseNextSheet() {
    CCheckinjob* jobs = Jobs();
    if (!jobs)
        return false;
    // The result tells whether the job still has a sheet to scan, and the engine's calls return
    // it. When none is found, m_currentRow and the selection stay on the last sheet, which the
    // next prompt then still names.
    bool found = false;
    int row = -1;
    if (!m_recheckinMode) {
        const int entry = jobs->FindFirstPendingJob(&found);
        row = found ? entry : -1;
    } else {
        const int entry = jobs->FindFirstRecheckinJob(&found);
        row = found ? RowOfEntry(entry, true) : -1;
    }
    if (found && row >= 0) {
        m_currentRow = row;
        SelectRow(row);
    }
    return found;
}

int CCheckinFormView::CurrentEntry() const {
    // The sheet that took the engine's page (TakeNextJob) is the one in state 1; in normal mode it
    // is the sheet of m_currentRow. A page taken when no sheet was waiting belongs to none.
    CCheckinjob* jobs = Jobs();
    return jobs ? jobs->FindScanningJob() : -1;
}

QString CCheckinFormView::SheetPrompt(bool withPage) const {
    // Mind the argument order: the list's text and image calls take the column first, its check
    // box calls and GetCell take the row first.
    const QString name = m_list->GetCellText(1, m_currentRow);
    QString text = LoadResString(kStrSheet, name);
    if (!withPage)
        return text;
    bool multipage = false;
    // In re-check-in the sheet's own run mark decides, in normal mode the current setting. During
    // a run with m_runPageNo at 3 the prompt is the sheet text, the page text and "3"; otherwise
    // the single-page text follows the sheet text.
    if (m_recheckinMode) {
        CCheckinjob* jobs = Jobs();
        const tagCheckin* e = jobs ? jobs->GetJob(EntryOfRow(m_currentRow)) : nullptr;
        multipage = e && e->m_multipageRun;
    } else if (CScanParam* p = Params()) {
        multipage = p->m_multipage != 0;
    }
    if (multipage)
        return text + LoadResString(kStrPage) + QString::number(m_runPageNo);
    return text + LoadResString(kStrSinglePage);
}

// ---------------------------------------------------------------- messages

bool CCheckinFormView::event(QEvent* event) {
    const int type = static_cast<int>(event->type());
    // The cast makes sure that an event which merely has the same type number, but is of another
    // class, is not read as a message with parameters.
    auto* msg = dynamic_cast<CMessageEvent*>(event);
    if (msg && type == WM_CHANGE_FORMVIEW) {
        ++m_changeFormViewCount;
        OnChangeFormView(false);
        return true;
    }
    if (msg && type == WM_CHANGE_FORMVIEW_RESCAN) {
        ++m_changeFormViewRescanCount;
        OnChangeFormView(true);
        return true;
    }
    if (msg && type == WM_CONTROLSYSMENU_RQ9) {
        ControlSysMenu(int(msg->wParam()), long(msg->lParam()));
        return true;
    }
    if (msg && type == WM_SCANJOB_DISPLAY_MESSAGE) {
        ShowStatusText(int(msg->wParam()), long(msg->lParam()));
        return true;
    }
    if (msg && type == WM_XLISTCTRL_CHECKBOX_CLICKED) {
        OnCheckboxClicked(int(msg->wParam()), int(msg->lParam()));
        return true;
    }
    // Accepted without any action, so that it does not go on to the base class.
    if (msg && type == WM_SETUPCLOSED)
        return true;
    // On the first show only, a 10 ms timer is started that hides the detail tab, so this happens
    // after the show event has been processed and not in the middle of it. The event itself still
    // goes to the base class.
    if (event->type() == QEvent::Show && !m_shownOnce) {
        m_shownOnce = true;
        m_timer200->start();
    }
    return CView::event(event);
}

void CCheckinFormView::dragEnterEvent(QDragEnterEvent* event) {
    AcceptFileDrag(event);
}

void CCheckinFormView::dropEvent(QDropEvent* event) {
    OpenDroppedFiles(event);
}

void CCheckinFormView::OnChangeFormView(bool recheckin) {
    // The mode has to be set before FillList, which uses it to decide which entries are listed and
    // what the row data holds. Resetting m_currentRow makes FillList select the first row.
    m_recheckinMode = recheckin ? 1 : 0;
    m_currentRow = 0;
    m_runPageNo = 1;
    FillList();
    SetStatusTextId(kStrChooseRow);
}

void CCheckinFormView::ShowStatusText(int stringId, long) {
    // This id is not shown as a string of its own: it asks for the prompt of the current sheet,
    // which goes to the large text box. Other ids go to the engine status line and to the preview
    // dialog, if there is one.
    if (stringId == kStrSheetPromptId) {
        SetStatusText(SheetPrompt(true));
        return;
    }
    const QString text = LoadResString(stringId);
    m_engineStatus->setText(text);
    if (CPreviewDlg* dlg = PreviewDialog())
        dlg->SetStatusLine(text);
}

void CCheckinFormView::ShowStatusLine(const QString& text) {
    m_engineStatus->setText(text);
    if (CPreviewDlg* dlg = PreviewDialog())
        dlg->SetStatusLine(text);
}

void CCheckinFormView::ControlSysMenu(int wParam, long) {
    // A nonzero wParam locks the setting pages and grays the close commands. Zero undoes this, but
    // first takes over the values from the preview dialog. With copy mode 1, pages 2 and 3 stay
    // locked because reading then uses the settings of the copy.
    if (wParam != 0) {
        m_pageSetup1->EnableControls(false);
        m_pageSetup2->EnableControls(false);
        m_pageSetup3->EnableControls(false);
    } else {
        CopySettingsFromPreview();
        CScanParam* p = Params();
        const bool copier = p && p->m_copyMode == 1;
        m_pageSetup1->EnableControls(true);
        m_pageSetup2->EnableControls(!copier);
        m_pageSetup3->EnableControls(!copier);
    }
    GrayCloseCommands(this, wParam != 0);
}

// ---------------------------------------------------------------- filling the list

void CCheckinFormView::FillList() {
    // Rebuilds the whole view from the job and leaves it untouched if the job, its entries or the
    // parameters are absent. Loading can also change the parameters: an output type that does not
    // fit the other settings is replaced by TIFF on the way.
    CScanjob* job = Job();
    CCheckinjob* jobs = Jobs();
    CScanParam* p = Params();
    if (!job || !jobs || !p)
        return;
    const bool normal = !m_recheckinMode;

    // 1: the setting pages, the view's and the preview dialog's.
    m_pageSetup1->LoadFromScanParam();
    m_pageSetup2->LoadFromScanParam();
    m_pageSetup3->LoadFromScanParam();
    if (CPreviewDlg* dlg = PreviewDialog()) {
        for (CScanSettingPage* page : std::initializer_list<CScanSettingPage*>{
                 dlg->SettingPage1(), dlg->SettingPage2(), dlg->SettingPage3()})
            if (page)
                page->LoadFromScanParam();
    }

    // 2: the option controls from the job's parameters.
    SetComboIndex(m_copyMode, std::clamp(int(p->m_copyMode), 0, m_copyMode->count() - 1));
    m_deskew->setChecked(p->m_autoDeskew != 0);
    m_despeckle->setChecked(p->m_despeckle != 0);
    // The clamp only affects what is shown: a stored 45 appears as index 29, that is 30x30, and
    // remains 45 in the parameters until the user picks a size.
    SetComboIndex(m_despeckleSize, std::clamp(int(p->m_despeckleSize), 0, kDespeckleSizes - 1));
    m_despeckleSize->setEnabled(p->m_despeckle != 0);
    m_preview->setChecked(p->m_preview != 0);
    if (normal)
        SetComboIndex(m_rotation, std::clamp(int(p->m_rotationMode), 0, m_rotation->count() - 1));
    CScanPrefView::FillOutputTypeList(m_outputType);
    // Done before the list shows the type, so that the display and the parameters agree when KVD
    // is not available.
    if (p->m_outputType == kOutputKvd && !ScanViewsHost().KvdAvailable())
        p->m_outputType = kOutputTiff;
    SetComboIndex(m_outputType, std::clamp(int(p->m_outputType), 0, m_outputType->count() - 1));
    if (normal) {
        UpdateControlStates();
        // The numbers are those of setup page 2; 1015 here is not this view's status text box.
        if (p->m_colorMode > 0)
            for (int id : {1021, 1060, 1015})
                if (QWidget* w = m_pageSetup2->Control(id))
                    w->setEnabled(false);
    }
    if (p->m_multipage) {
        m_multi->setChecked(true);
        // JPEG and multipage exclude each other, the same rule that OnMultipage enforces with a
        // message. Here the type is changed without one, since the user has not chosen anything
        // yet.
        if (normal && p->m_outputType == kOutputJpeg) {
            p->m_outputType = kOutputTiff;
            SetComboIndex(m_outputType, kOutputTiff);
        }
    } else {
        m_single->setChecked(true);
    }
    Control(1008)->setEnabled(p->m_multipage != 0);
    m_single->setEnabled(true);
    m_multi->setEnabled(true);
    SetComboIndex(m_columnFilter, job->m_template.m_checkinColumnFilter == 1 ? 1 : 0);
    // JPEG needs colour mode 2 or higher, the same limit by which OnJobScanned marks a sheet as a
    // colour scan.
    if (normal && p->m_colorMode < 2 && p->m_outputType == kOutputJpeg) {
        p->m_outputType = kOutputTiff;
        SetComboIndex(m_outputType, kOutputTiff);
    }

    // 3: the columns.
    m_list->DeleteAllRows();
    const bool all = m_columnFilter->currentIndex() == 0;
    QStringList headers;
    // A job without entries gets no columns at all. Otherwise three fixed headers come first and,
    // unless the filter is on, one for each further cell of a progress row. Cells 0 and 1 are the
    // save name and the status, which the fixed columns show, so the title of cell k is number k -
    // 2.
    if (jobs->GetCount() > 0) {
        headers << QStringLiteral("スキップ") << QStringLiteral("保存ファイル名")
                << QStringLiteral("スキャン結果");
        const int cells = job->m_rows.isEmpty() ? 0 : int(job->m_rows.first().size());
        if (all)
            for (int k = 2; k < cells; ++k)
                headers << job->m_columnTitles.value(k - 2);
    }
    m_list->setColumnCount(int(headers.size()));
    m_list->setHeaderLabels(headers);
    for (int c = 0; c < headers.size(); ++c)
        m_list->setColumnWidth(c, c == 0 ? 60 : c == 1 ? 150 : 100);
    m_list->SetFirstThreeColumnsOnly(!all);

    // 4: the rows.
    auto addRow = [&](int entryIndex, const tagCheckin& e, bool skip, const QString& result, int image) {
        const int row = m_list->InsertRow(m_list->RowCount(), QString());
        const QStringList cells = job->m_rows.value(e.m_row);
        m_list->SetCellText(1, row, cells.value(0));
        m_list->SetCellText(2, row, result);
        // The skip column shifts everything by one, so cell k goes to column k + 1. With five
        // cells per row there are six headers, and cells 2 to 4 fill columns 3 to 5. With the
        // filter on there are three headers and the loop does not run.
        for (int k = 2; k < headers.size() - 1; ++k)
            m_list->SetCellText(k + 1, row, cells.value(k));
        m_list->SetCellCheck(row, 0, skip ? 1 : 0);
        if (image >= 0)
            m_list->SetCellImage(2, row, image);
        // The two modes store different numbers: the progress row in normal mode, the entry index
        // in re-check-in. EntryOfRow and RowOfEntry read the value in re-check-in only, where they
        // depend on it.
        if (xlistCellRec* cell = m_list->GetCell(row, 0))
            cell->rowData = normal ? e.m_row : entryIndex;
    };
    // Normal mode shows its pass over the progress rows in the status bar.
    std::unique_ptr<CRunStatus> status =
        normal ? std::make_unique<CRunStatus>(int(job->m_rows.size())) : nullptr;
    for (int i = 0; i < jobs->GetCount(); ++i) {
        const tagCheckin* e = jobs->GetJob(i);
        if (!e)
            continue;
        // Reports at entries 0, 100, 200 and so on, which keeps a long list from spending its time
        // on the status bar.
        if (status && i % 100 == 0)
            status->Step(e->m_row);
        if (normal) {
            // Normal mode lists only sheets whose progress cell still says not done. A sheet
            // already scanned in this check-in can be among them, so its result text comes from
            // the entry's state and not from the cell.
            if (job->GetCell(1, e->m_row) != kCsvStatusNotDone)
                continue;
            QString result = job->GetCell(1, e->m_row);
            int image = -1;
            if (e->m_state == CCheckinjob::Scanned) {
                result = kScanned;
                image = e->m_multipageRun ? 2 : 1;
            }
            addRow(i, *e, e->m_state == CCheckinjob::Skipped, result, image);
        } else if (e->m_state == CCheckinjob::WaitRecheckin) {
            addRow(i, *e, false, kRecheckin, -1);
        }
    }

    // 5: the current row, then the copy-mode rules.
    SelectRow(std::clamp(m_currentRow, 0, std::max(0, m_list->RowCount() - 1)));
    // Called by hand because setting the list's index emits no activated signal. It stores the
    // shown index, which may have been clamped, as the copy mode and sets which setting pages are
    // enabled.
    OnCopyModeChange();
}

// ---------------------------------------------------------------- reading options

void CCheckinFormView::Refuse(int messageId, QComboBox* combo, int storedIndex) {
    // The message box runs its own event loop, in which a list handler could be entered again.
    // While the flag is set, OnOutputTypeChange and OnCopyModeChange return at once, so neither
    // can store the refused choice before the list is back on the stored one.
    m_inHandler = true;
    AppMessageBoxId(messageId, MB_OK | MB_ICONERROR);
    SetComboIndex(combo, storedIndex);
    m_inHandler = false;
}

void CCheckinFormView::SelectFirstColorMode() {
    if (auto* combo = m_pageSetup2->Ctl<QComboBox>(kColorModeComboId))
        SetComboIndex(combo, 0);
}

void CCheckinFormView::OnPreviewCheck() {
    if (CScanParam* p = Params())
        p->m_preview = m_preview->isChecked() ? 1 : 0;
    // Box 1115 in the dialog has the opposite sense: it is checked when the preview is off.
    if (CPreviewDlg* dlg = PreviewDialog())
        if (auto* box = dlg->Ctl<QCheckBox>(1115))
            box->setChecked(!m_preview->isChecked());
}

void CCheckinFormView::OnDeskewCheck() {
    if (CScanParam* p = Params())
        p->m_autoDeskew = m_deskew->isChecked() ? 1 : 0;
}

void CCheckinFormView::OnDespeckleCheck() {
    if (CScanParam* p = Params())
        p->m_despeckle = m_despeckle->isChecked() ? 1 : 0;
    m_despeckleSize->setEnabled(m_despeckle->isChecked());
}

void CCheckinFormView::OnDespeckleSize() {
    if (CScanParam* p = Params())
        p->m_despeckleSize = m_despeckleSize->currentIndex();
}

void CCheckinFormView::OnColumnFilterChange() {
    // Kept in the job's template, from which FillList restores the filter when the view is filled
    // again.
    if (CScanjob* job = Job())
        job->m_template.m_checkinColumnFilter = m_columnFilter->currentIndex();
    m_list->SetFirstThreeColumnsOnly(m_columnFilter->currentIndex() == 1);
    m_list->viewport()->update();
}

void CCheckinFormView::OnRotationChange() {
    CPreviewDlg* dlg = PreviewDialog();
    // Unlike OnRotationBySize, this also hands over the preview dialog's rotation list, or null
    // when there is no dialog.
    RotationBySizeControls::OnSelchangeRotation(Params(), m_rotation,
                                                dlg ? dlg->Ctl<QComboBox>(1034) : nullptr, this);
}

void CCheckinFormView::OnRotationBySize() {
    // The preview dialog's list is left as it is here.
    RotationBySizeControls::OnRotationBySize(Params(), m_rotation, nullptr, this);
}

void CCheckinFormView::OnOutputTypeChange() {
    CScanParam* p = Params();
    if (!p || m_inHandler)
        return;
    const int choice = m_outputType->currentIndex();
    // A nonzero result is the number of the message to show. The parameter still holds the
    // previous type at this point, which is what Refuse puts back.
    if (const int refusal = OutputTypeRefusal(*p, choice, ScanViewsHost().KvdNewApi())) {
        Refuse(refusal, m_outputType, p->m_outputType);
        return;
    }
    // KVD output while copying does not go with colour modes 4 and 5, so the colour mode falls
    // back to 0. OnCopyModeChange applies the same rule from the other side, so the order in which
    // the user makes the two choices does not matter.
    if (choice == kOutputKvd && m_copyMode->currentIndex() != 0 &&
        (p->m_colorMode == 4 || p->m_colorMode == 5)) {
        p->m_colorMode = 0;
        SelectFirstColorMode();
    }
    if (choice == kOutputJpeg) {
        // A scanned sheet in black-and-white or with red-black pages cannot go to JPEG.
        if (CCheckinjob* jobs = Jobs())
            for (int i = 0; i < jobs->GetCount(); ++i) {
                const tagCheckin* e = jobs->GetJob(i);
                if (e && e->m_state == CCheckinjob::Scanned && (!e->m_colorScan || e->HasRedBlackPage())) {
                    // One such sheet is enough. The list returns to the stored type without a
                    // message, and the parameters have not been touched.
                    SetComboIndex(m_outputType, p->m_outputType);
                    return;
                }
            }
    }
    // Stored last, because the refusals above need the previous value to restore the list.
    p->m_outputType = choice;
}

void CCheckinFormView::OnCopyModeChange() {
    CScanParam* p = Params();
    if (!p || m_inHandler)
        return;
    const int selection = m_copyMode->currentIndex();
    // The counterpart of the JPEG rule in UpdateControlStates: a user who turns on copying while
    // JPEG is set gets a message and the old copy mode back, and the output type is not changed.
    if (selection != 0 && p->m_outputType == kOutputJpeg) {
        Refuse(kMsgJpegWithCopy, m_copyMode, p->m_copyMode);
        return;
    }
    if (selection != 0 && p->m_outputType == kOutputKvd && (p->m_colorMode == 4 || p->m_colorMode == 5)) {
        p->m_colorMode = 0;
        SelectFirstColorMode();
    }
    p->m_copyMode = selection;
    // Page 1 is usable in every copy mode. Pages 2 and 3 are locked only for mode 1, where reading
    // follows the copy's settings; modes 0 and 2 leave them open.
    m_pageSetup1->EnableControls(true);
    m_pageSetup2->EnableControls(selection != 1);
    m_pageSetup3->EnableControls(selection != 1);
    UpdateControlStates();
}

void CCheckinFormView::UpdateControlStates() {
    CScanParam* p = Params();
    if (!p)
        return;
    // True for reading without copying in colour mode 2 or higher. Only then can JPEG stay, and
    // only then are despeckle and deskew unavailable. Copy mode 0 with colour mode 3 keeps JPEG,
    // whereas copy mode 1 with the same colour mode turns it into TIFF below.
    const bool plain = p->m_copyMode == 0 && p->m_colorMode > 1;
    m_rotation->setEnabled(true);
    m_rotateBySize->setEnabled(true);
    m_despeckle->setEnabled(!plain);
    m_deskew->setEnabled(!plain);
    // Evaluated after the despeckle box has got its new state, since the size is usable only when
    // that box is both enabled and checked.
    m_despeckleSize->setEnabled(m_despeckle->isEnabled() && m_despeckle->isChecked());
    if (p->m_outputType == kOutputJpeg && !plain) {
        p->m_outputType = kOutputTiff;
        SetComboIndex(m_outputType, kOutputTiff);
    }
    m_pageSetup3->LoadFromScanParam();
}

void CCheckinFormView::OnSinglePage() {
    CScanParam* p = Params();
    if (!p)
        return;
    Control(1008)->setEnabled(false);
    if (!p->m_multipage)
        return;
    const bool scanning = ScanEngineHost().Scanning().load() != 0;
    // A page number above 1 means that the open run already has at least one page. Leaving
    // multipage mode would end that run, so the user is asked, and any answer but Yes puts the
    // radio button back.
    if (scanning && m_runPageNo > 1) {
        if (AppMessageBoxId(kMsgCloseRun, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES) {
            m_multi->setChecked(true);
            Control(1008)->setEnabled(true);
            return;
        }
        CloseOpenRun(true);
    }
    // Cleared only after CloseOpenRun, which tests m_multipage and with 0 would merely reset its
    // counters and leave the sheet waiting.
    p->m_multipage = 0;
    m_runPageNo = 1;
    if (scanning)
        SetStatusText(SheetPrompt(true));
}

void CCheckinFormView::OnMultipage() {
    CScanParam* p = Params();
    if (!p)
        return;
    // Refused before anything is stored, so only the radio button has to be put back.
    if (p->m_outputType == kOutputJpeg) {
        AppMessageBoxId(kMsgJpegMultipage, MB_OK | MB_ICONERROR);
        m_single->setChecked(true);
        return;
    }
    Control(1008)->setEnabled(true);
    // Clicking the mode that is already set must not restart the page count of an open run.
    if (!p->m_multipage) {
        p->m_multipage = 1;
        m_runPageNo = 1;
        if (ScanEngineHost().Scanning().load())
            SetStatusText(SheetPrompt(true));
    }
}

void CCheckinFormView::OnToggleDetailTab() {
    // isHidden reports the tab widget's own state. isVisible would also be false while a parent is
    // hidden and could turn the toggle the wrong way.
    ShowDetailTab(m_tabs->isHidden());
}

void CCheckinFormView::ShowDetailTab(bool shown) {
    m_tabs->setVisible(shown);
    // The scroll area has to go along with the tabs, because its minimum width would otherwise
    // keep the space taken in the layout.
    m_tabScroll->setVisible(shown);
    m_detailButton->setText(LoadResString(shown ? kStrCloseDetails : kStrOpenDetails));
    CsvViewsHost().SetCheckinTabShown(shown);
}

void CCheckinFormView::OnCheckboxClicked(int row, int column) {
    CCheckinjob* jobs = Jobs();
    tagCheckin* e = jobs ? jobs->GetJob(EntryOfRow(row)) : nullptr;
    if (column != 0 || !e)
        return;
    // The cell already holds the new value of the click. A scanned sheet cannot be skipped, so its
    // box is cleared again; any other sheet becomes skipped. Clearing the box puts a skipped sheet
    // back into the waiting state of the current mode.
    if (m_list->GetCellCheck(row, 0) == 1) {
        if (e->m_state == CCheckinjob::Scanned)
            m_list->SetCellCheck(row, 0, 0);
        else
            e->m_state = CCheckinjob::Skipped;
    } else if (e->m_state == CCheckinjob::Skipped) {
        e->m_state = m_recheckinMode ? CCheckinjob::WaitRecheckin : CCheckinjob::NotDone;
    }
}

void CCheckinFormView::OnClearAllSkips() {
    CCheckinjob* jobs = Jobs();
    if (!jobs)
        return;
    for (int r = 0; r < m_list->RowCount(); ++r) {
        tagCheckin* e = jobs->GetJob(EntryOfRow(r));
        // Both conditions are needed: StartScan also marks the rows above the start row as skipped
        // without checking their boxes, and those are left alone here.
        if (e && m_list->GetCellCheck(r, 0) == 1 && e->m_state == CCheckinjob::Skipped) {
            m_list->SetCellCheck(r, 0, 0);
            e->m_state = CCheckinjob::NotDone;
        }
    }
}

void CCheckinFormView::OnLeaveCsvMode() {
    // Not while this view's session runs or stops: its sheets are being scanned.
    if (m_stopping || (m_pScanThread && m_pScanThread->Running()))
        return;
    if (AppMessageBoxId(kMsgLeaveCsv, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return;
    if (CScanPrefDoc* doc = Doc())
        doc->ShowSettingsView();
}

// ---------------------------------------------------------------- starting and stopping

void CCheckinFormView::CopySettingsToPreview() {
    if (CPreviewDlg* dlg = PreviewDialog())
        dlg->TakeViewSettings(
            {m_preview, m_rotation, m_rotateBySize, m_pageSetup1, m_pageSetup2, m_pageSetup3});
}

void CCheckinFormView::CopySettingsFromPreview() {
    // The way back of CopySettingsToPreview: the options go to the dialog before a session and are
    // fetched when the session is stopped or the setting pages are unlocked, so changes made in
    // the dialog meanwhile reach the view.
    if (CPreviewDlg* dlg = PreviewDialog())
        dlg->GiveViewSettings(
            {m_preview, m_rotation, m_rotateBySize, m_pageSetup1, m_pageSetup2, m_pageSetup3});
}

void CCheckinFormView::EnableIdleControls(bool idle) {
    m_list->setEnabled(idle);
    // These are the column filter, copy mode, output type, complete and abort controls, which stay
    // locked with the list during a session. The start button is not among them because it then
    // serves as the stop button.
    for (int id : {1054, 1025, 1126, 1001, 1011})
        Control(id)->setEnabled(idle);
}

void CCheckinFormView::OnStartStop() {
    // A click during a scanner call is dropped, not remembered for later.
    if (ScanEngineHost().InScannerCall().load())
        return;
    if (ScanEngineHost().Scanning().load()) {
        // Only the session this view runs is stopped here.
        if (m_pScanThread && !m_stopping)
            StopScan();
        return;
    }
    StartScan();
}

void CCheckinFormView::StartScan() {
    CScanParam* p = Params();
    CCheckinjob* jobs = Jobs();
    CScanPrefDoc* doc = Doc();
    if (!p || !jobs || !doc || !Job())
        return;
    // 1: a previous session (of any owner) has not ended yet.
    if ((m_pScanThread && m_pScanThread->Running()) || ScanViewsHost().ScanThreadRunning())
        return;
    // Sessions can belong to this view, to the views host or to the settings view, so all three
    // are asked before a new one begins.
    CScanThread* other = CScanPrefView::CurrentScanThread();
    if (other && other->Running())
        return;
    // 2, 3: working space and the KVD page length.
    if (GetTempFolderFreeSpace() < kWorkSpaceBytes) {
        // The root of the volume is added to the message so that the user knows which drive needs
        // space.
        const QString mount = QStorageInfo(GetUserTempFolder()).rootPath();
        AppMessageBox(LoadResString(kMsgWorkSpace) + QLatin1Char(' ') + mount, MB_OK | MB_ICONERROR);
        return;
    }
    // Only size mode 2 takes the page length from m_customLength, so only there is the height
    // checked. A height of 65535 still passes, 65536 is refused.
    if (ScanViewsHost().KvdAvailable() && p->m_outputType == kOutputKvd && p->m_sizeMode == 2 &&
        KvdPageHeight(p->m_resolution, p->m_customLength, int(p->m_scale)) > 65535) {
        AppMessageBoxId(kMsgKvdTooLarge, MB_OK | MB_ICONERROR);
        return;
    }
    // 4: the reading options into the preview dialog.
    CopySettingsToPreview();
    // From here on each early return has to enable the button again, as the two below do.
    m_start->setEnabled(false);
    // 5: the start row.
    const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    // Without a selection the session starts from row 0, and m_currentRow is not set until a sheet
    // has been found.
    const int startRow = selected.isEmpty() ? 0 : m_list->indexOfTopLevelItem(selected.first());
    if (!selected.isEmpty())
        m_currentRow = startRow;
    // 6, 7: every listed sheet not scanned waits again; when none does, all check-in work is
    // done. This is told before the skips are applied, so sheets that are only skipped (every box
    // checked) lead to 3510 below rather than to "all done".
    const int waiting = m_recheckinMode ? CCheckinjob::WaitRecheckin : CCheckinjob::NotDone;
    // This also undoes the skips of the previous start, including those given to rows above the
    // old start row, so a later start from a higher row can reach them again. The boxes are not
    // touched and are applied once more below.
    for (int r = 0; r < m_list->RowCount(); ++r)
        if (tagCheckin* e = jobs->GetJob(EntryOfRow(r)); e && e->m_state != CCheckinjob::Scanned)
            e->m_state = waiting;
    if (!m_recheckinMode && !AnyRowWaiting()) {
        AppMessageBoxId(kMsgAllDone, MB_OK);
        m_start->setEnabled(true);
        return;
    }
    // Example with five rows, start row 2, row 0 scanned and the box of row 3 checked: row 0 stays
    // scanned, row 1 is skipped because it lies above the start, row 3 because of its box, and
    // rows 2 and 4 wait. The search that follows then gives row 2.
    for (int r = 0; r < m_list->RowCount(); ++r) {
        tagCheckin* e = jobs->GetJob(EntryOfRow(r));
        if (IsWaiting(e) && (r < startRow || m_list->GetCellCheck(r, 0) == 1))
            e->m_state = CCheckinjob::Skipped;
    }
    // 8: the first sheet to scan from the start row on.
    int first = -1;
    for (int r = startRow; r < m_list->RowCount() && first < 0; ++r)
        if (m_list->GetCellCheck(r, 0) != 1 && IsWaiting(jobs->GetJob(EntryOfRow(r))))
            first = r;
    if (first < 0) {
        AppMessageBoxId(kMsgNoSheet, MB_OK | MB_ICONERROR);
        m_start->setEnabled(true);
        return;
    }
    m_currentRow = first;
    SelectRow(first);

    // 9: the session.
    ScanEngineHost().Scanning().store(1);
    m_start->setText(LoadResString(kStrStopScan));
    m_scanRunning = 1;
    m_runPageNo = 1;
    m_openRunJob = -1;
    SetStatusTextId(kStrSettingUp);
    // The flag, the page counter, the open run and the status text are all set before this call,
    // since the engine's calls to this view read and change them.
    BeginScanSession(m_pScanThread, *this, g_scanThreadSetup);
    // The button takes clicks again after a short pause, so that the second click of a double
    // click does not stop the session just started; the UI keeps running meanwhile.
    QTimer::singleShot(kStartButtonPauseMs, this, [this] {
        // During a stop the button stays disabled; StopScan enables it at its end.
        if (!m_stopping)
            m_start->setEnabled(true);
    });
    // 10.
    EnableIdleControls(false);
    // Leads to OnUiRefresh and so to FollowScanActivity, which finds the scan in progress and
    // switches the timers on.
    CUiRefresh::Request();
}

void CCheckinFormView::StopScan() {
    // 1, 2.
    m_scanRunning = 0;
    // An open run is closed while its sheet is still known. The argument is false because the
    // Scanning flag is cleared just below in any case.
    if (m_runPageNo > 1)
        CloseOpenRun(false);
    SetStatusTextId(kStrStopping);
    // Set before the wait, whose pump lets timers and user actions come in. OnTimer,
    // OnLeaveCsvMode and OnStartStop look at this flag to stay out of the way meanwhile.
    m_stopping = 1;
    ScanEngineHost().Scanning().store(0);
    m_start->setEnabled(false);
    ScanViewsHost().SetStopInProgress(1);
    // 3: the thread's calls to this view run inside the wait's pump.
    WaitForStoppedScan(this, m_pScanThread, m_stopWaitBusy);
    // 4.
    ScanViewsHost().SetStopInProgress(0);
    GrayCloseCommands(this, false);
    // Only after the wait, because until then the thread may still call into this view. The host's
    // pointer to it is withdrawn directly afterwards.
    CScanThread::Delete(m_pScanThread);
    ScanViewsHost().SetScanThread(nullptr);
    // 5 - 7.
    m_start->setText(LoadResString(kStrStartScan));
    m_start->setEnabled(true);
    SetStatusTextId(kStrChooseRow);
    m_stopping = 0;
    // Replaces the prompt to choose a row when nothing is left to choose. It relies on the run
    // having been closed above, since the sheet of an open run still counts as waiting.
    if (!AnyRowWaiting())
        SetStatusTextId(kMsgAllDone);
    CopySettingsFromPreview();
    EnableIdleControls(true);
    CUiRefresh::Request();
}

// ---------------------------------------------------------------- the engine's calls

bool CCheckinFormView::HasCheckinJob() {
    return Job() && Jobs();
}

QString CCheckinFormView::TakeNextJob(const QString& pageFile) {
    CCheckinjob* jobs = Jobs();
    return jobs ? jobs->TakeNextJob(pageFile) : QString();
}

bool CCheckinFormView::JobScansMultipage() {
    CScanParam* p = Params();
    return p && p->m_multipage;
}

void CCheckinFormView::AbortScanningJob() {
    if (CCheckinjob* jobs = Jobs())
        jobs->AbortScanningJob();
}

void CCheckinFormView::AppendMultipageRunPage(const QString& pageFile) {
    CCheckinjob* jobs = Jobs();
    // Goes by the sheet being scanned and not by the selected row. Normal runs collect their pages
    // in m_runPages, re-check-in runs in m_recheckinRunPages, so the pages of a re-check-in can be
    // discarded separately.
    tagCheckin* e = jobs ? jobs->GetJob(jobs->FindScanningJob()) : nullptr;
    if (e)
        e->m_runPages.append(pageFile);
}

void CCheckinFormView::AppendRecheckinPage(const QString& pageFile) {
    CCheckinjob* jobs = Jobs();
    tagCheckin* e = jobs ? jobs->GetJob(jobs->FindScanningJob()) : nullptr;
    if (e)
        e->m_recheckinRunPages.append(pageFile);
}

void CCheckinFormView::DropLastResultPage() {
    // The page belongs to the re-check-in run list now; the result-page list no longer holds it.
    CCheckinjob* jobs = Jobs();
    tagCheckin* e = jobs ? jobs->GetJob(jobs->FindScanningJob()) : nullptr;
    if (e && !e->m_pages.isEmpty())
        e->m_pages.removeLast();
}

bool CCheckinFormView::OnJobScanned() {
    CCheckinjob* jobs = Jobs();
    CScanParam* p = Params();
    if (!jobs || !p)
        return false;
    // Looked up before any state changes, because the sheet is found by its scanning state, which
    // the next lines overwrite.
    const int entry = CurrentEntry();
    const int row = RowOfEntry(entry, false);
    tagCheckin* e = entry >= 0 ? jobs->GetJob(entry) : nullptr;
    if (e) {
        e->m_state = CCheckinjob::Scanned;
        // In multipage mode the sheet goes back to waiting instead of staying scanned, so the
        // search below can offer it again for the next page. After the first page m_runPageNo is 2
        // and the prompt asks for page 2. The sheet becomes scanned only when CloseOpenRun ends
        // the run.
        if (m_recheckinMode) {
            if (p->m_multipage) {
                ++m_runPageNo;
                m_openRunJob = entry;
                e->m_recheckin = 1;
                e->m_state = CCheckinjob::WaitRecheckin;
                e->m_multipageRun = 1;
            } else {
                e->m_multipageRun = 0;
            }
        } else if (p->m_multipage) {
            ++m_runPageNo;
            m_openRunJob = entry;
            e->m_state = CCheckinjob::NotDone;
            e->m_multipageRun = 1;
        }
        // OnOutputTypeChange reads this later to refuse JPEG for sheets that were not scanned in
        // colour.
        e->m_colorScan = p->m_colorMode > 1 ? 1 : 0;
    }
    if (e) {
        m_list->SetCellText(2, row, p->m_multipage ? kAddingPages : kScanned);
        m_list->SetCellImage(2, row, p->m_multipage ? 2 : 1);
    }
    // Comes before the prompt, which takes the sheet name from m_currentRow. The result tells the
    // engine whether there is a further sheet.
    const bool found = ChooseNextSheet();
    SetStatusText(SheetPrompt(true));
    return found;
}

bool CCheckinFormView::SkipCurrentJob() {
    CCheckinjob* jobs = Jobs();
    if (!jobs)
        return false;
    const int entry = CurrentEntry();
    const int row = RowOfEntry(entry, false);
    if (tagCheckin* e = entry >= 0 ? jobs->GetJob(entry) : nullptr) {
        e->m_state = CCheckinjob::Skipped;
        // Re-check-in also has to take back what was just scanned: for a run, the files of its
        // pages and the list of them, otherwise only the last page. Normal mode changes nothing
        // but the state.
        if (m_recheckinMode) {
            if (e->m_multipageRun) {
                for (const QString& f : e->m_recheckinRunPages)
                    QFile::remove(f);
                e->m_recheckinRunPages.clear();
            } else {
                jobs->RemoveLastPage(entry);
            }
        }
    }
    // The result column exists only when the list has its three fixed columns, and the sheet may
    // have no row.
    if (m_list->columnCount() > 2 && row >= 0)
        m_list->SetCellText(2, row, kSkipped);
    const bool found = ChooseNextSheet();
    SetStatusText(SheetPrompt(false));
    return found;
}

void CCheckinFormView::CloseOpenRun(bool endSession) {
    CCheckinjob* jobs = Jobs();
    CScanParam* p = Params();
    if (!jobs || !p)
        return;
    tagCheckin* e = jobs->GetJob(m_openRunJob);
    // Acts only on a run that really is open. When one of these conditions fails, the open run and
    // the page number are still reset below.
    if (p->m_multipage && m_openRunJob != -1 && e && e->m_multipageRun) {
        const int runRow = RowOfEntry(m_openRunJob, false);
        // Has to come before ChooseNextSheet, which would otherwise find this same sheet as the
        // next one waiting.
        e->m_state = CCheckinjob::Scanned;
        const bool found = ChooseNextSheet();
        jobs->CloseMultipageRun(m_openRunJob, m_recheckinMode != 0);
        m_list->SetCellText(2, runRow, kScanned);
        m_list->SetCellImage(2, runRow, e->m_multipageRun ? 2 : 1);
        // With no sheet left the session ends through the flag. StopScan and OnScanFinished pass
        // false because they clear the flag themselves.
        if (!found && endSession)
            ScanEngineHost().Scanning().store(0);
    }
    m_openRunJob = -1;
    m_runPageNo = 1;
}

void CCheckinFormView::OnCloseRun() {
    if (!ScanEngineHost().Scanning().load())
        return;
    CloseOpenRun(true);
    SetStatusText(SheetPrompt(true));
}

void CCheckinFormView::OnScanFinished() {
    // For a session that ends on its own. The thread object stays in m_pScanThread, which is why
    // StartScan asks Running() and does not go by the pointer alone.
    ScanEngineHost().Scanning().store(0);
    m_start->setText(LoadResString(kStrStartScan));
    // A session that ended within the pause after its start leaves the button usable at once.
    m_start->setEnabled(true);
    SetStatusTextId(kStrChooseRow);
    EnableIdleControls(true);
    m_single->setEnabled(true);
    m_multi->setEnabled(true);
    // Before the test for waiting sheets, because closing the run turns its sheet from waiting
    // into scanned. In the other order a finished job could still ask the user to choose a row.
    if (CScanParam* p = Params(); p && p->m_multipage)
        CloseOpenRun(false);
    if (!AnyRowWaiting())
        SetStatusTextId(kMsgAllDone);
    CUiRefresh::Request();
}

// ---------------------------------------------------------------- completing and aborting

void CCheckinFormView::OnComplete() {
    CCheckinjob* jobs = Jobs();
    CScanPrefDoc* doc = Doc();
    if (!jobs || !doc)
        return;
    if (!m_recheckinMode) {
        // Normal completion needs at least one scanned sheet. It then goes to the checkout view if
        // that is enabled and otherwise delivers directly, leaving this view only when the
        // delivery reports success.
        if (jobs->CountScannedJobs() == 0) {
            AppMessageBoxId(kMsgNothingScanned, MB_OK | MB_ICONERROR);
            return;
        }
        if (CsvViewsHost().CheckoutViewEnabled()) {
            doc->ShowCheckoutView();
            return;
        }
        // One copy and no output destination.
        CScanjob* job = Job();
        if (job && CCheckinDelivery(*doc, *job, *jobs).ProcessCheckinJobs(-1, 1))
            doc->ShowScanjobView();
        return;
    }
    if (jobs->CountRescannedJobs() == 0) {
        AppMessageBoxId(kMsgNothingScanned, MB_OK | MB_ICONERROR);
        return;
    }
    // Collects entry indexes, not row numbers, so that completing concerns just the sheets listed
    // for re-check-in and not the rest of the job.
    QList<int> shown;
    for (int r = 0; r < m_list->RowCount(); ++r)
        shown << EntryOfRow(r);
    jobs->CompleteRecheckin(shown);
    doc->ShowCheckoutView();
}

void CCheckinFormView::OnAbort() {
    CCheckinjob* jobs = Jobs();
    CScanPrefDoc* doc = Doc();
    if (!jobs || !doc)
        return;
    const int question = m_recheckinMode ? kMsgAbortRecheckin : kMsgAbortCheckin;
    if (AppMessageBoxId(question, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return;
    // Leaving normal check-in changes no entry here. An aborted re-check-in first discards what
    // was scanned for the listed sheets and then returns to the checkout view.
    if (!m_recheckinMode) {
        doc->ShowScanjobView();
        return;
    }
    QList<int> shown;
    for (int r = 0; r < m_list->RowCount(); ++r)
        shown << EntryOfRow(r);
    jobs->DiscardRecheckin(shown);
    doc->ShowCheckoutView();
}

// ---------------------------------------------------------------- timers

void CCheckinFormView::OnTimer(int id) {
    // Run by the timers and also directly by OnUiRefresh, so each branch works out the state anew
    // and may be repeated at any time.
    CScanPrefDoc* doc = Doc();
    CScanParam* p = Params();
    if (id == kTimerHideTab) {
        ShowDetailTab(false);
        return;
    }
    if (id == kTimerRunButtons) {
        if (m_stopping || !Job() || !p || !doc)
            return;
        Control(1008)->setEnabled(p->m_multipage != 0);
        if (ScanEngineHost().Scanning().load() || m_pScanThread) {
            CPreviewDlg* dlg = PreviewDialog();
            // While a session's thread object exists, the page mode can be changed only when no
            // page is counted as read ahead and the preview dialog is not visible. In multipage
            // mode the button that closes a run follows the same condition.
            const bool free = doc->m_readAheadCount.load() == 0 && !(dlg && dlg->isVisible());
            m_single->setEnabled(free);
            m_multi->setEnabled(free);
            if (p->m_multipage)
                Control(1008)->setEnabled(free);
        }
        return;
    }
    if (id == kTimerStartButton) {
        const bool mine = m_pScanThread && m_pScanThread->Running();
        CScanThread* other = CScanPrefView::CurrentScanThread();
        const bool running = ScanEngineHost().Scanning().load() || mine || (other && other->Running()) ||
                             ScanViewsHost().ScanThreadRunning();
        // The session of another owner keeps this button disabled, whatever this view started
        // before.
        if (running && !(m_scanRunning && mine)) {
            m_start->setEnabled(false);
        } else if (!running) {
            CPreviewDlg* dlg = PreviewDialog();
            // When idle, the button is usable only with the dialog out of sight and no scanner
            // call in progress. Without a dialog its state is left as it was.
            if (dlg)
                m_start->setEnabled(!dlg->isVisible() && !ScanEngineHost().InScannerCall().load());
        }
    }
}
