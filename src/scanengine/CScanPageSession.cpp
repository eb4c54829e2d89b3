/*
 * Connects the parts of a scan session, so that a request from the reader, hand-over, saver or
 * text writer arrives here and goes on to another part, the owner or the preview. They share one
 * page in hand, whose fields the saving can copy out or exchange for another page's. The owner is
 * reached through the bridge: Call has run its lambda when it returns, or has not run it because
 * the owner has let go, so results captured by reference start at the value meant for that case.
 * Init has to come before the pages, since it fetches the document and configures the saver and
 * text writer.
 */
#include "scanengine/CScanPageSession.h"

#include "base/AppPaths.h"
#include "base/CHeldFile.h"
#include "ocr/OcrSettings.h"
#include "platform/SettingsStore.h"
#include "platform/StringTable.h"
#include "platform/TextCodec.h"
#include "scanengine/SessionClock.h"
#include "scanparam/ScanParam.h"
#include "scanparam/ScanPrefDoc.h"

#include <QFile>
#include <QTime>
#include <algorithm>
#include <iterator>
#include <type_traits>

namespace {

int ReadConverterTimeoutMs() {
    // A missing entry counts as 10 minutes, giving 600000 ms. Zero or a negative entry is raised
    // to 1 minute, giving 60000 ms, so the converter is not left without time to work.
    const int minutes =
        CSettingsStore(CSettingsStore::Machine).GetInt(QString(), QStringLiteral("ConverterTimeoutMin"), 10);
    return std::max(1, minutes) * 60000;
}

} // namespace

CScanPageSession::CScanPageSession(CScanBridge& bridge, ScanOwnerKind ownerKind)
    : CUSBKESTRA(bridge, ownerKind) {
    m_deskewText = m_despeckleText = LoadResString(61424);
}

// The parts are wound down in the body because the members they reach through their host
// interfaces still exist here. Afterwards members are destroyed in reverse order of declaration,
// starting with m_handOver.
CScanPageSession::~CScanPageSession() {
    // Every session's stop completes its saves in flight; those left here are only stopped.
    m_saver.StopSavesInFlight();
    m_reader.DiscardPendingJpeg();
    // Page files read ahead and never handed over are the session's own.
    m_reader.DropReadAhead();
    m_text.FinishOnDestruction();
    m_saver.ReleaseSavedFiles(); // every hold ends here; log rows' references expire with them
    ReleaseTarget();
}

void CScanPageSession::Init() {
    CUSBKESTRA::Init();
    // m_pDoc stays null if the owner is already gone or has no document, which is why the methods
    // below test it before use.
    m_bridge.Call([&](ScanOwner& o) { m_pDoc = o.Document(); });
    m_performanceTest =
        CSettingsStore().GetInt(QStringLiteral("Settings"), QStringLiteral("performanceTest"), 0) != 0;
    // A positive timeout in the session's settings wins; with zero or less the machine-wide entry
    // is read instead.
    m_saver.Configure(m_settings.converterTimeoutMs > 0 ? m_settings.converterTimeoutMs
                                                        : ReadConverterTimeoutMs(),
                      m_settings.tiffCompressionGray, m_settings.jpegQuality,
                      m_settings.tiffByteOrderIntel != 0, m_host.KeptConverterHost());
    m_text.Configure(GetOcrSettings());
}

// ---------------------------------------------------------------- for the text queue's writes

void CScanPageSession::ShowWaitingForText(bool wait) {
    if (wait)
        Status(7310);
    else
        m_bridge.Post([](ScanOwner& o) { o.ShowStatusText(7310, 0); });
}

bool CScanPageSession::ShowTextQueueProgress(int done, int total) {
    // Without an owner to ask, the answer stays true and the text queue carries on.
    bool goOn = true;
    WithOwner([&](ScanOwner& o) { goOn = o.ShowTextQueueProgress(done, total); });
    return goOn;
}

void CScanPageSession::NoteRowText(int ticket, int pageResult, const QString& note) {
    WithOwner([&](ScanOwner& o) { o.NoteLogRowTextLayer(ticket, pageResult, note); });
}

