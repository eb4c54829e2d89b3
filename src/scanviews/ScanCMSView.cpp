/*
 * Runs the colour copy form: it fills the controls from the document's parameters, stores each
 * change back, and sends collected pages to the chosen hot folder. A timer keeps the hot-folder
 * list, start button, status text and re-copy button up to date. For a sorted or reversed copy the
 * pages gather in one staging file; SendCopiesToHotFolder sends it when the scan ends and keeps
 * its path in m_copyFilePath, from which OnRecopy queues it again. The next scan, or the end of
 * the view, deletes the kept file.
 */
#include "scanviews/ScanCMSView.h"

#include "base/AppPaths.h"
#include "base/TextNumbers.h"
#include "controls/CDropEdit.h"
#include "controls/CMyListCtrl.h"
#include "outputcore/OutputHold.h"
#include "outputcore/OutputQueue.h"
#include "platform/Document.h"
#include "platform/StringTable.h"
#include "platform/TextCodec.h"
#include "platform/UiRefresh.h"
#include "platform/WaitCursor.h"
#include "scanengine/CScanThread.h"
#include "scanengine/ScanEngineHost.h"
#include "scanparam/PageEdit.h"
#include "scanparam/PageLogList.h"
#include "scanparam/ScanParam.h"
#include "scanparam/ScanParamHost.h"
#include "scanparam/ScanPrefDoc.h"
#include "scanviews/CPreviewDlg.h"
#include "scanviews/ColourCopyOutput.h"
#include "scanviews/ScanResultLog.h"
#include "scanviews/ScanViewsHost.h"
#include "ui_ScanCMSView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QTimer>

namespace {

constexpr int kStrReady = 600;
constexpr int kStrNoHotFolder = 610;
constexpr int kStrChooseHotFolder = 611;
constexpr int kStrStartScan = 1027;

bool Scanning() {
    return ScanEngineHost().Scanning().load() != 0;
}

// Wider than Scanning: SendCopiesToHotFolder clears the engine's flag itself, and a scan thread
// can still be running at that moment. Use this one where files or the hot-folder choice must not
// change under a scan.
bool ScanRuns() {
    return Scanning() || ScanViewsHost().ScanThreadRunning() ||
           (CScanPrefView::CurrentScanThread() && CScanPrefView::CurrentScanThread()->Running());
}

void SetBoxChecked(QCheckBox* box, bool on) {
    const QSignalBlocker block(box);
    box->setChecked(on);
}

} // namespace

// The lambda builds the widgets that Control looks up by id in the body below. The pointers are
// used later without a null check, so each of these ids must exist in the form with the type it is
// cast to.
CScanCMSView::CScanCMSView(CDocument* document, QWidget* parent)
    : CScanPrefView(document, parent, [](QWidget* form) {
          form->setObjectName(QStringLiteral("CScanCMSView"));
          Ui::ScanCMSForm ui;
          ui.setupUi(form);
      }) {
    m_hotFolder = qobject_cast<QComboBox*>(Control(1078));
    m_copies = qobject_cast<CPageEdit*>(Control(1097));
    m_copiesSpin = qobject_cast<QAbstractSlider*>(Control(1014));
    m_collate = qobject_cast<QCheckBox*>(Control(1099));
    m_reverse = qobject_cast<QCheckBox*>(Control(1100));
    m_saveScans = qobject_cast<QCheckBox*>(Control(1095));
    m_owner = qobject_cast<QComboBox*>(Control(1049));
    m_recopy = qobject_cast<QPushButton*>(Control(1094));
    SetUpSpin(m_copiesSpin, m_copies, this);
    ConnectCopyHandlers();
}

CScanCMSView::~CScanCMSView() {
    // The kept set goes with the view, except the staging file while a scan (of another
    // document) collects pages into it.
    const bool staging = !m_copyFilePath.isEmpty() && m_copyFilePath == GetHotFolderTempMultipagePath();
    if (!m_copyFilePath.isEmpty() && !(staging && ScanRuns()))
        QFile::remove(m_copyFilePath);
    m_copyFilePath.clear();
}

