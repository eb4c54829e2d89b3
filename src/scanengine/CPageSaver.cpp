#include "scanengine/CPageSaver.h"

#include "base/AppPaths.h"
#include "base/FileUtils.h"
#include "formats/ImageFileOps.h"
#include "formats/JTConv.h"
#include "formats/KvdResult.h"
#include "formats/TIFFUty.h"
#include "formats/TiffToPdf.h"
#include "platform/AtomicFileWriter.h"
#include "platform/FileLock.h"
#include "platform/MessageBox.h"
#include "scanengine/CPageReader.h"
#include "scanengine/CPageSaveThread.h"
#include "scanengine/PageLimits.h"
#include "scanengine/SessionClock.h"
#include "scanparam/ScanParam.h"
#include "scanparam/ScanPrefDoc.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QThread>
#include <algorithm>
#include <atomic>

using namespace pagelimits;

namespace {

// A page file that a saved page keeps locked for the rest of the session.
struct HeldPageFile : SavedPageHold {
    CFileLock lock;
};

std::atomic<int> g_savesInFlight{0};

// What a save beside the scan answers when the page's JPEG stream could not be decoded.
constexpr int kDecodeFailed = -2;
// A converter that exited 0 with a file that does not read back as the page.
constexpr int kConvertedUnreadable = -3;
// A page that has no name to be saved under: the name rows went with the scan's owner.
constexpr int kNoName = -5;
static_assert(kNoName != CPageConverter::kUnanswered && kConvertedUnreadable != CPageConverter::kUnanswered &&
              kDecodeFailed != CPageConverter::kUnanswered);

// The save of a page stored as it was read, on its save thread (the copy is synced there): 0, or 3
// (the converter's "cannot write") when the copy failed.
CPageSaveThread::Work CopyWork(const QString& page, const QString& staged) {
    return [=](const std::atomic<bool>&) { return CopyFileWithProgress(page, nullptr, staged) ? 0 : 3; };
}

// The save of an uncompressed page that the converter would store unchanged, on its save thread:
// written as the converter writes it, then synced there, so the commit finds nothing left to write.
// 0, or the converter's codes (1 the page cannot be read, 2 the staged file cannot be written).
CPageSaveThread::Work StoreAsReadWork(const QString& page, const QString& staged) {
    return [=](const std::atomic<bool>&) {
        const int stored = CTIFFUty::StoreUncompressedPage(page, staged);
        if (stored != 0)
            return stored;
        return CAtomicFileWriter::SyncFile(staged) ? 0 : 2;
    };
}

// The save of a page that came as a JPEG stream, on its save thread: the stream is decoded into
// the page file (and goes), then the converter runs on it into `target`, which is synced there.
// The converter's exit code (2 too when its file could not be synced), -1 when it never started,
// crashed, ran past its limit or was given up, or kDecodeFailed (the page file then goes too).
CPageSaveThread::Work DecodeAndConvertWork(const QString& jpeg, const QString& page, bool intelByteOrder,
                                           const CPageConverter& converter, const QString& target) {
    return [=](const std::atomic<bool>& abandon) {
        CJTConv conv;
        const int decoded = conv.JpegToTIFF(nullptr, jpeg, page, intelByteOrder, nullptr);
        QFile::remove(jpeg);
        if (decoded != 0) {
            QFile::remove(page);
            return kDecodeFailed;
        }
        const int code = converter.RunAbandonable(page, target, abandon);
        return code == 0 && !CAtomicFileWriter::SyncFile(target) ? 2 : code;
    };
}

// "The converter <program> did not finish the conversion of the page into <target>": a run that
// crashed, was killed or ran past its time limit.
constexpr int kMsgConverterEnded = 7410;
// "The page the converter wrote into <target> does not read back": it exited 0 with a file that
// is not the page.
constexpr int kMsgConvertedPageUnreadable = 7411;
// "The converter <program> stopped answering after the scan was stopped and was ended; these pages
// were not saved: <targets>".
constexpr int kMsgConverterUnanswered = 7416;
// "<target> cannot be opened": a target that is no regular file.
constexpr int kMsgCannotOpen = 61697;

// True when the converter's file reads back as the page it was given (the same size when the
// page file can still be read).
bool ConvertedPageReadsBack(const QString& converted, const QString& page) {
    int bits = 0, palette = 0, width = 0, length = 0, dpi = 0;
    if (CTIFFUty::GetImageInfo(page, &bits, &palette, &width, &length, &dpi) != 1)
        width = length = 0;
    return CTIFFUty::PageReadsBack(converted, width, length);
}

// The box of a conversion that failed in one of those two ways.
void ShowConverterFailure(int message, const QString& target) {
    AppMessageBoxId(message, MB_OK | MB_ICONERROR, QFileInfo(ConverterProgramPath()).fileName(), target);
}

} // namespace