bool CScanPageSession::AppendToMultipage(const QString& page, const QString& target) {
    // The multipage write takes the page in hand's file and fate: they are kept and put back
    // around the write of the page that waited.
    const QString pageInHand = m_fileName;
    const CPageFate fateInHand = PageFate();
    m_fileName = page;
    // The result is held in a local so that the page in hand is put back after a failed write as
    // well.
    const bool written = AppendToMultipageFile(target) != 0;
    m_fileName = pageInHand;
    PageFatePutBack(fateInHand);
    return written;
}

bool CScanPageSession::WritePagePdf(const QString& page, const QString& path) {
    return m_pDoc && m_pDoc->ConvertScanToPdf(page, path);
}

// Without a document this is false, and so is WritePagePdf: the write then counts as failed, but
// not because of an unreadable page.
bool CScanPageSession::PdfPageUnreadable() const {
    return m_pDoc && m_pDoc->m_pdfResult == -3;
}

void CScanPageSession::HoldInPlaceOfGuard(const QString& target) {
    m_saver.HoldInPlaceOfGuard(target);
}

// ---------------------------------------------------------------- for the hand-over

PageInHandFields CScanPageSession::PageInHand() {
    // Values are matched by position, so this order must follow the declaration of
    // PageInHandFields. Exchanging neighbours of the same type, such as width and lines, would
    // still compile.
    return {m_fileName,      m_geometry,        m_pageWidth,     m_pageLines,       m_widthTenthMm,
            m_lengthTenthMm, m_pageRotation,    m_sizeCorrected, m_sizeCorrections, m_deskewText,
            m_despeckleText, m_hotFolderResult, m_pageNote,      m_lastPageMark};
}

void CScanPageSession::LogPreviewTiming() {
    // Counts from m_pageStartTicks, which StartSaveTiming overwrites; called after that, it would
    // give the time since the save began.
    LogTiming(QStringLiteral("scanToPreview-201.txt"),
              QStringLiteral("%1, %2\n").arg(ClockText()).arg(m_clock->NowMs() - m_pageStartTicks));
}

// ---------------------------------------------------------------- for the saving

template <class Self, class F>
void CScanPageSession::EachOfPageInHand(Self& self, PageInHandState& state, F&& f) {
    // Keeping and swapping both run through this one list, so they cannot cover different fields.
    // A new field of the page in hand belongs here too, or it would stay behind when pages are
    // exchanged. Self is deduced as const for KeepPageInHand and as non-const for SwapPageInHand.
    f(self.m_fileName, state.fileName);
    f(self.m_geometry, state.geometry);
    f(self.m_deskewText, state.deskewText);
    f(self.m_despeckleText, state.despeckleText);
    f(self.m_hotFolderResult, state.hotFolderResult);
    f(self.m_pageWidth, state.pageWidth);
    f(self.m_pageLines, state.pageLines);
    f(self.m_widthTenthMm, state.widthTenthMm);
    f(self.m_lengthTenthMm, state.lengthTenthMm);
    f(self.m_pageRotation, state.pageRotation);
    f(self.m_sizeCorrected, state.sizeCorrected);
    f(self.m_lastPageMark, state.lastPageMark);
    f(self.m_pageNote, state.note);
    // Without a document this pair is skipped and state.savedPageInfo keeps what it held.
    if (self.m_pDoc)
        f(self.m_pDoc->m_savedPageInfo, state.savedPageInfo);
}

void CScanPageSession::KeepPageInHand(PageInHandState& state) const {
    EachOfPageInHand(*this, state, [](const auto& mine, auto& its) {
        // Built-in arrays cannot be assigned, so they are copied element by element. The test must
        // be made at compile time, because the assignment would not compile for an array.
        if constexpr (std::is_array_v<std::remove_reference_t<decltype(its)>>)
            std::copy(std::begin(mine), std::end(mine), std::begin(its));
        else
            its = mine;
    });
    state.fate = PageFate();
}

