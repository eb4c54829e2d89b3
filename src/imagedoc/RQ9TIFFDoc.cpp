#include "imagedoc/RQ9TIFFDoc.h"

#include "base/AppPaths.h"
#include "base/DiskUtils.h"
#include "base/FileUtils.h"
#include "controls/CMyProgressCtrl.h"
#include "docparts/BusyProgress.h"
#include "docparts/CProgDlg.h"
#include "docparts/DocPartsHost.h"
#include "docparts/TextQueueProgress.h"
#include "formats/CKVDDecoder.h"
#include "formats/CPDFParse.h"
#include "formats/ImageFileOps.h"
#include "formats/KvdResult.h"
#include "formats/PageDataCheck.h"
#include "formats/PdfPageFormatHandler.h"
#include "formats/PdfPageTexts.h"
#include "formats/ProgressBarSink.h"
#include "formats/RedBlackPlanes.h"
#include "formats/TIFFUty.h"
#include "formats/TiffToPdf.h"
#include "imagedoc/ImageDocHost.h"
#include "imagedoc/ViewTIFF.h"
#include "imaging/AllocationLimit.h"
#include "imaging/ImageCodec.h"
#include "imaging/ImageFileInfo.h"
#include "ocr/OcrPool.h"
#include "ocr/OcrReport.h"
#include "platform/AtomicFileWriter.h"
#include "platform/MessageBox.h"
#include "platform/MessagePumpWait.h"
#include "platform/OpenRegularFile.h"
#include "platform/StringTable.h"
#include "platform/WaitCursor.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kProbeTries = 51; // about ten seconds of 200 ms waits
constexpr int kProbeWaitMs = 200;
constexpr int kBusySaveTries = 51; // the first try and 50 retries
constexpr int kBusyWaitMs = 100;
constexpr int kMaxWorkPath = 261; // the longest working-copy path the document accepts, exclusive

std::function<void(int)> g_probeWait;
// The kept working copy the next opened document takes in place of its source's pages.
QString g_recoveredWorkingCopy;
std::function<quint64(const QString&)> g_freeSpace;

void PumpedSleep(int ms) {
    bool busy = false;
    WaitWithMessagePump([] { return false; }, busy, ms, ms);
}

quint64 FreeSpaceOf(const QString& path) {
    return g_freeSpace ? g_freeSpace(path) : GetFreeDiskSpace(path);
}

quint64 TempFreeSpace() {
    return g_freeSpace ? g_freeSpace(GetUserTempFolder()) : GetTempFolderFreeSpace();
}

// "%1 is damaged: the part that could not be read is shown white."
constexpr int kMsgDamagedFile = 2027;
// "%1 cannot be opened": a target that is no regular file.
constexpr int kMsgCannotOpen = 61697;

void ErrorBox(int id, const QString& arg = QString()) {
    AppMessageBoxId(id, MB_OK | MB_ICONERROR, arg);
}

// A page whose stored data cannot describe the rows it claims, or whose data is damaged, is
// refused with the reason before a bitmap of the claimed size is allocated. True when the page of
// `file` was refused; `shown` is the name the message gives.
bool RefusedByPageCheck(const QString& file, int page, const QString& shown) {
    CPageDataCheck check;
    if (check.Judge(file, page) == ImgOk)
        return false;
    const QString why = check.Message(shown);
    if (why.isEmpty())
        return false;
    AppMessageBox(why, MB_OK | MB_ICONERROR);
    return true;
}

QWidget* MainWindow() {
    IImageDocHost* host = ImageDocHost();
    return host ? host->MainWindow() : nullptr;
}

bool KvdNewApi() {
    IImageDocHost* host = ImageDocHost();
    return host && host->KvdNewApi();
}

// A copy's progress on the main frame's status bar (pane 1 "処理中", pane 2 the bar).
class StatusBarCopyProgress : public ICopyProgress {
public:
    void SetRange(qint64 maxKb) override {
        DocPartsHost().SetStatusText(LoadResString(207));
        DocPartsHost().BeginStatusProgress(int(qMin<qint64>(maxKb, INT_MAX)));
        m_open = true;
    }
    void SetPos(qint64 kb) override {
        DocPartsHost().SetStatusProgress(int(qMin<qint64>(kb, INT_MAX)));
        DocPartsHost().RepaintStatusBar();
    }
    void End() override {
        if (!m_open)
            return;
        DocPartsHost().EndStatusProgress();
        DocPartsHost().SetStatusText(QString());
        m_open = false;
    }
    ~StatusBarCopyProgress() override { End(); }

private:
    bool m_open = false;
};

// The modeless progress dialog of one save or export, owned by the main window and centred on it.
std::unique_ptr<CProgDlg> ShowProgressDialog() {
    auto dlg = std::make_unique<CProgDlg>(MainWindow());
    if (QWidget* owner = MainWindow())
        dlg->move(owner->geometry().center() - dlg->rect().center());
    dlg->show();
    dlg->repaint();
    return dlg;
}

void SetControl(QProgressBar* control, int low, int high, int pos) {
    if (!control)
        return;
    control->setRange(low, high);
    control->setValue(pos);
    control->repaint();
}

// The name of a file relative to the document's folder, after its first character.
bool WorkNameHas(const QString& workFile, const QString& what) {
    return workFile.indexOf(what, 1, Qt::CaseInsensitive) > 0;
}

// True when both files have the same bytes.
bool SameContent(const QString& a, const QString& b) {
    QFile fa(a), fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.size() != fb.size())
        return false;
    while (!fa.atEnd()) {
        if (fa.read(1 << 20) != fb.read(1 << 20))
            return false;
    }
    return true;
}

