/*
 * Opens, saves, closes and converts scan-settings documents and switches between the form views of
 * their window. Opening checks and locks the file, loads the header block, holds its values to the
 * allowed ranges, then reads the name lines and a name list beside it; saving gathers names from
 * the views, builds the whole image in memory and writes it. Views, scans and converters take
 * their parameters from the block in force, which depends on the CSV job mode. The view functions
 * set that mode and the active view, and the file-name, progress and log functions rely on both. A
 * host-wide count limits how many documents are open.
 */
#include "scanparam/ScanPrefDoc.h"

#include "base/DiskUtils.h"
#include "base/FileNames.h"
#include "base/SizeUnits.h"
#include "formats/CKVDDecoder.h"
#include "formats/ImageFileOps.h"
#include "formats/ProgressBarSink.h"
#include "formats/TIFF2JPEG.h"
#include "formats/TiffToPdf.h"
#include "platform/ChildFrameBase.h"
#include "platform/DialogFolders.h"
#include "platform/FileLock.h"
#include "platform/MessageBox.h"
#include "platform/OpenRegularFile.h"
#include "platform/SettingsStore.h"
#include "platform/View.h"
#include "platform/WaitCursor.h"
#include "scanparam/ScanFormView.h"
#include "scanparam/ScanParamHost.h"
#include "scanparam/ScanParamPageRanges.h"
#include "scanparam/ScanPrefFiles.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QProgressBar>
#include <QThread>
#include <sys/file.h>
#include <sys/stat.h>