// The signals chosen here are not emitted by setCurrentIndex or setChecked, so filling the form
// from the parameters does not store the values back through these handlers.
void CScanCMSView::ConnectCopyHandlers() {
    connect(qobject_cast<QPushButton*>(Control(1096)), &QPushButton::clicked, this,
            &CScanCMSView::OnHotFolderSettings);
    connect(m_hotFolder, &QComboBox::activated, this, &CScanCMSView::OnHotFolderSelChange);
    connect(m_owner, &QComboBox::activated, this, &CScanCMSView::OnOwnerSelChange);
    connect(m_collate, &QCheckBox::clicked, this, &CScanCMSView::OnCollateCheck);
    connect(m_reverse, &QCheckBox::clicked, this, &CScanCMSView::OnReverseOrderCheck);
    connect(m_saveScans, &QCheckBox::clicked, this, &CScanCMSView::OnSaveScansCheck);
    connect(m_recopy, &QPushButton::clicked, this, &CScanCMSView::OnRecopy);
    connect(m_copies, &CPageEdit::focusLost, this, &CScanCMSView::OnKillfocusCopies);
    // Button 1098 has no function.
}

// ---------------------------------------------------------------- initial update and timers

void CScanCMSView::OnInitialUpdate() {
    if (!BeginInitialUpdate())
        return;
    CScanParam* p = Params();
    // The document's preview dialog (made by its scan-settings view) serves this view too.
    Control(1098)->hide();

    SetUpNameListAndTabs();
    ShowStartFields();
    ShowCleaningSwitches();
    ShowOutputTypes();

    // Filled before the status text is set further down, because IdleStatusTextId reads this
    // list's count and selection.
    FillHotFolderCombo();
    {
        const QSignalBlocker block(m_rotation);
        // Only the shown index is clamped: with five items a stored mode of 7 shows item 4, and
        // the parameter keeps its value.
        m_rotation->setCurrentIndex(std::clamp(int(p->m_rotationMode), 0, m_rotation->count() - 1));
    }
    SetBoxChecked(m_collate, p->m_collate);
    SetBoxChecked(m_reverse, p->m_reverseOrder);
    // Two characters can be typed; a stored number is shown whole (and clamped when read).
    m_copies->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[-0-9]{0,2}")), m_copies));
    m_copies->setText(QString::number(p->m_copies));
    m_copiesSpin->setRange(1, 99);
    m_copiesSpin->setValue(ClampCopies(p->m_copies));
    SetBoxChecked(m_saveScans, p->m_saveScans);

    InitNameFields();
    EnableNamingControls(p->m_saveScans != 0);
    m_recopy->setEnabled(false);

    {
        const QSignalBlocker block(m_owner);
        m_owner->clear();
        m_owner->addItems(ScanViewsHost().OwnerNames());
        // An index past the end selects nothing: with three owners a stored 3 gives -1, and
        // OwnerComboText then returns an empty name.
        m_owner->setCurrentIndex(p->m_ownerIndex < m_owner->count() ? int(p->m_ownerIndex) : -1);
    }
    // Comes after the boxes were filled, since it may clear sort and reverse order again, in the
    // parameters as well as on the form.
    UpdateColorModeControls();
    SetStatusText(IdleStatusTextId());
    RestoreResultLog();

    m_scanOwner = 0;
    StartFollowingChanges();
    m_saveFolderEdit->SetDropsAccepted(true);
    setAcceptDrops(true);
    SelectRemainingMultipageNames();
}