QString ResolvedPath(const QString& path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QFileInfo(path).absoluteFilePath() : canonical;
}

// While a save waits for the OCR workers, the windows keep painting: every wait of the pool on
// the window thread runs a short nested event loop that takes no user input, so the save cannot
// be started again or its document closed under it.
class OcrWaitPumpScope {
public:
    OcrWaitPumpScope() {
        SetOcrWaitPump([] {
            if (QCoreApplication::instance() &&
                QThread::currentThread() == QCoreApplication::instance()->thread()) {
                PumpEventsFor(50, QEventLoop::ExcludeUserInputEvents);
            }
        });
    }
    ~OcrWaitPumpScope() { SetOcrWaitPump({}); }
    OcrWaitPumpScope(const OcrWaitPumpScope&) = delete;
    OcrWaitPumpScope& operator=(const OcrWaitPumpScope&) = delete;
};

// The wait of a PDF save for the text of its pages: the progress of the pages read, with a cancel
// that saves the pages not read yet without text, over the main window; the busy dialog of the
// save steps aside while it shows. The window thread never blocks on the workers: it runs the
// event loop in short turns until the next page's words are there.
class SaveTextProgress {
public:
    explicit SaveTextProgress(QWidget* busyDialog)
        : m_busy(busyDialog), m_progress(MainWindow()),
          m_watch([this](int done, int total) { return Show(done, total); }, [this] { Wait(); }) {}

private:
    bool Show(int done, int total) {
        if (m_busy && done < total)
            m_busy->hide();
        return m_progress.Show(done, total);
    }
    void Wait() {
        // While the dialog shows, its owner is disabled and input can reach only its cancel;
        // without it, no input is taken, so the save cannot be started again under the wait.
        PumpEventsFor(20, m_progress.Showing() ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
    }

    QPointer<QWidget> m_busy;
    TextQueueProgress m_progress;
    CPdfPageTextWatch m_watch;
};

} // namespace

void CRQ9TIFFDoc::SetRecoveredWorkingCopy(const QString& path) {
    g_recoveredWorkingCopy = path;
}

bool CRQ9TIFFDoc::TakeRecoveredWorkingCopy() {
    // The kept copy replaces the working copy just made from the source, whole: it is copied
    // beside it and renamed over it. The page facts then come from the kept pages.
    StatusBarCopyProgress status;
    CImageFileInfo fi;
    if (!CopyFileWithProgress(g_recoveredWorkingCopy, nullptr, m_workFile, &status)) {
        ErrorBox(2003);
        return false;
    }
    if (ReadImageFileInfo(m_workFile, 1, true, fi) != ImgOk) {
        ErrorBox(1014);
        return false;
    }
    m_pageCount = uint16_t(qBound(0, fi.pageCount, 65535));
    m_currentPage = 1;
    m_dpi = int(fi.xResolution + 0.5);
    m_width = int(fi.width);
    m_height = int(fi.height);
    m_bitsPerPixel = fi.bitsPerPixel;
    return true;
}

void CRQ9TIFFDoc::MakeUntitled(const QString& origin, const QString& title) {
    m_sourceFile.Release();
    m_sourceTexts.Clear();
    m_untitledOrigin = origin;
    m_untitledTitle = title;
    SetPathName(QString(), false);
    SetTitle(title);
}

QString CRQ9TIFFDoc::DisplayName() const {
    return IsUntitled() ? m_untitledTitle : QFileInfo(m_sourcePath).fileName();
}

void CRQ9TIFFDoc::SetProbeWaitForTest(std::function<void(int ms)> wait) {
    g_probeWait = std::move(wait);
}

void CRQ9TIFFDoc::SetFreeSpaceForTest(std::function<quint64(const QString& path)> freeSpace) {
    g_freeSpace = std::move(freeSpace);
}

CRQ9TIFFDoc::CRQ9TIFFDoc() {
    if (IImageDocHost* host = ImageDocHost()) {
        m_showThumbnails = host->EnableThumbView() ? 1 : 0;
        m_currentPage = uint16_t(qMax<short>(1, host->TakeOpenDocHint()));
        m_editable = host->CanEditImage() ? 1 : 0;
    }
    // PDF files are read and written through the imaging layer's PDF pages.
    RegisterPdfPageFormats();
}

CRQ9TIFFDoc::~CRQ9TIFFDoc() {
    // A document the framework discards after a failed open was never closed: give its count back.
    if (m_counted)
        if (IImageDocHost* host = ImageDocHost())
            host->CountImageDocument(-1);
    CloseOpenProgress();
    m_bitmap.Free();
    if (!m_backupPath.isEmpty())
        QFile::remove(m_backupPath);
    if (!m_workDir.isEmpty()) {
        DeleteFolderTree(m_workDir);
        QDir().rmdir(m_workDir);
    }
    m_sourceFile.Release();
}

// ---- opening ----