namespace {

constexpr int kMsgNotVelmoraFile = 1015;
constexpr int kMsgValuesCorrected = 6970;
constexpr int kMsgSaveResultLog = 1019;
constexpr int kMsgSaveFailed = 1020;
constexpr int kMsgStopCsvJob = 3508;
constexpr int kMsgCannotOpen = 61697;
constexpr int kMsgCannotSave = 61698;
constexpr int kMsgAskToSave = 61699;

// The page lines of a file never need more than this much text; a larger file is read this far.
constexpr qint64 kMaxPrefFileRead = qint64(SCANPARAM_BLOCK_SIZE) + qint64(SCANPARAM_MAX_NAMES) * 4096;

// Both hooks are shared by every document of the process. An empty save prompt means the built-in
// dialog, while an empty column chooser counts as a cancelled choice.
std::function<QString(CScanPrefDoc*)> g_savePathPrompt;
std::function<bool(const QStringList&, int&, int&)> g_columnChooser;

// Writes a file whole; a failure is shown to the user (which file could not be created, or that
// the writing failed) and gives false.
bool WriteFileOrReport(const QString& path, const QByteArray& bytes) {
    // Each failure shows its own message here, so callers only pass the false on and must not
    // report it again.
    switch (WriteFileWhole(path, bytes)) {
    case WriteResult::CannotCreate:
        AppMessageBoxId(kMsgCannotSave, MB_OK | MB_ICONERROR, path);
        return false;
    case WriteResult::WriteFailed:
        AppMessageBoxId(kMsgSaveFailed, MB_OK | MB_ICONERROR);
        return false;
    case WriteResult::Ok:
        break;
    }
    return true;
}

// A cross-cast from the QObject to the form interface: a null pointer, or a view that does not
// implement the interface, gives null, so callers test the result before using it.
IScanFormView* FormView(QObject* view) {
    return dynamic_cast<IScanFormView*>(view);
}

// Returns an empty path on cancel, which OnFileSaveAs takes as "do not save". The folder is
// remembered only after the user accepts, so a cancelled dialog does not change where the next one
// starts.
QString DefaultSavePath(CScanPrefDoc* doc) {
    const QString kind = QStringLiteral("vl3");
    QFileDialog dialog(nullptr, QString(), CDialogFolders::StartFolder(kind), QStringLiteral("*.vl3"));
    dialog.setObjectName(QStringLiteral("prefSaveDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // A name typed without the extension still gives a file that opens again as settings.
    dialog.setDefaultSuffix(kind);
    dialog.selectFile(doc->GetTitle() + QStringLiteral(".vl3"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    const QString path = dialog.selectedFiles().first();
    CDialogFolders::Remember(kind, path);
    return path;
}

// The view's form when it is the colour-copy view, else null.
IScanFormView* ColourCopyForm(CView* view) {
    return view && GetFormViewKind(view) == FormViewKind::ColourCopy ? FormView(view) : nullptr;
}

} // namespace

// Climbs from the view to its nearest child frame and turns its index there into the kind. This
// works only while the frame lists its views in the order of the enum: index 2 gives Checkin. A
// view without a frame, one the frame does not list (index -1) or one at index 5 or above gives
// None.
FormViewKind GetFormViewKind(const CView* view) {
    if (!view)
        return FormViewKind::None;
    for (QWidget* w = view->parentWidget(); w; w = w->parentWidget()) {
        if (auto* frame = qobject_cast<CChildFrameBase*>(w)) {
            const int index = int(frame->GetViews().indexOf(const_cast<CView*>(view)));
            return index >= 0 && index <= 4 ? FormViewKind(index) : FormViewKind::None;
        }
    }
    return FormViewKind::None;
}

// The block is picked anew on each call, so a pointer kept across a switch of CSV job mode may
// belong to the block no longer in force. Scanjob and Checkout views fall to the default and get
// null.
CScanParam* GetViewScanParam(const CView* view) {
    if (!view)
        return nullptr;
    auto* doc = qobject_cast<CScanPrefDoc*>(view->GetDocument());
    if (!doc)
        return nullptr;
    switch (GetFormViewKind(view)) {
    case FormViewKind::ScanSettings:
    case FormViewKind::ColourCopy:
    case FormViewKind::Checkin:
        return doc->ParamsInForce();
    default:
        return nullptr;
    }
}

// Makes the fresh block the saved state, because SaveModified and CanCloseFrame ask the block
// itself whether it was modified.
CScanPrefDoc::CScanPrefDoc() {
    m_scanParam.MarkSaved();
}

// Both objects are held by QPointer, so one that was already deleted elsewhere reads as null here
// and is not deleted twice.
CScanPrefDoc::~CScanPrefDoc() {
    if (m_pPreviewDlg) {
        m_pPreviewDlg->hide();
        delete m_pPreviewDlg.data();
    }
    delete m_pScanjob.data();
}

void CScanPrefDoc::SetSavePathPrompt(std::function<QString(CScanPrefDoc*)> prompt) {
    g_savePathPrompt = std::move(prompt);
}

void CScanPrefDoc::SetColumnChooser(std::function<bool(const QStringList&, int&, int&)> chooser) {
    g_columnChooser = std::move(chooser);
}

bool CScanPrefDoc::ChooseColumn(const QStringList& lines, int& column, int& firstRow) {
    return g_columnChooser && g_columnChooser(lines, column, firstRow);
}

// Job mode alone is not enough: until the job has supplied its parameters the document's own block
// is returned, so the result is never null.
CScanParam* CScanPrefDoc::ParamsInForce() {
    if (m_csvJobMode && m_pScanjobParam)
        return m_pScanjobParam;
    return &m_scanParam;
}

// The limit is tested before the count is raised: with 5 documents open the next is refused and
// the count stays 5. Each successful pass adds one, which OnCloseDocument takes off again.
bool CScanPrefDoc::OnNewDocument() {
    if (!CDocument::OnNewDocument())
        return false;
    IScanParamHost& host = ScanParamHost();
    if (host.ScanDocCount() >= kMaxOpenDocuments)
        return false;
    FillNewNames(m_scanParam);
    ++host.ScanDocCount();
    CScanParam* params = ParamsInForce();
    // The host's colour-copy request serves one document only: it is copied into the block and
    // reset at once, or the next new document would become a colour-copy one too.
    params->m_cmsDocument = host.CreatingCms() ? 1 : 0;
    host.SetCreatingCms(false);
    // Comes after the default names and the colour-copy mark are set, so neither counts as a
    // change the user must save.
    params->MarkSaved();
    return true;
}

// Every refusal returns before the count is raised at the end. The block is replaced only once the
// file has been opened, locked, checked for its extension and fully read.
bool CScanPrefDoc::OnOpenDocument(const QString& path) {
    CWaitCursor wait;
    if (!CDocument::OnOpenDocument(path))
        return false;
    IScanParamHost& host = ScanParamHost();
    // A refused document is deleted without a close here, so the count is left alone.
    if (host.ScanDocCount() >= kMaxOpenDocuments || host.IsScanning())
        return false;

    // Only a regular file is read: a named pipe or a device would hold the window thread.
    QFile file(path);
    struct stat st {};
    // The type is tested twice: by path before opening, and on the open handle, since the path may
    // have come to name something else in between. Opening for writing also refuses a file the
    // user cannot write. The lock is non-blocking, so a file locked by another holder is refused
    // at once instead of waiting.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadWrite) || ::fstat(file.handle(), &st) != 0 ||
        !S_ISREG(st.st_mode) || ::flock(file.handle(), LOCK_EX | LOCK_NB) != 0) {
        AppMessageBoxId(kMsgCannotOpen, MB_OK | MB_ICONERROR, path);
        return false;
    }
    if (path.right(3).toLower() != QLatin1String("vl3")) {
        AppMessageBoxId(kMsgNotVelmoraFile, MB_OK | MB_ICONERROR, path);
        return false;
    }
    const qint64 length = file.size();
    const QByteArray bytes = file.read(std::min(length, kMaxPrefFileRead));
    // A short read is an error, not a smaller file: the bytes received must equal the amount asked
    // for, which is the file's length or the read limit, whichever is less.
    const bool readOk = bytes.size() == std::min(length, kMaxPrefFileRead);
    ::flock(file.handle(), LOCK_UN);
    file.close();
    if (!readOk) {
        AppMessageBoxId(kMsgCannotOpen, MB_OK | MB_ICONERROR, path);
        return false;
    }
    // An empty file opens as a new document with default names. OnNewDocument raises the count
    // itself, so returning here keeps it from being raised twice.
    if (length == 0)
        return OnNewDocument();

    // The header is taken only whole and valid; a refused file leaves both blocks as they were.
    if (!m_scanParam.LoadFromBytes(bytes.left(int(SCANPARAM_BLOCK_SIZE)), CScanParam::Hold::ByCaller)) {
        AppMessageBoxId(kMsgNotVelmoraFile, MB_OK | MB_ICONERROR, path);
        return false;
    }
    // Values no setting page could have set (a hand-edited or damaged file) are held to the
    // pages' ranges in the block itself, so the form, a save and a scan all see the same values;
    // one message lists what was changed. This is the only pass over the read values.
    const std::vector<ScanParamCorrection> corrections = HoldScanParamToPages(m_scanParam, host.OwnerCount());
    if (!corrections.empty())
        AppMessageBoxId(kMsgValuesCorrected, MB_OK | MB_ICONWARNING, path, CorrectionLines(corrections));
    // The name lines start right after the header, whose size depends on the format. The flag is
    // therefore read only after the load has set it; the wrong offset would take header bytes for
    // names or cut names off.
    const int offset = int(m_scanParam.m_convertedFromOld ? SCANPARAM_OLD_SIZE : SCANPARAM_BLOCK_SIZE);
    // Both lists are emptied first, so names held before the load cannot remain among those read
    // from the file.
    m_scanParam.m_fileNames.clear();
    m_scanParam.m_multipageNames.clear();
    ReadPageLines(bytes.mid(offset), m_scanParam);

    const int option = CSettingsStore(CSettingsStore::User)
                           .GetInt(QStringLiteral("Settings"), QStringLiteral("openPrefWithCSVoption"), 0);
    NameListPrompts prompts;
    prompts.chooseColumn = g_columnChooser;
    // Runs after the page lines are read, and before the current index is held to the name count,
    // because the import works on the same block and the index must fit the final list.
    ImportNameList(NameListPathFor(path), m_scanParam, option, prompts);
    m_scanParam.m_currentIndex = std::clamp(m_scanParam.m_currentIndex, 0, m_scanParam.m_nameCount - 1);

    SetPathName(path);
    SetModifiedFlag(false);
    // Counted only now that nothing can fail any more; a refused document is never closed, so an
    // earlier increment would use up a place for good.
    ++host.ScanDocCount();
    return true;
}

void CScanPrefDoc::StoreNameLists() {
    // The views copy their file-name lists into the name arrays.
    const QList<CView*> views = GetViews();
    // The colour-copy form is asked second, so on a colour-copy document saved from that view its
    // names are the last to be stored.
    if (IScanFormView* first = views.isEmpty() ? nullptr : FormView(views.first()))
        first->StoreNameList();
    if (m_scanParam.m_cmsDocument)
        if (IScanFormView* active = ColourCopyForm(m_pActiveView))
            active->StoreNameList();
}

// Not a pure query: the names shown in the views are stored into the block first, so edits not yet
// stored there are part of the image.
bool CScanPrefDoc::BuildFileImage(QByteArray& image) {
    StoreNameLists();
    return BuildPrefFileImage(m_scanParam, image);
}

bool CScanPrefDoc::OnSaveDocument(const QString& path) {
    CWaitCursor wait;

    // The image is complete in memory before the file is touched, so a failed build leaves an
    // existing file as it was.
    QByteArray image;
    if (!BuildFileImage(image)) {
        AppMessageBoxId(kMsgSaveFailed, MB_OK | MB_ICONERROR);
        return false;
    }
    if (!WriteFileOrReport(path, image))
        return false;
    // Only now, with header and name lines on disk, the settings count as saved.
    m_scanParam.MarkSaved();

    // Saving from the colour-copy view makes its log list the document's log list.
    m_pLogList = SavedLogList();
    // Without log rows the image is empty and the user is not asked about keeping a log.
    const QByteArray log = BuildResultLogImage();
    if (!log.isEmpty() && AppMessageBoxId(kMsgSaveResultLog, MB_YESNO) == IDYES) {
        if (!WriteFileOrReport(ResultLogPathFor(path), log))
            return false;
    }
    // Cleared last, so the flag stays set when the result log the user asked to keep could not be
    // written.
    SetModifiedFlag(false);
    return true;
}

// Falls back to the document's own list when the active view is not the colour-copy one or has no
// list yet; the result may be null.
QAbstractItemView* CScanPrefDoc::SavedLogList() const {
    if (IScanFormView* active = ColourCopyForm(m_pActiveView))
        if (QAbstractItemView* cmsList = active->LogList())
            return cmsList;
    return m_pLogList;
}

QByteArray CScanPrefDoc::BuildResultLogImage() const {
    QByteArray text;
    if (QAbstractItemView* logList = SavedLogList(); logList && logList->model())
        for (const QString& line : ResultLogLines(*logList->model()))
            text += line.toUtf8() + "\r\n";
    return text;
}

// The guard makes a second call during closing do nothing, so the count drops once per document.
// After the base close only the host's count is touched, no member of this document.
void CScanPrefDoc::OnCloseDocument() {
    if (IsClosing())
        return;
    CDocument::OnCloseDocument();
    int& count = ScanParamHost().ScanDocCount();
    if (count > 0)
        --count;
}

// The block's own changes are first folded into the document flag, since edits to the parameters
// need not have set it. A running scan refuses even an unmodified document. After Yes the result
// is that of the save, so cancelling the path dialog or a failed write also keeps the document
// open.
bool CScanPrefDoc::SaveModified() {
    if (!IsModified())
        SetModifiedFlag(m_scanParam.IsModified());
    if (ScanParamHost().IsScanning())
        return false;
    if (!IsModified())
        return true;
    const QString name = GetPathName().isEmpty() ? GetTitle() : GetPathName();
    switch (AppMessageBoxId(kMsgAskToSave, MB_YESNOCANCEL | MB_ICONQUESTION, name)) {
    case IDYES:
        return OnFileSave();
    case IDNO:
        return true;
    default:
        return false;
    }
}

bool CScanPrefDoc::OnFileSave() {
    return GetPathName().isEmpty() ? OnFileSaveAs() : DoSave(GetPathName());
}

bool CScanPrefDoc::OnFileSaveAs() {
    const QString path = g_savePathPrompt ? g_savePathPrompt(this) : DefaultSavePath(this);
    return !path.isEmpty() && DoSave(path);
}

bool CScanPrefDoc::CanCloseFrame(CChildFrameBase* frame) {
    // A scan of this document (running or being stopped) still writes into its views.
    for (CView* view : GetViews())
        if (auto* form = dynamic_cast<IScanFormView*>(view); form && (form->RunsScan() || form->IsStopping()))
            return false;
    // A job is ended only by an explicit Yes; No is the default button, so a stray Enter keeps it
    // running.
    if (m_csvJobMode) {
        if (AppMessageBoxId(kMsgStopCsvJob, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
            return false;
    } else if (!IsModified()) {
        SetModifiedFlag(m_scanParam.IsModified());
    }
    return CDocument::CanCloseFrame(frame);
}

CChildFrameBase* CScanPrefDoc::GetOwnFrame() const {
    for (CView* view : GetViews())
        for (QWidget* w = view->parentWidget(); w; w = w->parentWidget())
            if (auto* frame = qobject_cast<CChildFrameBase*>(w))
                return frame;
    return nullptr;
}

CView* CScanPrefDoc::ShowView(FormViewKind kind, bool rescan) {
    // Always the document's own frame: the call may come while another window is active.
    CChildFrameBase* frame = GetOwnFrame();
    CView* shown = nullptr;
    if (frame) {
        const QList<CView*> views = frame->GetViews();
        const int index = int(kind);
        if (index >= 0 && index < views.size()) {
            // The program's child frame also tells the view it is shown (WM_CHANGE_FORMVIEW).
            shown =
                rescan ? frame->ShowFormViewRescan(views.at(index)) : frame->ShowFormView(views.at(index));
        }
    }
    // Also set to null when there is no frame or the kind has no view, so the functions working on
    // the active view then do nothing.
    m_pActiveView = shown;
    return shown;
}

CView* CScanPrefDoc::ShowScanjobView() {
    // The mode is switched before the view is shown, so whatever the view reads while being shown
    // already follows job mode.
    m_csvJobMode = 1;
    return ShowView(FormViewKind::Scanjob);
}

CView* CScanPrefDoc::ShowCheckinView() {
    return ShowView(FormViewKind::Checkin);
}

CView* CScanPrefDoc::ShowCheckinViewRescan() {
    return ShowView(FormViewKind::Checkin, true);
}

CView* CScanPrefDoc::ShowCheckoutView() {
    return ShowView(FormViewKind::Checkout);
}

CView* CScanPrefDoc::ShowSettingsView() {
    m_csvJobMode = 0;
    // Returns to the view the job was started from: the colour-copy one if OnCsvLinkCommand marked
    // it, else the scan settings.
    return ShowView(m_csvFromCmsView == 1 ? FormViewKind::ColourCopy : FormViewKind::ScanSettings);
}

CView* CScanPrefDoc::ShowSimpleColourCopyView() {
    m_csvJobMode = 0;
    return ShowView(FormViewKind::ColourCopy);
}

void CScanPrefDoc::RefreshActiveView() {
    if (!m_pActiveView)
        return;
    const FormViewKind kind = GetFormViewKind(m_pActiveView);
    IScanFormView* view = FormView(m_pActiveView);
    if (!view)
        return;
    if (m_csvJobMode) {
        if (kind == FormViewKind::Checkin)
            view->UpdateControlStates();
    } else if (kind == FormViewKind::ScanSettings || kind == FormViewKind::ColourCopy) {
        view->UpdateColorModeControls();
    }
}

void CScanPrefDoc::OnCsvLinkCommand() {
    if (m_csvJobMode) {
        // In job mode the shown view may handle the command itself by returning true; only
        // otherwise, or without such a view, is job mode left here.
        IScanFormView* view = FormView(m_pActiveView);
        if (!view || !view->OnCsvLinkCommand())
            ShowSettingsView();
        return;
    }
    if (GetFormViewKind(m_pActiveView ? m_pActiveView.data() : nullptr) == FormViewKind::ColourCopy)
        m_csvFromCmsView = 1;
    ShowScanjobView();
}

QString CScanPrefDoc::GetCurrentFileName() const {
    if (m_csvJobMode)
        return QString();
    IScanFormView* view = FormView(m_pActiveView);
    return view ? view->FileNameText() : QString();
}

// Does nothing where no single name applies: in job mode, for multipage output, and on a
// colour-copy document that does not save its scans.
void CScanPrefDoc::SetCurrentFileName(const QString& name) {
    if (m_csvJobMode || m_scanParam.m_multipage || (m_scanParam.m_cmsDocument && !m_scanParam.m_saveScans))
        return;
    const FormViewKind kind = GetFormViewKind(m_pActiveView);
    IScanFormView* view = FormView(m_pActiveView);
    if (!view || (kind != FormViewKind::ScanSettings && kind != FormViewKind::ColourCopy))
        return;
    // An empty name only clears the text field and leaves the selected row's name alone. Any other
    // name is replaced by its cleaned form, which goes to both field and row so that they agree.
    view->SetFileNameText(name);
    if (name.isEmpty())
        return;
    const QString cleaned = MakeValidFileName(RemoveInvalidFileNameChars(name));
    view->SetFileNameText(cleaned);
    view->SetSelectedRowFileName(cleaned);
}

QWidget* CScanPrefDoc::GetActiveProgressCtrl() const {
    const FormViewKind kind = GetFormViewKind(m_pActiveView);
    IScanFormView* view = FormView(m_pActiveView);
    if (!view)
        return nullptr;
    // In job mode only the check-in view gives a bar, otherwise only the scan-settings and
    // colour-copy views do; any other pairing gives null.
    if (m_csvJobMode)
        return kind == FormViewKind::Checkin ? view->ProgressCtrl() : nullptr;
    if (kind == FormViewKind::ScanSettings || kind == FormViewKind::ColourCopy)
        return view->ProgressCtrl();
    return nullptr;
}

void CScanPrefDoc::DisableIdleStartButtons() {
    if (!ScanParamHost().IsScanning())
        return;
    for (CView* v : GetViews()) {
        const FormViewKind kind = GetFormViewKind(v);
        IScanFormView* view = FormView(v);
        if (view && (kind == FormViewKind::ScanSettings || kind == FormViewKind::Checkin) &&
            !view->RunsScan())
            view->EnableStartButton(false);
    }
}

// ---------------------------------------------------------------- page converters

namespace {

std::function<quint64(const QString&)> g_convertFreeSpaceProbe;

quint64 TargetFreeSpace(const QString& target) {
    return g_convertFreeSpaceProbe ? g_convertFreeSpaceProbe(target) : GetFreeDiskSpace(target);
}

// The source can be read and the target's volume holds 4 times its size.
enum class SourceCheck { Ok, Unreadable, NoSpace };

// Exactly 4 times the size is enough: a 10 MB source passes with 40 MB free and fails with less.
SourceCheck CheckSourceAndSpace(const QString& source, const QString& target) {
    QFile file;
    if (!OpenRegularFile(file, source, QIODevice::ReadOnly))
        return SourceCheck::Unreadable;
    const quint64 size = static_cast<quint64>(file.size());
    file.close();
    return TargetFreeSpace(target) >= 4 * size ? SourceCheck::Ok : SourceCheck::NoSpace;
}

// An existing target that another holder keeps open is refused with message 2001.
bool TargetInUse(const QString& target) {
    if (!CFileLock::IsHeldElsewhere(target))
        return false;
    AppMessageBoxId(2001, MB_OK | MB_ICONERROR, target);
    return true;
}

} // namespace

void CScanPrefDoc::SetConvertFreeSpaceProbe(std::function<quint64(const QString&)> probe) {
    g_convertFreeSpaceProbe = std::move(probe);
}

// The active view's progress bar, only for a conversion on the document's own thread: a scan
// thread converts without one (it must not walk the document's views).
static QProgressBar* ConversionProgressBar(const CScanPrefDoc& doc) {
    // Tested before the views are walked, because widgets may be used only on their own thread.
    // Callers treat the null as "convert without showing progress".
    if (QThread::currentThread() != doc.thread())
        return nullptr;
    return qobject_cast<QProgressBar*>(doc.GetActiveProgressCtrl());
}

// Lack of space is not shown here, unlike in the other converters; the caller only gets 0.
int CScanPrefDoc::ConvertScanToPdf(const QString& source, const QString& target) {
    if (CheckSourceAndSpace(source, target) != SourceCheck::Ok)
        return 0;
    if (TargetInUse(target))
        return 0;
    QProgressBar* bar = ConversionProgressBar(*this);
    const int colour = ParamsInForce()->m_colorMode;
    bool local = true;
    // For colour modes 2 and 3 the formats chosen for 8-bit and 24-bit pages decide the route. LZW
    // wins over JPEG: grey JPEG with full LZW still gives local = true. If neither format is LZW
    // or JPEG, the imaging layer writes the file and m_pdfResult keeps its earlier value. Other
    // colour modes keep local = true.
    if (colour == 2 || colour == 3) {
        const int grey = ChooseSaveFormat(target, 8, false);
        const int full = ChooseSaveFormat(target, 24, false);
        if (grey == kSavePdfLzw || full == kSavePdfLzw) {
            local = true;
        } else if (grey == kSavePdfJpeg || full == kSavePdfJpeg) {
            local = false;
        } else {
            QProgressBar* none = nullptr;
            return SaveImagePagesAs(source, &none, target);
        }
    }
    CProgressBarSink sink(bar);
    QString errorText;
    m_pdfResult = convertTiffToPdf(target, bar ? &sink : nullptr, &errorText, source, local);
    // The bar goes back to 0 whether or not the conversion succeeded.
    if (bar)
        sink.SetPos(0);
    return m_pdfResult == 1 ? 1 : 0;
}

int CScanPrefDoc::ConvertToPdf(const QString& source, const QString& target) {
    const SourceCheck check = CheckSourceAndSpace(source, target);
    if (check == SourceCheck::NoSpace)
        AppMessageBoxId(1010, MB_OK | MB_ICONERROR);
    // The target is tested only after a passed source check, so at most one of these two messages
    // appears. An unreadable source gives 0 without a message.
    if (check != SourceCheck::Ok || TargetInUse(target))
        return 0;
    QProgressBar* bar = ConversionProgressBar(*this);
    return SaveImagePagesAs(source, &bar, target);
}

int CScanPrefDoc::ConvertToJpeg(const QString& source, const QString& target) {
    const SourceCheck check = CheckSourceAndSpace(source, target);
    if (check == SourceCheck::NoSpace)
        AppMessageBoxId(1010, MB_OK | MB_ICONERROR);
    if (check != SourceCheck::Ok)
        return 0;
    QProgressBar* bar = ConversionProgressBar(*this);
    CProgressBarSink sink(bar);
    // The quality is read from the settings at each conversion, so a change applies from the next
    // page on.
    CTIFF2JPEG converter(CurrentImageOpsSettings().jpegQFactor);
    const int result = converter.Convert(bar ? &sink : nullptr, source, target);
    if (bar)
        sink.SetPos(0);
    return result == 1 ? 1 : 0;
}

int CScanPrefDoc::ConvertToKvd(const QString& source, const QString& target) {
    // Cleared before any check, so an early return cannot leave the reason of a previous
    // conversion behind.
    m_kvdReason.clear();
    const SourceCheck check = CheckSourceAndSpace(source, target);
    if (check == SourceCheck::NoSpace)
        AppMessageBoxId(1010, MB_OK | MB_ICONERROR);
    if (check != SourceCheck::Ok)
        return 0;
    QProgressBar* bar = ConversionProgressBar(*this);
    CProgressBarSink sink(bar);
    KVDCONVERTER::CKVDDecoder decoder;
    QString sourcePath = source;
    m_kvdResult = decoder.CreateFromImage(
        sourcePath, target, [](int, int, int) {}, bar ? &sink : nullptr);
    m_kvdReason = decoder.RefusalReason();
    if (bar)
        sink.SetPos(0);
    // Here 0 is the success code, where the PDF writer uses 1; both are turned into the 1 or 0
    // that callers expect.
    return m_kvdResult == 0 ? 1 : 0;
}