// A page whose save runs beside the reading: the page's own state, and the save itself.
struct CPageSaver::OverlappedSave {
    PageInHandState page;
    // The save itself, into the staged file: a converter run, a copy, or the decoding of the
    // page's JPEG stream followed by the converter.
    QString target;
    quint64 needed = 0;
    std::unique_ptr<CAtomicFileWriter> staged;
    std::unique_ptr<CPageConverterHost::Page> run;
    std::unique_ptr<CPageSaveThread> work;
    bool converted = false; // the converter wrote the staged file

    bool Ended() const { return run ? run->Ended() : work->Ended(); }
    // The converter's exit code (or CPageConverter::kUnanswered), 3 for a failed copy, or
    // kDecodeFailed.
    int Finish(const CPageConverter& converter) { return run ? converter.Finish(*run) : work->Finish(); }
};

CPageSaver::CPageSaver(PageSaverHost& host) : m_host(host) {}

CPageSaver::~CPageSaver() = default;

void CPageSaver::Configure(int converterTimeoutMs, int tiffCompressionGray, int jpegQuality,
                           bool tiffByteOrderIntel, std::shared_ptr<CPageConverterHost> keptConverter) {
    m_converter.Configure(converterTimeoutMs, tiffCompressionGray, jpegQuality, SavesInFlightLimit(),
                          std::move(keptConverter));
    m_converter.SetStopQuery([this] { return !m_host.ScanRuns(); });
    m_tiffByteOrderIntel = tiffByteOrderIntel;
}

void CPageSaver::StopSavesInFlight() {
    m_overlapped.clear();
}

int CPageSaver::SavesInFlightLimit() {
    const int forTest = g_savesInFlight.load();
    return forTest > 0 ? forTest : std::clamp(QThread::idealThreadCount() / 2, 1, 4);
}

void CPageSaver::SetSavesInFlightForTest(int pages) {
    g_savesInFlight.store(pages);
}

bool CPageSaver::SaveMayOverlap() const {
    // (NextRow ends the scan after the page that takes the last name row: no sheet may be read
    // after it.)
    return m_mayOverlapSave && !m_host.PerformanceTest() && m_host.ScanRuns() &&
           m_host.Param().m_currentIndex + int(m_overlapped.size()) + 2 <= m_host.NameListRowCount();
}

bool CPageSaver::PageMayJoinSaves() {
    if ((m_host.OwnerKind() == ScanOwnerKind::ColourCopyView && !m_host.Param().m_saveScans) ||
        m_host.Param().m_multipage)
        return false;
    const QString target = m_host.SaveTarget(int(m_overlapped.size()));
    const QString tail = target.right(4).toLower();
    if (target.isEmpty() || tail == QLatin1String(".pdf") || tail == QLatin1String(".kvd") ||
        tail == QLatin1String(".jpg"))
        return false;
    // A name that would ask the user, or fail, is met after the pages before it are complete.
    const bool taken =
        std::any_of(m_overlapped.begin(), m_overlapped.end(),
                    [&](const std::unique_ptr<OverlappedSave>& p) { return p->target == target; });
    if (taken || SavedInSession(target) || CFileLock::IsHeldElsewhere(target) || QFileInfo::exists(target))
        return false;
    return !m_host.NoRoomInFolder(QFileInfo(target).absolutePath(), m_host.PageFileBytes());
}

CPageSaver::OverlappedSave& CPageSaver::JoinSaves(const QString& target, quint64 needed,
                                                  std::unique_ptr<CAtomicFileWriter> staged) {
    auto page = std::make_unique<OverlappedSave>();
    m_host.KeepPageInHand(page->page);
    page->target = target;
    page->needed = needed;
    page->staged = std::move(staged);
    m_overlapped.push_back(std::move(page));
    return *m_overlapped.back();
}

int CPageSaver::SaveAfterEarlierPages() {
    while (!m_overlapped.empty())
        if (CompleteOldestSave())
            return kSaveDropped;
    return SavePage();
}