bool CRQ9TIFFDoc::OnOpenDocument(const QString& path) {
    CWaitCursor cursor;
    IImageDocHost* host = ImageDocHost();
    if (host && !m_counted) {
        host->CountImageDocument(+1);
        m_counted = true;
    }
    if (host && host->IsScanning())
        return false;
    if (QWidget* main = MainWindow())
        main->repaint();
    m_sourcePath = path;
    if (!FileExists(path) || QFileInfo(path).isDir()) {
        ErrorBox(2000, path);
        return false;
    }
    if (!ProbeSourceAccess()) {
        ErrorBox(2001, path);
        return false;
    }
    if (!MakeWorkFolder())
        return false;

    m_pOpenProgressDlg = new CProgDlg(MainWindow());
    if (QWidget* owner = MainWindow())
        m_pOpenProgressDlg->move(owner->geometry().center() - m_pOpenProgressDlg->rect().center());
    m_pOpenProgressDlg->m_progress->setRange(0, 5);
    m_pOpenProgressDlg->m_progress->setValue(0);
    m_pOpenProgressDlg->show();
    m_pOpenProgressDlg->repaint();

    const QString kind = path.right(3).toLower();
    bool ok = false;
    try {
        ok = kind == QLatin1String("kvd")   ? OpenKvd()
             : kind == QLatin1String("pdf") ? OpenPdf()
                                            : OpenOther();
    } catch (const std::bad_alloc&) {
        ErrorBox(1011);
        ok = false;
    }
    if (ok && !g_recoveredWorkingCopy.isEmpty())
        ok = TakeRecoveredWorkingCopy();
    if (!ok)
        return FailOpen();
    if (m_bitsPerPixel == 0)
        m_bitsPerPixel = m_sourceBitsPerPixel;
    return true;
}

bool CRQ9TIFFDoc::FailOpen() {
    CloseOpenProgress();
    m_sourceFile.Release();
    return false;
}

bool CRQ9TIFFDoc::ProbeSourceAccess() {
    // The source is locked exclusively at once and kept locked for the document's life. While
    // another process (or document) holds it, the lock is tried again every 200 ms, 51 times in
    // all, with events flowing meanwhile.
    for (int attempt = 1; attempt <= kProbeTries; ++attempt) {
        if (m_sourceFile.Open(m_sourcePath, CFileLock::Exclusive))
            return true;
        if (!m_sourceFile.HeldElsewhere())
            return false; // unreadable: waiting changes nothing
        if (attempt == kProbeTries)
            break;
        if (g_probeWait)
            g_probeWait(kProbeWaitMs);
        else
            PumpedSleep(kProbeWaitMs);
    }
    return false;
}

bool CRQ9TIFFDoc::MakeWorkFolder() {
    const QString base = GetTempWorkPath();
    const QString extension = GetFileExtension(m_sourcePath); // with its dot, as written
    if ((base + QStringLiteral("tmp20260101093005123") + extension + QStringLiteral("/tmp") + extension)
            .size() >= kMaxWorkPath) {
        AppMessageBox(LoadResString(2002) + m_sourcePath, MB_OK | MB_ICONERROR);
        return false;
    }
    MakeSureDirectoryPathExists(base);
    // The folder is created exclusively: two documents opened within one millisecond get the
    // names of two successive milliseconds.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const QString name = QStringLiteral("tmp") +
                             QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmsszzz")) +
                             extension;
        const QString folder = base + name;
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) == 0) {
            m_workDir = folder;
            m_workFile = folder + QStringLiteral("/tmp") + extension;
            return true;
        }
        if (errno != EEXIST)
            break;
        QThread::usleep(250);
    }
    ErrorBox(2003);
    return false;
}

void CRQ9TIFFDoc::StepOpenProgress() {
    if (!m_pOpenProgressDlg)
        return;
    m_pOpenProgressDlg->m_progress->setValue(m_pOpenProgressDlg->m_progress->value() + 1);
    m_pOpenProgressDlg->repaint();
}

void CRQ9TIFFDoc::CloseOpenProgress() {
    delete m_pOpenProgressDlg.data();
    m_pOpenProgressDlg = nullptr;
}

bool CRQ9TIFFDoc::OpenKvd() {
    // The KVD library opens the document exclusively itself: the document takes its lock back
    // once the working copy is made.
    m_sourceFile.Release();
    KVDCONVERTER::CKVDDecoder decoder;
    kvdDocumentInfoRec info{};
    int isProtected = 0;
    if (decoder.GetDocumentInfo(m_sourcePath, info, isProtected) != 1) {
        ShowKvdInfoFailureMessage(isProtected != 0, m_sourcePath);
        return false;
    }
    StepOpenProgress();
    m_pageCount = uint16_t(qBound(0, int(info.pageCount), 65535));
    m_workFile += QStringLiteral(".tif");
    const int r = decoder.DecodeToTIFF(m_sourcePath, m_workFile, [](int phase, int index, int count) {
        OnKVDConvertProgress(phase, index, count);
    });
    if (r != 0) {
        if (r == 9)
            ErrorBox(2003);
        else
            ShowKvdDecodeMessage(r, m_sourcePath, decoder.RefusalReason());
        return false;
    }
    StepOpenProgress();
    CImageFileInfo fi;
    if (ReadImageFileInfo(m_workFile, 1, true, fi) != ImgOk) {
        ErrorBox(1000, m_sourcePath);
        return false;
    }
    m_pageCount = uint16_t(qBound(0, fi.pageCount, 65535));
    m_width = int(fi.width);
    m_height = int(fi.height);
    m_dpi = int(fi.xResolution + 0.5);
    m_sourceBitsPerPixel = m_bitsPerPixel = fi.bitsPerPixel;
    if (!m_sourceFile.Open(m_sourcePath, CFileLock::Exclusive)) {
        ErrorBox(2001, m_sourcePath);
        return false;
    }
    return true;
}