// The free-space tick does the general upkeep and the print-switch tick only the re-copy button.
// In CSV-job mode the first stops after the start button and its tip, and the second does nothing.
void CScanCMSView::OnTimer(int id) {
    CScanPrefDoc* doc = Document();
    CScanParam* p = Params();
    if (!doc || !p)
        return;
    const bool csvMode = doc->m_csvJobMode != 0;
    if (id == kTimerFreeSpace) {
        // Without a scan the start button needs a chosen hot folder; its tip says what is missing.
        if (!ScanRuns())
            RefreshHotFolderCombo();
        UpdateStartButton(m_hotFolder->currentIndex() >= 0);
        const int idleText = IdleStatusTextId();
        m_ui->IDC_1042->setToolTip(idleText == kStrReady ? QString() : LoadResString(idleText));
        if (csvMode)
            return;
        if (auto* preview = qobject_cast<CPreviewDlg*>(doc->m_pPreviewDlg.data()))
            preview->UpdateAnswerButtons();
        UpdateFreeSpace();
        // While a scan runs or is being stopped, the status line belongs to that process and the
        // idle text must not overwrite it.
        if (!Scanning() && !m_stopping)
            SetStatusText(idleText);
    } else if (id == kTimerPrintSwitches && !csvMode) {
        // The file is looked up on each tick, so the button goes grey soon after the kept set is
        // deleted by something else.
        m_recopy->setEnabled(!m_copyFilePath.isEmpty() && QFileInfo::exists(m_copyFilePath) && !Scanning());
    }
}

void CScanCMSView::UpdateColorModeControls() {
    CScanParam* p = Params();
    if (!p)
        return;
    const bool restricted = p->m_copyMode == 0 && p->m_colorMode >= 2;
    if (restricted) {
        // Parameters and boxes are cleared together because both are read later:
        // SendCopiesToHotFolder tests the parameters, GetHotFolderSetting the boxes. As the stored
        // values are lost, going from colour mode 2 back to 0 enables the boxes again but leaves
        // them unticked.
        p->m_collate = 0;
        p->m_reverseOrder = 0;
        SetBoxChecked(m_collate, false);
        SetBoxChecked(m_reverse, false);
    }
    CScanPrefView::UpdateColorModeControls();
    // Sorting and reverse order are offered only for black-and-white copies.
    m_collate->setEnabled(!restricted && !Scanning());
    m_reverse->setEnabled(!restricted && !Scanning());
}

void CScanCMSView::EnableNamingControls(bool enable) {
    for (int id : {1022, 1023, 1027, 1126, 1035, 1036, 1037, 1038, 1039, 1040})
        if (QWidget* w = Control(id))
            w->setEnabled(enable);
}

// Applies the scanning state to the naming and sorting controls; it reads the engine's flag, so
// the flag has to be changed before the call.
void CScanCMSView::EnableScanStateControls() {
    CScanParam* p = Params();
    const bool idle = !Scanning();
    const bool naming = idle && p && p->m_saveScans;
    // These are the ids of EnableNamingControls without 1023, which keeps its present state here;
    // OnSaveScansCheck can switch it on during a scan.
    for (int id : {1037, 1126, 1038, 1035, 1036, 1040, 1022, 1039, 1027})
        if (QWidget* w = Control(id))
            w->setEnabled(naming);
    const bool blackAndWhite = p && (p->m_colorMode == 0 || p->m_colorMode == 1);
    m_collate->setEnabled(idle && blackAndWhite);
    m_reverse->setEnabled(idle && blackAndWhite);
}

// ---------------------------------------------------------------- commands

void CScanCMSView::OnCsvLinkage() {
    if (CScanPrefDoc* doc = Document())
        doc->m_csvFromCmsView = 1;
    // The flag is already set when the shared handler runs, so whatever that handler starts can
    // see which view asked.
    CScanPrefView::OnCsvLinkage();
}

void CScanCMSView::OnSaveStandardSettings() {
    if (CScanPrefDoc* doc = Document())
        ScanViewsHost().SaveDefaultPrefSetsCms(doc->m_scanParam);
}