bool CPageSaver::CompleteOverlappedSaves(bool all) {
    while (!m_overlapped.empty() && (all || m_overlapped.front()->Ended()))
        if (CompleteOldestSave())
            return true;
    return false;
}

bool CPageSaver::Restage(OverlappedSave& page, const QString& target) {
    auto moved = std::make_unique<CAtomicFileWriter>(target);
    if (!moved->OpenStaged() || !QFile::rename(page.staged->TempPath(), moved->TempPath()))
        return false;
    page.staged = std::move(moved); // the old reservation goes; nothing is left under its name
    page.target = target;
    return true;
}

bool CPageSaver::CompleteOldestSave() {
    const std::unique_ptr<OverlappedSave> page = std::move(m_overlapped.front());
    m_overlapped.pop_front();
    const bool noRoomBefore = m_host.NoRoomTold();
    const bool clearedBefore = m_host.EndedBySession();
    m_host.SetEndedBySession(false);
    int code = page->Finish(m_converter);
    m_host.SwapPageInHand(page->page); // the saved page's state in, the page in hand's kept aside
    // A converted page counts as saved only once it reads back.
    if (code == 0 && page->converted && !ConvertedPageReadsBack(page->staged->TempPath(), m_host.PageFile()))
        code = kConvertedUnreadable;
    // A page before it that was lost kept its name row: this page takes that row's name, as it
    // would have had it been saved after that page. Without a name (its owner gone) it is lost.
    bool declined = false;
    const QString target = m_host.SaveTarget(0);
    const bool undecodable = code == kDecodeFailed;
    if (code == 0 && target.isEmpty())
        code = kNoName;
    if (code == 0 && target != page->target) {
        const bool taken =
            std::any_of(m_overlapped.begin(), m_overlapped.end(),
                        [&](const std::unique_ptr<OverlappedSave>& p) { return p->target == target; });
        if (taken || SavedInSession(target) || CFileLock::IsHeldElsewhere(target))
            code = 3;
        else if (QFileInfo::exists(target) &&
                 AppMessageBoxId(2120, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, target) != IDYES)
            declined = true;
        else if (!Restage(*page, target))
            code = 3;
    }
    if (declined) {
        page->staged.reset();
        m_host.PageDeclined();
    } else if (code == 0 && page->staged->CommitStaged()) {
        HoldSavedFile(page->target);
        m_host.HandOverSavedPage();
    } else {
        // As a failed synchronous save: lack of space or permission ends the scan, any other
        // failure loses this page.
        page->staged.reset(); // what the converter left goes
        const QString folder = QFileInfo(page->target).absolutePath();
        m_host.PageLost(CPageFate::Loss::Unsaved);
        if (code == CPageConverter::kUnanswered) {
            m_unanswered << page->target; // told with the others at the session's end
        } else if (code == kNoName) {
            // The owner that would show a message has gone (it was told the scan was left).
        } else if (undecodable) {
            // As when the stream is decoded while the page is read: the page is lost and the
            // scan ends.
            AppMessageBoxId(2020, MB_OK | MB_ICONERROR);
            m_host.EndScan();
            m_host.PageLost(CPageFate::Loss::Unwritten);
        } else if (m_host.NoRoomInFolder(folder, page->needed))
            m_host.StopForNoRoom(folder, QFileInfo(page->target).fileName());
        else if (code == -1 && page->converted)
            ShowConverterFailure(kMsgConverterEnded, page->target);
        else if (code == kConvertedUnreadable)
            ShowConverterFailure(kMsgConvertedPageUnreadable, page->target);
        else
            AppMessageBoxId(code == 1 ? 2020 : 2021, MB_OK | MB_ICONERROR);
    }
    m_host.SwapPageInHand(page->page);
    // Only the session's own end counts: after the user's stop the pages read before it are kept,
    // unless this page's completion ends the scan itself (the pages after it would not have been
    // read had it been saved at once).
    const bool ended = m_host.EndedBySession() || (!noRoomBefore && m_host.NoRoomTold());
    m_host.SetEndedBySession(m_host.EndedBySession() || clearedBefore);
    if (ended)
        DropOverlappedSaves();
    return ended;
}

void CPageSaver::DropOverlappedSaves() {
    QStringList pageFiles;
    for (const std::unique_ptr<OverlappedSave>& page : m_overlapped)
        pageFiles << page->page.fileName;
    m_overlapped.clear(); // runs stopped, copies waited for, staged files discarded
    for (const QString& file : pageFiles)
        QFile::remove(file);
}