bool CRQ9TIFFDoc::OpenPdf() {
    CImageFileInfo fi;
    const int r = ReadImageFileInfo(m_sourcePath, 1, true, fi);
    if (r == ImgErrEncrypted) {
        ErrorBox(2022, m_sourcePath);
        return false;
    }
    if (r != ImgOk) {
        ErrorBox(1000, m_sourcePath);
        return false;
    }
    CPDFParse pdf(m_sourcePath, true);
    if (!pdf.IsValid() || pdf.Pages().m_pages.empty()) {
        ErrorBox(1000, m_sourcePath);
        return false;
    }
    const auto& pages = pdf.Pages().m_pages;
    m_pageCount = uint16_t(qMin<size_t>(pages.size(), 65535));
    const CPDFPage& first = *pages.front();
    const pageImageRec& image = first.m_image[0];
    m_width = image.width;
    m_height = image.height;
    m_sourceBitsPerPixel = image.bitsPerComponent > 1 && image.colour ? 24 : image.bitsPerComponent;
    double xdpi = 0, ydpi = 0;
    first.ImageResolution(0, xdpi, ydpi);
    m_dpi = int(xdpi);
    StepOpenProgress();
    m_workFile += QStringLiteral(".tif");
    if (!pdf.SaveAsTIFF(m_workFile)) {
        ErrorBox(1011);
        return false;
    }
    const QString companion = m_workFile + QStringLiteral(".br.tif");
    if (QFileInfo::exists(companion)) {
        // A red layer that cannot be merged would be lost silently: the open fails instead.
        const bool merged = MergeRedPlaneFile(m_workFile, companion) == 1;
        QFile::remove(companion);
        if (!merged) {
            ErrorBox(1011);
            return false;
        }
        m_sourceBitsPerPixel = 8;
    }
    // Pages with a text layer keep it through the edits that leave their pixels alone.
    m_sourceTexts.Take(m_sourcePath, m_workFile);
    StepOpenProgress();
    return true;
}

bool CRQ9TIFFDoc::OpenOther() {
    CImageFileInfo fi;
    if (ReadImageFileInfo(m_sourcePath, 1, true, fi) != ImgOk) {
        ErrorBox(1000, m_sourcePath);
        return false;
    }
    m_pageCount = uint16_t(qBound(0, fi.pageCount, 65535));
    m_dpi = int(fi.xResolution + 0.5);
    m_width = int(fi.width);
    m_height = int(fi.height);
    m_sourceBitsPerPixel = m_bitsPerPixel = fi.bitsPerPixel;
    // A page that cannot be held (a small file may claim a huge one) is refused before anything
    // of it is read.
    if (!PageFitsAllocationLimit(fi.width, fi.height, fi.bitsPerPixel)) {
        ErrorBox(1011);
        return false;
    }
    if (RefusedByPageCheck(m_sourcePath, 1, m_sourcePath))
        return false;
    StepOpenProgress();
    StatusBarCopyProgress status;
    if (!CopyFileWithProgress(m_sourcePath, nullptr, m_workFile, &status)) {
        ErrorBox(2003);
        return false;
    }
    StepOpenProgress();
    return true;
}

// ---- the current page ----

bool CRQ9TIFFDoc::CheckWorkingCopy() {
    if (QFileInfo(m_workFile).isFile())
        return true;
    AppMessageBoxId(2026, MB_OK | MB_ICONERROR, m_sourcePath);
    return false;
}

bool CRQ9TIFFDoc::LoadCurrentPage() {
    // A working copy that has gone is named as such, not as a broken or too large file.
    if (!CheckWorkingCopy())
        return false;
    CImageFileInfo fi;
    if (ReadImageFileInfo(m_workFile, m_currentPage, false, fi) != ImgOk) {
        ErrorBox(1014);
        return false;
    }
    m_width = int(fi.width);
    m_height = int(fi.height);
    m_dpi = int(fi.xResolution + 0.5);
    m_bitsPerPixel = fi.bitsPerPixel;
    m_bitmap.Free();
    if (!PageFitsAllocationLimit(fi.width, fi.height, fi.bitsPerPixel)) {
        ErrorBox(1011);
        return false;
    }
    if (RefusedByPageCheck(m_workFile, m_currentPage, m_sourcePath))
        return false;
    busyProgressRec rec;
    BeginBusyProgress(nullptr, rec, m_height, 0);
    int r = ImgFailure;
    try {
        r = CImageCodec::LoadPage(m_workFile, m_currentPage, 0, LoadNormal, m_bitmap, OnKitLoadLines);
        // A JPEG cut off before its end is shown with the rows it lacks white, and said to be
        // damaged (once for the document).
        const bool damagedJpeg = r == ImgErrCorrupt && fi.format == FmtJpegFile;
        if (r != ImgOk && r != ImgErrNoMemory && (fi.bitsPerPixel == 1 || damagedJpeg))
            r = CImageCodec::LoadPage(m_workFile, m_currentPage, 0, LoadTolerantA, m_bitmap, OnKitLoadLines);
        if (r == ImgOk && damagedJpeg && !m_damageSaid) {
            m_damageSaid = true;
            AppMessageBoxId(kMsgDamagedFile, MB_OK | MB_ICONWARNING, m_sourcePath);
        }
    } catch (const std::bad_alloc&) {
        r = ImgErrNoMemory;
    }
    if (r != ImgOk) {
        m_bitmap.Free();
        EndBusyProgress(rec);
        ErrorBox(1011);
        return false;
    }
    m_bitmap.FreeRegion();
    m_bitsPerPixel = m_bitmap.BitsPerPixel();
    m_storedPageFingerprint = m_bitmap.ContentFingerprint();
    EndBusyProgress(rec);
    return true;
}

bool CRQ9TIFFDoc::CurrentPageChanged() const {
    return m_bitmap.ContentFingerprint() != m_storedPageFingerprint;
}