// A second call with the same state undoes the first: with page A in hand and B in the state, one
// call brings B in hand and the next brings A back. The fate has no place in the field list, so it
// is exchanged by hand through PageFatePutBack.
void CScanPageSession::SwapPageInHand(PageInHandState& state) {
    EachOfPageInHand(*this, state, [](auto& mine, auto& its) { std::swap(mine, its); });
    const CPageFate fateInHand = PageFate();
    PageFatePutBack(state.fate);
    state.fate = fateInHand;
}

void CScanPageSession::PageFileDone() {
    // Only in the settings view, for single-page targets with OCR off: there every reader of the
    // work file (the save and its read-back check, the copies made from it for printing, the
    // distribution by size and the print sheet) has finished inside the hand-over. A multipage
    // target may take its pages at the scan's end, the text queue links the page file, and the
    // colour copy and check-in views keep their pages' files.
    if (m_ownerKind == ScanOwnerKind::SettingsView && !m_pParam->m_multipage && !m_text.OcrOn())
        m_reader.WriteNextPageOver(m_fileName);
}

void CScanPageSession::PageDeclined() {
    m_handOver.HandOverDeclinedPage();
}

void CScanPageSession::TextQueueBeforeSave() {
    m_text.ForgetTicket();
    m_text.WriteTextReadyPages(CPageTextWriter::QueueWait::None);
}

// False means either that the target does not wait for text or that queueing did not succeed; in
// the first case QueueForText is not called.
bool CScanPageSession::QueuedForText(const QString& target) {
    return m_text.WaitsForText(target) && m_text.QueueForText(m_fileName, target, false);
}

void CScanPageSession::StartSaveTiming() {
    m_pageStartTicks = m_clock->NowMs();
}

void CScanPageSession::LogSaveTiming() {
    if (m_performanceTest)
        LogTiming(QStringLiteral("saveImage-201.txt"),
                  QStringLiteral("%1,%2\n").arg(ClockText()).arg(m_clock->NowMs() - m_pageStartTicks));
}

bool CScanPageSession::OwnerHasCheckinJob() {
    bool hasJob = false;
    WithOwner([&](ScanOwner& o) { hasJob = o.HasCheckinJob(); });
    return hasJob;
}

void CScanPageSession::ResetProgress() {
    WithOwner([](ScanOwner& o) { o.SetProgressPos(0); });
}

void CScanPageSession::DisposePreview() {
    WithPreview([](PreviewHost& v) { v.DisposePreview(); });
}

// This answer also decides PagesMayWaitForText and InScanView, so admitting another owner kind
// here changes the text queue and the reading as well.
bool CScanPageSession::IsScanView() const {
    return m_ownerKind == ScanOwnerKind::SettingsView || m_ownerKind == ScanOwnerKind::ColourCopyView;
}

int CScanPageSession::NameListRowCount() const {
    return m_pParam ? m_pParam->m_nameCount : 0;
}

QString CScanPageSession::ClockText() {
    const QTime t = QTime::currentTime();
    // The precision in %2.2d pads with zeros, so five past nine and seven seconds reads 09:05:07.
    // This is the wall clock; durations come from m_clock.
    return QString::asprintf("%2.2d:%2.2d:%2.2d", t.hour(), t.minute(), t.second());
}

// The file is opened for each line and closed when f goes out of scope. If it cannot be opened the
// line is dropped, so timing does not disturb the scan.
void CScanPageSession::LogTiming(const QString& fileName, const QString& line) {
    QFile f(GetCommonDataFolder() + QLatin1Char('/') + fileName);
    if (f.open(QIODevice::Append | QIODevice::WriteOnly))
        f.write(line.toUtf8());
}