void CPageSaver::TellUnansweredPages() {
    if (m_unanswered.isEmpty())
        return;
    AppMessageBoxId(kMsgConverterUnanswered, MB_OK | MB_ICONERROR,
                    QFileInfo(ConverterProgramPath()).fileName(), m_unanswered.join(QLatin1Char('\n')));
    m_unanswered.clear();
}

void CPageSaver::HoldSavedFile(const QString& target) {
    auto hold = std::make_shared<HeldPageFile>();
    hold->path = target;
    for (int i = 0; i < kHoldRetries; ++i) {
        if (hold->lock.Open(target, CFileLock::Exclusive))
            break;
        m_host.Clock().SleepMs(kHoldRetryMs);
    }
    // A page that could not be held still counts as saved; its path still guards the name.
    m_savedFiles.push_back(std::move(hold));
}

void CPageSaver::HoldInPlaceOfGuard(const QString& target) {
    const auto guard =
        std::find_if(m_savedFiles.begin(), m_savedFiles.end(),
                     [&](const std::shared_ptr<SavedPageHold>& h) { return h->path == target; });
    if (guard == m_savedFiles.end())
        return;
    const auto at = guard - m_savedFiles.begin();
    HoldSavedFile(target);
    std::swap(m_savedFiles[static_cast<size_t>(at)], m_savedFiles.back());
    m_savedFiles.pop_back();
}

bool CPageSaver::SavedInSession(const QString& path) const {
    return std::any_of(m_savedFiles.begin(), m_savedFiles.end(),
                       [&](const std::shared_ptr<SavedPageHold>& h) { return h->path == path; });
}

std::shared_ptr<SavedPageHold> CPageSaver::LastSavedFile() const {
    return m_savedFiles.empty() ? nullptr : m_savedFiles.back();
}

void CPageSaver::ForgetLastSavedFile() {
    if (!m_savedFiles.empty())
        m_savedFiles.pop_back();
}