bool CRQ9TIFFDoc::SavePageCopy(const QString& path) {
    if (!m_bitmap.IsAllocated())
        return false;
    uint32_t options = 0;
    if (CurrentImageOpsSettings().tiffByteOrderIntel == 0)
        options |= SaveOptBigEndian;
    const bool redBlack = IsRedBlackPage();
    const int bpp = m_bitmap.BitsPerPixel();
    unsigned saveFlags = 0;
    if (bpp == 8 && !redBlack) {
        options |= SaveOptGreyPage;
        saveFlags = SaveFlagGrey;
    }
    busyProgressRec rec;
    BeginBusyProgress(nullptr, rec, int(std::min<int64_t>(m_bitmap.Height(), INT32_MAX)), 0);
    const int r =
        SaveBitmapRetrying(path, ChooseSaveFormat(path, bpp, redBlack), bpp, saveFlags, options, 1, true);
    EndBusyProgress(rec);
    return r == ImgOk;
}

bool CRQ9TIFFDoc::IsRedBlackPage() const {
    if (!m_bitmap.IsAllocated() || m_bitmap.BitsPerPixel() != 8)
        return false;
    const int kind = m_bitmap.GreyPaletteKind();
    return kind != 1 && kind != 2;
}

int CRQ9TIFFDoc::SaveBitmapRetrying(const QString& path, int format, int bpp, unsigned saveFlags,
                                    uint32_t options, int pageNumber, bool withRows) {
    CImageSaveOptions opts;
    opts.flags = options;
    opts.pageNumber = pageNumber;
    const int qFactor = CurrentImageOpsSettings().jpegQFactor;
    int r = ImgFailure;
    // A file busy with another writer of ours is tried again a bounded number of times.
    for (int attempt = 1; attempt <= kBusySaveTries; ++attempt) {
        try {
            r = CImageCodec::SavePage(path, m_bitmap, format, bpp, qFactor, saveFlags, &opts,
                                      withRows ? CImageCodec::SaveRowSupplier(OnKitSaveLines)
                                               : CImageCodec::SaveRowSupplier());
        } catch (const std::bad_alloc&) {
            r = ImgErrNoMemory;
        }
        if (r != ImgErrFileBusy || attempt == kBusySaveTries)
            break;
        PumpedSleep(kBusyWaitMs);
    }
    return r;
}

bool CRQ9TIFFDoc::SaveCurrentPage(int failureMessage) {
    if (!m_bitmap.IsAllocated()) {
        ErrorBox(failureMessage);
        return false;
    }
    // A one-page working copy is written anew (a new file that replaces it when complete); a
    // page of a longer one replaces that page and keeps the others.
    uint32_t options = m_pageCount > 1 ? uint32_t(SaveOptReplacePage) : 0u;
    if (CurrentImageOpsSettings().tiffByteOrderIntel == 0)
        options |= SaveOptBigEndian;
    bool redBlack = IsRedBlackPage();
    if (redBlack && ReduceToMonochromeIfNoRed(m_bitmap) == 1)
        redBlack = false;
    m_bitsPerPixel = m_bitmap.BitsPerPixel();
    unsigned saveFlags = 0;
    if (m_bitsPerPixel == 8 && !redBlack) {
        options |= SaveOptGreyPage;
        saveFlags = SaveFlagGrey;
    }
    const int format = ChooseSaveFormat(m_workFile, m_bitsPerPixel, redBlack);
    busyProgressRec rec;
    BeginBusyProgress(nullptr, rec, m_height, 0);
    const int r =
        SaveBitmapRetrying(m_workFile, format, m_bitsPerPixel, saveFlags, options, m_currentPage, true);
    EndBusyProgress(rec);
    if (r != ImgOk) {
        ErrorBox(failureMessage);
        return false;
    }
    m_storedPageFingerprint = m_bitmap.ContentFingerprint();
    return true;
}

int CRQ9TIFFDoc::GetSourceType() const {
    const QString ext = GetFileExtension(m_sourcePath).toLower();
    if (ext == QLatin1String(".tif"))
        return 0;
    if (ext == QLatin1String(".pdf"))
        return 1;
    if (ext == QLatin1String(".kvd"))
        return 2;
    if (ext == QLatin1String(".jpg"))
        return 3;
    return 4;
}

CViewTIFF* CRQ9TIFFDoc::GetTIFFView() const {
    CViewTIFF* found = nullptr;
    for (CView* v : GetViews())
        if (auto* t = qobject_cast<CViewTIFF*>(v))
            found = t;
    return found;
}

void CRQ9TIFFDoc::GetBitmapSize(int64_t& width, int64_t& height) const {
    if (m_bitmap.IsAllocated()) {
        width = m_bitmap.Width();
        height = m_bitmap.Height();
    } else {
        width = height = 1;
    }
}

// ---- closing ----

bool CRQ9TIFFDoc::SaveModified() {
    IImageDocHost* host = ImageDocHost();
    if (host && host->IsScanning())
        return false;
    if (!IsModified())
        return true;
    const QString name = GetPathName().isEmpty() ? GetTitle() : GetPathName();
    switch (AppMessageBoxId(61699, MB_YESNOCANCEL | MB_ICONQUESTION, name)) {
    case IDYES:
        // A Save that fails keeps the document open and modified.
        return OnSaveDocument(QString());
    case IDNO:
        return true;
    default:
        return false;
    }
}

void CRQ9TIFFDoc::OnCloseDocument() {
    if (IsClosing())
        return;
    if (m_counted) {
        m_counted = false;
        if (IImageDocHost* host = ImageDocHost())
            host->CountImageDocument(-1);
    }
    CDocument::OnCloseDocument();
}

// ---- backup and replacement ----