void CScanCMSView::OnResetStandardSettings() {
    // The built-in simple colour copy defaults, not the stored standard settings.
    IScanParamHost& host = ScanParamHost();
    const bool creating = host.CreatingCms();
    CScanParam defaults;
    host.SetCreatingCms(true);
    defaults.SetDefaults(false);
    // Puts back the earlier value instead of false, so that a creation already under way when this
    // is called keeps its flag.
    host.SetCreatingCms(creating);
    ScanViewsHost().SaveDefaultPrefSetsCms(defaults);
}

// ---------------------------------------------------------------- the copy controls

void CScanCMSView::FillHotFolderCombo() {
    CScanParam* p = Params();
    const QSignalBlocker block(m_hotFolder);
    m_hotFolder->clear();
    m_hotFolder->addItems(HotFolderComboItems(ScanViewsHost().HotFolders()));
    const int alias = p ? int(p->m_hotFolderAlias) : -1;
    // The stored value is an index into the list. With no parameters, or an index outside the
    // list, nothing is selected and the user has to choose.
    m_hotFolder->setCurrentIndex(alias >= 0 && alias < m_hotFolder->count() ? alias : -1);
}

void CScanCMSView::RefreshHotFolderCombo() {
    const QStringList items = HotFolderComboItems(ScanViewsHost().HotFolders());
    QStringList shown;
    for (int i = 0; i < m_hotFolder->count(); ++i)
        shown << m_hotFolder->itemText(i);
    // Called on each free-space tick, so an unchanged list is left as it is; the rebuild happens
    // only when an item was added, removed, renamed or moved.
    if (items == shown)
        return;
    const QString chosen = m_hotFolder->currentIndex() >= 0 ? m_hotFolder->currentText() : QString();
    {
        const QSignalBlocker block(m_hotFolder);
        m_hotFolder->clear();
        m_hotFolder->addItems(items);
        // The choice is found again by its text, not its place. With A and B listed and B chosen,
        // removing A moves B from index 1 to 0; if B itself is gone, indexOf gives -1 and nothing
        // is selected.
        m_hotFolder->setCurrentIndex(chosen.isEmpty() ? -1 : int(items.indexOf(chosen)));
    }
    // The settings keep pointing at the same folder when its place in the list moved.
    CScanParam* p = Params();
    const int index = m_hotFolder->currentIndex();
    // Stores only a real, changed index. When the chosen folder is gone the parameter is not
    // overwritten with -1.
    if (p && index >= 0 && index != p->m_hotFolderAlias)
        StoreParam(&tagScanParamBlock::m_hotFolderAlias, index);
}

int CScanCMSView::IdleStatusTextId() const {
    // During a scan the answer is the ready text whatever the list shows, so no hint about a
    // missing folder appears while pages are being read.
    if (ScanRuns() || m_hotFolder->currentIndex() >= 0)
        return kStrReady;
    return m_hotFolder->count() == 0 ? kStrNoHotFolder : kStrChooseHotFolder;
}

// More than a getter: it also settles the number of copies, writing the clamped value to the edit,
// the slider and the parameters. A number still being typed therefore counts when a copy starts,
// without the edit losing focus first.
hotFolderServerList CScanCMSView::GetHotFolderSetting() {
    hotFolderServerList r = FindHotFolderRow(ScanViewsHost().HotFolders(), m_hotFolder->currentText());
    const int n = ClampCopies(LeadingNumber(m_copies->text()));
    m_copies->setText(QString::number(n));
    m_copiesSpin->setValue(n);
    if (CScanParam* p = Params())
        p->m_copies = n;
    r.collate = m_collate->isChecked() ? 1 : 0;
    r.reverse = m_reverse->isChecked() ? 1 : 0;
    return r;
}

QString CScanCMSView::OwnerComboText() {
    return m_owner->currentIndex() >= 0 ? m_owner->currentText() : QString();
}

