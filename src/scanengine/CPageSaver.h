#pragma once

#include "scanengine/CPageConverter.h"
#include "scanengine/PageSaverHost.h"
#include "scanengine/ScanLogRow.h"

#include <QString>
#include <QStringList>
#include <deque>
#include <memory>
#include <vector>

class CAtomicFileWriter;

// The save of an accepted page into its target in the output format: at once, or (a page handed
// over without confirmation while the scan runs) beside the reading of the next sheets, where up
// to SavesInFlightLimit() pages are converted or copied at once and completed in page order. It
// holds the files it saved for the rest of the session. It reaches its session only through
// PageSaverHost.
class CPageSaver {
public:
    explicit CPageSaver(PageSaverHost& host);
    ~CPageSaver();
    CPageSaver(const CPageSaver&) = delete;
    CPageSaver& operator=(const CPageSaver&) = delete;

    // Takes the converter's settings for the session, and the byte order of the TIFF pages its
    // JPEG streams are decoded into. `keptConverter`: the converter host kept between scans (null:
    // the session has one of its own).
    void Configure(int converterTimeoutMs, int tiffCompressionGray, int jpegQuality, bool tiffByteOrderIntel,
                   std::shared_ptr<CPageConverterHost> keptConverter = nullptr);

    // Writes the accepted page to its target in the output format. 1 when it counts as saved.
    // A page handed over without confirmation whose save may run while the next sheets are read
    // gives kSaveInFlight: its converter or copy has been started, and the page is completed
    // (committed, held, logged, the name row advanced) in page order, by a later hand-over or at
    // the session's end. kSaveDropped: a page saved before it ended the scan when it was
    // completed; the page in hand goes as a page read meanwhile.
    int SavePage();
    static constexpr int kSaveInFlight = 2;
    static constexpr int kSaveDropped = 3;
    // Set while a page is handed over without confirmation: its save may overlap the reading.
    void SetMayOverlap(bool may) { m_mayOverlapSave = may; }
    // Completes the saves in flight from the oldest on: all of them (waiting for each), or only
    // those that have ended. True when a completion ended the scan: the saves after it are then
    // dropped as pages read meanwhile.
    bool CompleteOverlappedSaves(bool all);
    // The saves in flight stop; their staged files and page files go.
    void DropOverlappedSaves();
    // The saves in flight stop; their staged files go.
    void StopSavesInFlight();
    // Names, in one message, the pages whose converter was ended at the scan's stop for showing
    // no sign of work (CPageConverter::kUnanswered); each was lost, with its row.
    void TellUnansweredPages();
    // Holds the saved file for the rest of the session.
    void HoldSavedFile(const QString& target);
    // The page's file, written under the name a placeholder guarded while it waited for its
    // text, is held in the placeholder's place.
    void HoldInPlaceOfGuard(const QString& target);
    // Whether a file of this session is saved (or guarded) under that path.
    bool SavedInSession(const QString& path) const;
    // The file saved last ({} when none), which the page's log row refers to; or it is let go.
    std::shared_ptr<SavedPageHold> LastSavedFile() const;
    void ForgetLastSavedFile();
    // Every hold ends (the log rows' references expire with them).
    void ReleaseSavedFiles() { m_savedFiles.clear(); }

    // How many pages may be saved beside the reading at once: half the machine's threads, 1 to 4.
    static int SavesInFlightLimit();
    // Test seam: that number (0 restores the machine's).
    static void SetSavesInFlightForTest(int pages);

private:
    // A page whose save runs beside the reading, with the page's own state.
    struct OverlappedSave;

    // Whether the page in hand may be saved while the next sheets are read: handed over without
    // confirmation while the scan runs, and not the last name row (that page ends the scan)
    // counting the pages whose saves are still running.
    bool SaveMayOverlap() const;
    // Whether the page in hand can join the saves in flight as it is: a single-page TIFF target
    // at the row it will take, free, not held and with room for it.
    bool PageMayJoinSaves();
    // Puts the page in hand behind the saves in flight; the caller gives it its started save.
    OverlappedSave& JoinSaves(const QString& target, quint64 needed,
                              std::unique_ptr<CAtomicFileWriter> staged);
    // Completes every save in flight, then saves the page in hand anew.
    int SaveAfterEarlierPages();
    // Waits for the oldest save in flight and completes it as a page saved without confirmation
    // is completed (or fails it with the synchronous save's message). The page in hand keeps its
    // own state. True when that ended the scan (the later saves are then dropped).
    bool CompleteOldestSave();
    // Gives the staged file of a save in flight the name of another row (a page before it was
    // lost and kept its row). False when it cannot be renamed.
    static bool Restage(OverlappedSave& page, const QString& target);

    PageSaverHost& m_host;
    CPageConverter m_converter;
    bool m_tiffByteOrderIntel = false;
    // The files saved in this session, held until it ends (or the paths guarded for pages that
    // wait for their text).
    std::vector<std::shared_ptr<SavedPageHold>> m_savedFiles;
    // The pages whose saves run beside the reading of the next sheets, oldest first (at most
    // SavesInFlightLimit()).
    std::deque<std::unique_ptr<OverlappedSave>> m_overlapped;
    bool m_mayOverlapSave = false; // set while the page is handed over without confirmation
    // The target folders this session has cleared of what killed writers left there.
    QStringList m_foldersCleared;
    // The targets of the pages lost to a converter ended at the stop, not yet told.
    QStringList m_unanswered;
};