void CRQ9TIFFDoc::BackupFile(const QString& path) {
    if (!m_backupPath.isEmpty()) {
        QFile::remove(m_backupPath);
        m_backupPath.clear();
        m_backedUpFile.clear();
    }
    QFile probe;
    if (!OpenRegularFile(probe, path, QIODevice::ReadOnly))
        return;
    probe.close();
    QByteArray pattern = QFile::encodeName(m_workDir + QStringLiteral("/backupXXXXXX"));
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return;
    ::close(fd);
    const QString name = QFile::decodeName(pattern);
    if (!CopyFileWithProgress(path, nullptr, name)) {
        QFile::remove(name);
        return;
    }
    m_backupPath = name;
    m_backedUpFile = path;
}

void CRQ9TIFFDoc::RestoreBackup() {
    if (m_backupPath.isEmpty())
        return;
    // The writers never touch their target before the new file is complete, so the target
    // normally still is the backup's copy; it is put back only when it differs.
    if (!SameContent(m_backupPath, m_backedUpFile)) {
        CAtomicFileWriter stage(m_backedUpFile);
        if (stage.OpenStaged() && CopyFileWithProgress(m_backupPath, nullptr, stage.TempPath()))
            stage.CommitStaged();
    }
    QFile::remove(m_backupPath);
    m_backupPath.clear();
}

bool CRQ9TIFFDoc::SpaceCheck(const QString& target) {
    const quint64 need = 2 * GetFileSize64(m_workFile);
    if (need > FreeSpaceOf(QFileInfo(target).absolutePath())) {
        ErrorBox(1010);
        RestoreBackup();
        return false;
    }
    return true;
}

bool CRQ9TIFFDoc::CommitStage(CAtomicFileWriter& stage) {
    // When the target is the document's source, the new file is locked before it takes the
    // source's place, and that lock becomes the document's: no moment passes without it.
    const bool source = stage.Target() == ResolvedPath(m_sourcePath);
    CFileLock newLock;
    if (source && !newLock.Open(stage.TempPath(), CFileLock::Exclusive)) {
        stage.Abort();
        return false;
    }
    if (!stage.CommitStaged())
        return false;
    if (source)
        m_sourceFile.Swap(newLock); // newLock now holds the replaced file and lets it go
    return true;
}

bool CRQ9TIFFDoc::FinishStage(CAtomicFileWriter& stage, bool written, int failureMessage) {
    if (written && CommitStage(stage))
        return true;
    stage.Abort();
    ErrorBox(failureMessage);
    RestoreBackup();
    return false;
}

bool CRQ9TIFFDoc::AnyPalettePage(QProgressBar* control) {
    busyProgressRec rec;
    BeginBusyProgress(control, rec, qMax<int>(1, m_pageCount), 0);
    std::vector<CTIFFUty::tiffinfoRec> pages;
    CTIFFUty::GetPageInfoList(m_workFile, pages);
    bool found = false;
    for (size_t i = 0; i < pages.size() && !found; ++i) {
        DocPartsHost().SetStatusProgress(int(i));
        found = pages[i].palette != 0;
    }
    EndBusyProgress(rec);
    return found;
}

// ---- Save ----

void CRQ9TIFFDoc::OnFileSave() {
    OnSaveDocument(QString());
}

bool CRQ9TIFFDoc::OnSaveDocument(const QString& path) {
    Q_UNUSED(path); // Save always writes the source
    // A document without a file of its own is saved where the user chooses.
    if (IsUntitled())
        return OnFileSaveAs();
    CWaitCursor cursor;
    const int r = SaveDocumentInto(m_sourcePath);
    if (r == 1)
        SetModifiedFlag(false);
    return r == 1;
}

int CRQ9TIFFDoc::SaveDocumentInto(const QString& target) {
    if (GetFileSize64(m_workFile) > TempFreeSpace()) {
        ErrorBox(1009);
        return 0;
    }
    std::unique_ptr<CProgDlg> dlg = ShowProgressDialog();
    QProgressBar* control = dlg->m_progress;
    if (WorkNameHas(m_workFile, QStringLiteral("/tmp.kvd"))) {
        if (!KvdNewApi() && (IsRedBlackPage() || (m_pageCount > 1 && AnyPalettePage(control)))) {
            ErrorBox(2036);
            return 0;
        }
        return SaveAsKVD(target, control) ? 1 : 0;
    }
    // A PDF source is written as PDF whatever the depth of its current page.
    if (WorkNameHas(m_workFile, QStringLiteral("/tmp.pdf")))
        return SaveAsPDF(target, control) ? 1 : 0;

    SetControl(control, 0, 3, 1);
    // Only a page whose pixels changed is encoded again: every other page, the current one
    // among them, keeps the bytes the working copy stores.
    if (CurrentPageChanged() && !SaveCurrentPage())
        return 0;
    SetControl(control, 0, 3, 2);
    bool ok = m_pageCount <= 1 || CompactWorkFile();
    if (ok) {
        CAtomicFileWriter stage(target);
        StatusBarCopyProgress status;
        ok = stage.OpenStaged() && CopyFileWithProgress(m_workFile, nullptr, stage.TempPath(), &status) &&
             CommitStage(stage);
    }
    SetControl(control, 0, 3, 3);
    if (!ok) {
        ErrorBox(1010);
        return 0;
    }
    return 1;
}

bool CRQ9TIFFDoc::CompactWorkFile() {
    // The pages are copied as they are stored (never decoded and encoded again, so pages that
    // were not edited lose nothing) into a new file beside the working copy, which replaces it
    // only when complete.
    CPageFileWriter writer;
    int r = writer.Begin(m_workFile, true, CurrentImageOpsSettings().tiffByteOrderIntel == 0);
    if (r == ImgOk)
        r = writer.Commit();
    else
        writer.Abort();
    return r == ImgOk;
}