void CScanCMSView::OnHotFolderSettings() {
    // The refill selects by the stored index, not by the text chosen before the dialog.
    if (ScanViewsHost().RunHotFolderSettings(this))
        FillHotFolderCombo();
}

void CScanCMSView::OnHotFolderSelChange() {
    StoreParam(&tagScanParamBlock::m_hotFolderAlias, m_hotFolder->currentIndex());
}

void CScanCMSView::OnOwnerSelChange() {
    StoreParam(&tagScanParamBlock::m_ownerIndex, m_owner->currentIndex());
}

void CScanCMSView::OnCollateCheck() {
    StoreParam(&tagScanParamBlock::m_collate, m_collate->isChecked() ? 1 : 0);
}

void CScanCMSView::OnReverseOrderCheck() {
    StoreParam(&tagScanParamBlock::m_reverseOrder, m_reverse->isChecked() ? 1 : 0);
}

void CScanCMSView::OnKillfocusCopies() {
    // The validator lets an empty text or a lone minus sign through, so the text is read leniently
    // and clamped before it is stored. GetHotFolderSetting does the same steps; a change to one
    // belongs in both.
    const int n = ClampCopies(LeadingNumber(m_copies->text()));
    m_copies->setText(QString::number(n));
    m_copiesSpin->setValue(n);
    if (CScanParam* p = Params())
        p->m_copies = n;
}

void CScanCMSView::OnSaveScansCheck() {
    CScanParam* p = Params();
    if (!p)
        return;
    p->m_saveScans = m_saveScans->isChecked() ? 1 : 0;
    const bool scanning = Scanning();
    // Also called by SendCopiesToHotFolder to bring the naming controls back after a scan, so it
    // must work from the box's state and not assume a click.
    EnableNamingControls(p->m_saveScans && !scanning);
    // EnableNamingControls has just switched 1023 off together with the rest; during a scan that
    // saves files, this one control is given back.
    if (scanning && p->m_saveScans)
        m_ui->IDC_1023->setEnabled(true);
    if (CScanPrefDoc* doc = Document())
        if (auto* preview = qobject_cast<CPreviewDlg*>(doc->m_pPreviewDlg.data()))
            preview->UpdateAnswerButtons();
}

// ---------------------------------------------------------------- starting a scan

bool CScanCMSView::PrepareStartOutputs() {
    hotFolderServerList folder = GetHotFolderSetting();
    // The result is turned into a yes or no for the start: 0 means that the media list of the
    // chosen folder could not be had.
    return ScanViewsHost().LoadRipMediaList(folder) != 0;
}

bool CScanCMSView::SavesScannedFiles() const {
    CScanParam* p = Params();
    return p && p->m_saveScans;
}

void CScanCMSView::BeforeScanThreadStarts() {
    // The set the previous copy kept and the staging file of the new scan start empty; removed
    // before the session runs, so none of its pages can be lost to them.
    if (!m_copyFilePath.isEmpty())
        QFile::remove(m_copyFilePath);
    m_copyFilePath.clear();
    // After a sorted or reversed copy this is the path already removed above, and the second call
    // finds nothing. It matters when no set was kept but a staging file was left behind.
    QFile::remove(GetHotFolderTempMultipagePath());
}

// ---------------------------------------------------------------- the log and the copies

void CScanCMSView::AddLogRow(const ScanLogRowData& row) {
    CScanPrefDoc* doc = Document();
    CScanParam* p = Params();
    if (!doc || !p || !m_resultLog)
        return;
    doc->SetModifiedFlag();
    const LogRowInputs in = LogInputs();
    LogRow logRow = BuildLogRow(row, in);
    // Adds the send and save result to the finished row, so it has to run before Append hands the
    // row to the log.
    ApplyColourCopyResult(logRow, row, in, p->m_saveScans != 0);
    m_resultLog->Append(logRow, row.heldFile);
    if (m_pageLog)
        m_pageLog->update();
}