QString CScanPageSession::TargetFor(bool prepareFolder, int column, int rowsAhead) {
    QString folder = FromFixed(m_pParam->m_saveFolder, sizeof(m_pParam->m_saveFolder));
    // With the current index at 4 and rowsAhead 2, the name comes from row 6. The row is passed on
    // without a check against the name count.
    const int row = m_pParam->m_currentIndex + rowsAhead;
    QString name;
    // Folder and name are fetched in one call to the owner. With sub-folders on, prepareFolder
    // makes the owner prepare the folder, while otherwise the document's present one is taken;
    // without a document the save folder stands.
    const bool asked = m_bridge.Call([&](ScanOwner& o) {
        if (m_pParam->m_saveToSubfolder && prepareFolder)
            folder = o.PrepareOutputFolder();
        else if (m_pParam->m_saveToSubfolder && m_pDoc)
            folder = m_pDoc->m_outputFolder;
        name = o.NameListText(row, column);
    });
    // The names are the owner's: once it has let go of the session there is none.
    if (!asked)
        return QString();
    // Trailing slashes go so that exactly one separates folder and name: "/out//" with "p7" gives
    // "/out/p7" before the extension. The root "/" becomes empty and still gives "/p7".
    while (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder + QLatin1Char('/') + name + m_pParam->GetOutputExtension();
}

// Goes further than EndScan, which leaves the reader's failure mark set; here it is cleared too,
// so ReadingFailed no longer reports it.
void CScanPageSession::EndScanAfterThisPage() {
    SetScanning(0);
    m_reader.ClearReadingFailed();
}

int CScanPageSession::Read(int readAhead) {
    return m_reader.Read(readAhead);
}

int CScanPageSession::PostPage() {
    return m_handOver.PostPage();
}

int CScanPageSession::SavePage() {
    return m_saver.SavePage();
}

void CScanPageSession::DrainReadAhead() {
    m_handOver.DrainReadAhead();
}

void CScanPageSession::WhileWaitingForSheet() {
    m_saver.CompleteOverlappedSaves(false);
    // Pages whose text has come in go into their files while the feeder waits for paper.
    m_text.WriteTextReadyPages(CPageTextWriter::QueueWait::None);
}

// Saves are completed before the text queue is finished because the saver can still add pages to
// that queue through QueuedForText.
void CScanPageSession::FinishQueuedPages() {
    m_saver.CompleteOverlappedSaves(true);
    m_saver.TellUnansweredPages();
    m_text.FinishQueuedPages();
}

// ---------------------------------------------------------------- for the reading

void CScanPageSession::SetPageSize(int width, int lines) {
    m_pageWidth = width;
    m_pageLines = lines;
}

void CScanPageSession::SetPageGeometry(const getWindowParamRec& geometry, int widthTenthMm,
                                       int lengthTenthMm) {
    m_geometry = geometry;
    m_widthTenthMm = widthTenthMm;
    m_lengthTenthMm = lengthTenthMm;
}

void CScanPageSession::LogDecodeTiming(int64_t ms) {
    // Shares its file with LogSaveTiming; the extra middle field tells the two kinds of line
    // apart.
    LogTiming(QStringLiteral("saveImage-201.txt"),
              QStringLiteral("%1,jtConv.Jpeg2Tiff,%2\n").arg(ClockText()).arg(ms));
}

void CScanPageSession::LetOwnerRepaint() {
    // The lambda is empty on purpose: the visit to the owner through the bridge is the whole
    // effect, so this call is not dead code.
    WithOwner([](ScanOwner&) {});
}

void CScanPageSession::ShowStatusLine(const QString& text) {
    WithOwner([&](ScanOwner& o) { o.ShowStatusLine(text); });
}

void CScanPageSession::ShowPreviewStatus(const QString& text) {
    WithPreview([&](PreviewHost& p) { p.SetStatusLine(text); });
}

// The owner takes over the preview's state before the preview is asked to save. Without a preview
// the middle step is skipped, while the two calls to the owner are still made.
void CScanPageSession::SavePreviewEdits() {
    WithOwner([](ScanOwner& o) { o.TakePreviewState(); });
    WithPreview([](PreviewHost& v) { v.RequestSave(); });
    WithOwner([](ScanOwner& o) { o.BringMainWindowToFront(); });
}