// ---- Save As ----

bool CRQ9TIFFDoc::OnFileSaveAs() {
    CWaitCursor cursor;
    IImageDocHost* host = ImageDocHost();
    const bool newApi = KvdNewApi();
    m_sourceBitsPerPixel = m_bitsPerPixel;
    bool redBlack = false;
    bool kvdPermitted = true;
    if (IsRedBlackPage()) {
        redBlack = true;
        kvdPermitted = newApi;
    }
    if (!newApi && m_pageCount > 1 && AnyPalettePage(nullptr)) {
        redBlack = true;
        kvdPermitted = false;
    }
    const bool jpegAllowed = m_pageCount == 1 && m_sourceBitsPerPixel > 1 && m_height <= 65500 && !redBlack;
    const bool kvdAllowed = host && host->KvdAvailable() && kvdPermitted;

    ImageSaveAsRequest request;
    auto offer = [&](int textId, const char* ext) {
        request.filters << LoadResString(textId) + QStringLiteral(" (*.%1)").arg(QLatin1String(ext));
        request.extensions << QLatin1String(ext);
    };
    offer(500, "tif");
    offer(501, "pdf");
    if (jpegAllowed)
        offer(503, "jpg");
    if (kvdAllowed)
        offer(502, "kvd");
    const int initial = request.extensions.indexOf(m_sourcePath.right(3).toLower());
    if (initial >= 0)
        m_saveFilterIndex = initial + 1;
    request.initialFilter = qBound(1, m_saveFilterIndex, int(request.extensions.size()));
    request.initialPath = IsUntitled() ? m_untitledOrigin : m_sourcePath;
    request.jpegLayout = jpegAllowed && !(redBlack && kvdAllowed);
    const QString target = host ? host->RunSaveAsDialog(request) : QString();
    if (target.isEmpty())
        return false;

    if (!IsUntitled() && (!FileExists(m_sourcePath) || QFileInfo(m_sourcePath).isDir())) {
        ErrorBox(1008);
        return false;
    }
    // A target that this or another document holds (the document's own source among them), or
    // that cannot be written, is refused.
    if (QFileInfo::exists(target)) {
        // Only a regular file is replaced: a named pipe or a device is refused before it is opened.
        if (!QFileInfo(target).isFile()) {
            AppMessageBoxId(kMsgCannotOpen, MB_OK | MB_ICONERROR, target);
            return false;
        }
        QFile probe(target);
        if (CFileLock::IsHeldElsewhere(target) || !probe.open(QIODevice::ReadWrite)) {
            ErrorBox(2001, target);
            return false;
        }
    }
    if (QWidget* main = MainWindow())
        main->repaint();
    if (GetFileSize64(m_workFile) > TempFreeSpace()) {
        ErrorBox(1009);
        return false;
    }
    const QString type = target.right(3).toUpper();
    std::unique_ptr<CProgDlg> dlg = ShowProgressDialog();
    QProgressBar* control = dlg->m_progress;
    bool saved = false;
    if (type == QLatin1String("PDF"))
        saved = SaveAsPDF(target, control);
    else if (type == QLatin1String("KVD"))
        saved = SaveAsKVD(target, control);
    else if (type == QLatin1String("JPG"))
        saved = SaveAsJPEG(control, target);
    else if (type == QLatin1String("TIF"))
        saved = SaveAsTIFF(target);
    // A document without a file of its own has its work in a file now.
    if (saved && IsUntitled())
        SetModifiedFlag(false);
    return saved;
}

bool CRQ9TIFFDoc::SaveAsTIFF(const QString& target) {
    const QString workFile = m_workFile;
    // A JPEG source's working copy is the JPEG file: the page goes into a TIFF beside it.
    const bool jpegSource = WorkNameHas(m_workFile, QStringLiteral("tmp.jpg"));
    const uint64_t storedPage = m_storedPageFingerprint;
    if (jpegSource)
        m_workFile = workFile + QStringLiteral(".tif");
    bool ok = (!jpegSource && !CurrentPageChanged()) || SaveCurrentPage();
    bool copied = false;
    if (ok && m_pageCount > 1)
        ok = CompactWorkFile();
    if (ok) {
        CAtomicFileWriter stage(target);
        StatusBarCopyProgress status;
        copied = stage.OpenStaged() && CopyFileWithProgress(m_workFile, nullptr, stage.TempPath(), &status) &&
                 CommitStage(stage);
    }
    if (jpegSource) {
        QFile::remove(m_workFile);
        m_workFile = workFile;
        m_storedPageFingerprint = storedPage; // the JPEG working copy is as it was
    }
    if (ok && !copied)
        ErrorBox(1010);
    return ok && copied;
}