QString CScanCMSView::CopyJobName() const {
    // The last logged page gives the name if there is one; the name built below, from the save
    // folder, the current row and the output extension, serves an empty log. Column 2 holds the
    // multipage names and column 1 the single-page names.
    if (!m_logRows.isEmpty())
        return FromFixed(m_logRows.last().outputName);
    CScanPrefDoc* doc = Document();
    CScanParam* p = Params();
    if (!doc || !p)
        return QString();
    const QString folder = p->m_saveToSubfolder ? doc->m_outputFolder : FromFixed(p->m_saveFolder);
    return folder + QLatin1Char('/') + NameListText(p->m_currentIndex, p->m_multipage ? 2 : 1) +
           p->GetOutputExtension();
}

ftpQueryList CScanCMSView::CopyJobModel() {
    ftpQueryList job;
    // Zeroes every field that the lines below do not set. This holds only while ftpQueryList stays
    // plain data without members that need a constructor.
    std::memset(&job, 0, sizeof job);
    job.hotFolder = GetHotFolderSetting();
    job.SetNamePath(CopyJobName());
    job.SetOwnerName(OwnerComboText());
    return job;
}

void CScanCMSView::SendCopiesToHotFolder() {
    CScanParam* p = Params();
    // The flag goes down first: EnableScanStateControls and OnSaveScansCheck both read it, and
    // would leave the controls disabled if it were still set.
    ScanEngineHost().Scanning().store(0);
    m_ui->IDC_1042->setText(LoadResString(kStrStartScan));
    EnableScanStateControls();
    OnSaveScansCheck();
    const QString staging = GetHotFolderTempMultipagePath();
    // A copy that is neither sorted nor reversed has no set to send here, so the method ends with
    // the controls restored.
    if (!p || !QFileInfo::exists(staging) || !(p->m_collate || p->m_reverseOrder))
        return;
    {
        // The worker starts no send of its own while the set goes out; released on every path.
        COutputHold hold;
        // Must come before SendCopySet: building the model runs GetHotFolderSetting, which clamps
        // m_copies, and the next statement reads that parameter.
        const ftpQueryList model = CopyJobModel();
        const int result = SendCopySet(staging, model, p->m_copies, p->m_collate != 0, p->m_reverseOrder != 0,
                                       [](const hotFolderServerList& folder, ftpQueryList& job) {
                                           return ScanEngineHost().SendToHotFolder(folder, job);
                                       });
        if (m_resultLog)
            m_resultLog->SetHeldBackSendResult(result == 0);
    }
    // The set is kept whatever the send returned, so a failed copy can be repeated with the
    // re-copy button.
    SetCopyFilePath(staging);
}

void CScanCMSView::SetCopyFilePath(const QString& path) {
    m_copyFilePath = path;
    CUiRefresh::Request(); // the re-copy button follows
}

void CScanCMSView::OnRecopy() {
    CScanParam* p = Params();
    COutputQueue* queue = OutputQueue();
    // The file is checked again because the button's state dates from the last timer tick.
    if (!p || !queue || m_copyFilePath.isEmpty() || !QFileInfo::exists(m_copyFilePath))
        return;
    // Without a hot folder the jobs would go to no destination at all.
    hotFolderServerList folder = GetHotFolderSetting();
    if (FromFixed(folder.serverPath).isEmpty() || !ScanViewsHost().LoadRipMediaList(folder))
        return;
    CWaitCursor wait;
    // The worker takes the whole set over at once.
    COutputHold hold(queue);
    // The job takes folder, copies, sort and reverse order from the form as it is now, not from
    // the copy that made the set. A copy scanned with 2 copies and repeated after typing 5 is
    // queued with 5.
    const ftpQueryList model = CopyJobModel();
    for (const ftpQueryList& job :
         RecopyJobs(m_copyFilePath, model, p->m_copies, p->m_collate != 0, p->m_reverseOrder != 0))
        queue->QueueOutputJob(job);
}