int CPageSaver::SavePage() {
    // The saves in flight go on beside this one only when it can join them as it is; otherwise
    // they are completed first, and a full queue gives up its oldest.
    bool joins = false;
    while (!m_overlapped.empty()) {
        if (SaveMayOverlap() && int(m_overlapped.size()) < SavesInFlightLimit() && PageMayJoinSaves()) {
            joins = true;
            break;
        }
        if (CompleteOldestSave())
            return kSaveDropped;
    }
    // Whether this page is saved beside the reading is decided once, here: the user's stop may
    // come from the UI thread at any moment, and a page that goes on synchronously behind saves
    // still in flight would take the row their names come from.
    const bool overlap = joins || SaveMayOverlap();
    // A page whose stream waits to be decoded is decoded beside the reading only when it joins
    // the saves in flight as it is.
    const bool decodeLater = m_host.PageStreamWaits() && overlap && PageMayJoinSaves();
    if (!decodeLater && !m_host.DecodePageStream())
        return kSaveDropped;
    // A stream left undecoded by a save that did not start goes with the page.
    const auto dropStream = qScopeGuard([this] { m_host.DiscardPageStream(); });
    m_host.DisposePreview();
    m_host.TextQueueBeforeSave();
    m_host.StartSaveTiming();
    int result = 1;
    auto finish = [&] {
        m_host.LogSaveTiming();
        return result;
    };
    if (m_host.OwnerKind() == ScanOwnerKind::CheckinView && m_host.OwnerHasCheckinJob())
        return 1;
    m_host.ResetProgress();

    int bpp = 0, palette = 0, width = 0, height = 0, dpi = 0;
    if (decodeLater) {
        // What the decoded page will be.
        bpp = CPageReader::BitsForColourMode(m_host.Param().m_colorMode);
        PageInHandState page;
        m_host.KeepPageInHand(page);
        width = page.pageWidth;
        height = page.pageLines;
        dpi = page.geometry.xResolution;
    } else if (CTIFFUty::GetImageInfo(m_host.PageFile(), &bpp, &palette, &width, &height, &dpi) == 0 &&
               bpp == 0) {
        int64_t w = 0, h = 0;
        bool eightBitNotJpeg = false;
        if (GetImageFileInfo(m_host.PageFile(), w, h, bpp, dpi, eightBitNotJpeg)) {
            width = static_cast<int>(w);
            height = static_cast<int>(h);
        }
    }
    if (dpi <= 0)
        dpi = 400;
    const bool pageIsJpeg = IsJpegFile(m_host.PageFile());
    if (m_host.Document()) {
        const int info[5] = {width, height, dpi, bpp, palette};
        std::copy(std::begin(info), std::end(info), m_host.Document()->m_savedPageInfo);
    }
    const bool deep = bpp >= 8 && !palette;
    if (m_host.OwnerKind() == ScanOwnerKind::ColourCopyView && !m_host.Param().m_saveScans)
        return 1;
    if (m_host.Param().m_multipage)
        return finish();

    // Behind saves in flight the page takes the row after theirs. A page without a name (its
    // owner gone, and with it the name rows) is not saved under any other.
    const QString target = m_host.SaveTarget(int(m_overlapped.size()));
    if (target.isEmpty()) {
        m_host.PageLost(CPageFate::Loss::Unsaved);
        result = 0;
        return finish();
    }
    const QString tail = target.right(4).toLower();
    enum { Tiff, Pdf, Kvd, Jpeg } type = Tiff;
    if (tail == QLatin1String(".pdf"))
        type = Pdf;
    else if (tail == QLatin1String(".kvd"))
        type = Kvd;
    else if (tail == QLatin1String(".jpg"))
        type = Jpeg;

    // A target held by this session or by another process of ours is never replaced (the hold
    // does not keep out a rename): such a page cannot be saved under that name.
    if (SavedInSession(target) || CFileLock::IsHeldElsewhere(target)) {
        m_host.PageLost(CPageFate::Loss::Unsaved);
        AppMessageBoxId(2021, MB_OK | MB_ICONERROR);
        result = 0;
        return finish();
    }
    // Nor is anything but a regular file (a named pipe, a device): it is named, not opened.
    if (QFileInfo::exists(target) && !QFileInfo(target).isFile()) {
        m_host.PageLost(CPageFate::Loss::Unsaved);
        AppMessageBoxId(kMsgCannotOpen, MB_OK | MB_ICONERROR, target);
        result = 0;
        return finish();
    }
    if (QFileInfo::exists(target)) {
        if (AppMessageBoxId(2120, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, target) != IDYES) {
            result = 0;
            return finish();
        }
    }

    // The page is written beside the target and renamed over it only once it is whole, so an
    // existing file stays as it was until then and after any failure. The copy does this itself;
    // the converters write a staged file.
    const bool copies = (type == Tiff && !deep) || (type == Jpeg && pageIsJpeg);
    // An uncompressed page that the converter would store unchanged is written without it.
    const bool storesAsRead = type == Tiff && deep && !decodeLater && m_converter.StoresUncompressed() &&
                              CTIFFUty::IsPlainUncompressedPage(m_host.PageFile());
    // The document's converters want four times the page's size free; a copy its size.
    const quint64 needed = m_host.PageFileBytes() * (copies || type == Tiff ? 1 : 4);
    const QString folder = QFileInfo(target).absolutePath();
    const QString page = QFileInfo(target).fileName();
    // Each scan clears its folders of the staged files of writers that were killed (a converter
    // that outlived its program finishes them after that program's next start has looked).
    if (!m_foldersCleared.contains(folder)) {
        m_foldersCleared << folder;
        CAtomicFileWriter::RemoveStaleTemporaries(folder);
    }
    auto noRoom = [&] {
        m_host.PageLost(CPageFate::Loss::Unsaved);
        m_host.StopForNoRoom(folder, page);
        result = 0;
        return finish();
    };
    if (m_host.NoRoomInFolder(folder, needed))
        return noRoom();
    // With OCR on, the page waits for its text on disk and goes into its PDF later; the name is
    // the session's from now on.
    if (type == Pdf && m_host.QueuedForText(target)) {
        auto placeholder = std::make_shared<SavedPageHold>();
        placeholder->path = target;
        m_savedFiles.push_back(std::move(placeholder));
        return finish();
    }

    int message = 2021;       // the failure's message when the folder still has room
    int converterFailure = 0; // or the converter's own failure, which names the conversion
    bool unanswered = false;  // or the converter was ended at the stop, told at the session's end
    bool written = false;
    if (copies && type == Tiff && overlap) {
        // The page is copied while the next sheets are read; it is completed in page order.
        auto staged = std::make_unique<CAtomicFileWriter>(target);
        if (staged->OpenStaged()) {
            auto copy = std::make_unique<CPageSaveThread>();
            copy->Start(CopyWork(m_host.PageFile(), staged->TempPath()));
            JoinSaves(target, needed, std::move(staged)).work = std::move(copy);
            return kSaveInFlight;
        }
        if (!m_overlapped.empty())
            return SaveAfterEarlierPages();
    }
    if (copies) {
        written = CopyFileWithProgress(m_host.PageFile(), nullptr, target);
    } else {
        auto staged = std::make_unique<CAtomicFileWriter>(target);
        if (staged->OpenStaged()) {
            const QString out = staged->TempPath();
            switch (type) {
            case Pdf:
                written = m_host.Document() && m_host.Document()->ConvertScanToPdf(m_host.PageFile(), out);
                if (!written && m_host.Document() && m_host.Document()->m_pdfResult == -3)
                    message = 2020;
                break;
            case Kvd:
                written = m_host.Document() && m_host.Document()->ConvertToKvd(m_host.PageFile(), out);
                if (!written && m_host.Document() && m_host.Document()->m_kvdResult - 21 >= 0 &&
                    m_host.Document()->m_kvdResult - 21 <= 16)
                    message = -m_host.Document()->m_kvdResult; // the KVD result's own message
                break;
            case Jpeg:
                // A refusal of the converter (a page too long for a JPEG frame) is told too.
                written = m_host.Document() && m_host.Document()->ConvertToJpeg(m_host.PageFile(), out);
                break;
            case Tiff: {
                if (decodeLater) {
                    // The page is decoded and converted while the next sheets are read.
                    auto decode = std::make_unique<CPageSaveThread>();
                    decode->Start(DecodeAndConvertWork(m_host.TakePageStream(), m_host.PageFile(),
                                                       m_tiffByteOrderIntel, m_converter, out));
                    OverlappedSave& joined = JoinSaves(target, needed, std::move(staged));
                    joined.work = std::move(decode);
                    joined.converted = true;
                    return kSaveInFlight;
                }
                if (storesAsRead && overlap) {
                    // Written while the next sheets are read; completed in page order.
                    auto store = std::make_unique<CPageSaveThread>();
                    store->Start(StoreAsReadWork(m_host.PageFile(), out));
                    JoinSaves(target, needed, std::move(staged)).work = std::move(store);
                    return kSaveInFlight;
                }
                if (storesAsRead) {
                    const int stored = StoreAsReadWork(m_host.PageFile(), out)(std::atomic<bool>{false});
                    written = stored == 0;
                    if (stored == 1)
                        message = 2020;
                    break;
                }
                if (overlap) {
                    // The converter takes the page while the next sheets are read; the page is
                    // completed in page order (CompleteOldestSave).
                    if (auto run = m_converter.Start(m_host.PageFile(), out)) {
                        OverlappedSave& joined = JoinSaves(target, needed, std::move(staged));
                        joined.run = std::move(run);
                        joined.converted = true;
                        return kSaveInFlight;
                    }
                }
                const int code = m_converter.Run(m_host.PageFile(), out);
                written = code == 0;
                if (!written && code == 1)
                    message = 2020;
                else if (code == CPageConverter::kUnanswered)
                    unanswered = true;
                else if (code == -1)
                    converterFailure = kMsgConverterEnded;
                else if (written && !ConvertedPageReadsBack(out, m_host.PageFile())) {
                    written = false;
                    converterFailure = kMsgConvertedPageUnreadable;
                }
                break;
            }
            }
            written = written && staged->CommitStaged();
        }
    }
    if (!written) {
        // A failure for lack of space or permission ends the scan; any other loses this page.
        if (!unanswered && m_host.NoRoomInFolder(folder, needed))
            return noRoom();
        m_host.PageLost(CPageFate::Loss::Unsaved);
        if (unanswered) {
            m_unanswered << target;
            result = 0;
            return finish();
        }
        if (converterFailure != 0)
            ShowConverterFailure(converterFailure, target);
        else if (message < 0)
            ShowKvdResultMessage(-message, m_host.Document() ? m_host.Document()->m_kvdReason : QString());
        else
            AppMessageBoxId(message, MB_OK | MB_ICONERROR);
        result = 0;
        return finish();
    }
    HoldSavedFile(target);
    return finish();
}