bool CRQ9TIFFDoc::SaveAsPDF(const QString& target, QProgressBar* control) {
    BackupFile(target);
    if (!SpaceCheck(target))
        return false;
    OcrWaitPumpScope pump;
    SaveTextProgress textProgress(control ? qobject_cast<CProgDlg*>(control->window()) : nullptr);
    TakeOcrReport(); // the report of this save only
    CAtomicFileWriter stage(target);
    bool ok = stage.OpenStaged();
    const QString out = stage.TempPath();
    std::vector<uint64_t> digests;
    if (ok && !m_sourceTexts.Empty()) {
        if (CurrentPageChanged() && !SaveCurrentPage(2020)) {
            stage.Abort();
            RestoreBackup();
            return false;
        }
        ok = SaveAsPDFKeepingText(out, control, digests);
    } else if (ok && m_pageCount <= 1) {
        SetControl(control, 0, 4, 1);
        busyProgressRec rec;
        BeginBusyProgress(nullptr, rec, m_height, 0);
        bool redBlack = IsRedBlackPage();
        if (redBlack && ReduceToMonochromeIfNoRed(m_bitmap) == 1) {
            m_bitsPerPixel = m_bitmap.BitsPerPixel();
            redBlack = false;
        }
        SetControl(control, 0, 4, 2);
        const int format = ChooseSaveFormat(target, m_bitsPerPixel, redBlack);
        if (m_bitsPerPixel >= 8 && format == FmtPdfLzw)
            ok = SaveAsPDFByOwnWriter(out);
        else
            ok = SaveBitmapRetrying(out, format, m_bitsPerPixel, 0, SaveOptPageNumber, 1, true) == ImgOk;
        SetControl(control, 0, 4, 3);
        EndBusyProgress(rec);
    } else if (ok) {
        busyProgressRec rec;
        BeginBusyProgress(nullptr, rec, m_pageCount, 0);
        SetControl(control, 0, m_pageCount, 0);
        bool deep = false;
        for (int p = 1; p <= m_pageCount && !deep; ++p) {
            SetControl(control, 0, m_pageCount, p - 1);
            CImageFileInfo fi;
            deep = ReadImageFileInfo(m_workFile, p, false, fi) == ImgOk && fi.bitsPerPixel >= 8;
        }
        if (deep && ChooseSaveFormat(target, 8, false) == FmtPdfLzw)
            ok = SaveAsPDFByOwnWriter(out);
        else
            ok = ConvertImageFile(m_workFile, &control, out) == 1; // page by page, each in its format
        EndBusyProgress(rec);
    }
    if (!FinishStage(stage, ok, 2020))
        return false;
    // The source now holds the working copy's pages in order, with the text layers written.
    if (GetSourceType() == 1 && ResolvedPath(target) == ResolvedPath(m_sourcePath)) {
        if (digests.empty())
            m_sourceTexts.Take(m_sourcePath, m_workFile);
        else
            m_sourceTexts.Take(m_sourcePath, digests);
    }
    // Pages OCR could not read were saved without their text: one message says why.
    const QString ocr = OcrReportMessage(TakeOcrReport());
    if (!ocr.isEmpty())
        AppMessageBox(ocr, MB_OK | MB_ICONWARNING);
    return true;
}

bool CRQ9TIFFDoc::SaveAsPDFKeepingText(const QString& target, QProgressBar* control,
                                       std::vector<uint64_t>& digests) {
    busyProgressRec rec;
    BeginBusyProgress(nullptr, rec, qMax<int>(1, m_pageCount), 0);
    SetControl(control, 0, qMax<int>(1, m_pageCount), 0);
    const std::vector<int> keep = m_sourceTexts.Match(m_workFile, &digests);
    const bool ok =
        ConvertImageFileKeepingPdfPages(m_workFile, &control, target, m_sourceTexts.Pdf(), keep) == 1;
    EndBusyProgress(rec);
    return ok;
}

bool CRQ9TIFFDoc::SaveAsPDFByOwnWriter(const QString& target) {
    if (m_bitsPerPixel == 8 || m_bitsPerPixel == 24) {
        // Grey and colour pages go to the PDF writer as PackBits pages; the rewritten working copy
        // takes the old one's place in one rename.
        const QString packed = m_workFile + QStringLiteral("-pb.tif");
        if (SaveAsPackBitsTIFF(m_workFile, nullptr, packed, CurrentImageOpsSettings().jpegQFactor) == 1)
            ::rename(QFile::encodeName(packed).constData(), QFile::encodeName(m_workFile).constData());
        QFile::remove(packed);
    }
    QString error;
    return convertTiffToPdf(target, nullptr, &error, m_workFile, true) == 1;
}

bool CRQ9TIFFDoc::SaveAsKVD(const QString& target, QProgressBar* control) {
    if (IsRedBlackPage() && !KvdNewApi()) {
        ErrorBox(2036);
        return false;
    }
    BackupFile(target);
    if (!SpaceCheck(target))
        return false;
    CAtomicFileWriter stage(target);
    int r = -1; // no room for the new file beside the target: 2021
    QString reason;
    if (stage.OpenStaged()) {
        KVDCONVERTER::CKVDDecoder decoder;
        QString source = m_workFile;
        CProgressBarSink sink(control);
        r = decoder.CreateFromImage(
            source, stage.TempPath(),
            [](int phase, int index, int count) { OnKVDConvertProgress(phase, index, count); },
            control ? &sink : nullptr);
        reason = decoder.RefusalReason();
        if (r == 0 && !CommitStage(stage))
            r = -1;
    }
    if (r == 0)
        return true;
    stage.Abort();
    RestoreBackup();
    if (KvdCreateMessageId(r) != 0 && r >= 21 && r <= 37)
        ShowKvdResultMessage(r, reason);
    else
        ErrorBox(2021);
    return false;
}

bool CRQ9TIFFDoc::SaveAsJPEG(QProgressBar* control, const QString& target) {
    BackupFile(target);
    if (!SpaceCheck(target))
        return false;
    CAtomicFileWriter stage(target);
    SetControl(control, 0, 3, 1);
    bool ok = stage.OpenStaged();
    if (ok) {
        const int format = ChooseSaveFormat(target, m_bitsPerPixel, false);
        ok = SaveBitmapRetrying(stage.TempPath(), format, m_bitsPerPixel, 0, 0, 1, false) == ImgOk;
    }
    SetControl(control, 0, 3, 2);
    return FinishStage(stage, ok, 2020);
}
