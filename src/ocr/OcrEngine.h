#pragma once

#include "ocr/OcrPageText.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <sys/types.h>

class CPageBitmap;

// Results of loading languages and of reading a page.
enum OcrResult : int {
    OcrOk = 0,
    OcrMissingLanguage = 1, // a language's data is not in the data folder (or cannot be loaded)
    OcrFailed = 2,          // Tesseract could not read the page
    OcrTimedOut = 3,        // the page took longer than the time limit
    OcrStopped = 4,         // the caller asked to stop
    OcrDamagedLanguage = 5, // a language's data file is there but damaged (DamagedLanguages())
    OcrHostMissing = 6,     // the OCR host program cannot be started (HostProgramPath())
};

// One Tesseract engine: loads languages once and reads page bitmaps into words with boxes and
// lines. Tesseract runs in a host process of the engine's own ("velmora-ocr" beside the
// program): a language file that makes Tesseract end its process costs the page being read, and
// the program itself never loads Tesseract. A page whose orientation tag shows it turned is read
// as it is shown, and where orientation data is installed a page whose text runs sideways or
// upside down is read upright; the words keep the frame they were read in (OcrPageText::turn).
// An engine is used by one thread at a time; a pool of workers holds one per worker.
class COcrEngine {
public:
    COcrEngine();
    ~COcrEngine(); // ends the host
    COcrEngine(const COcrEngine&) = delete;
    COcrEngine& operator=(const COcrEngine&) = delete;

    // Loads "jpn", "eng" or "jpn+eng" (Tesseract's language names joined by '+', each taken once)
    // from dataPath (empty: DefaultDataPath()). Loading the languages already loaded does nothing.
    // OcrMissingLanguage when a file is not there (or the list names no recognition language),
    // OcrDamagedLanguage when one is damaged (its name recorded for DamagedLanguages()),
    // OcrHostMissing when the host program cannot be started (not there, or ended before it ran:
    // a library missing), which is not held against the data. Loading is bounded as reading a
    // page is: a language file larger than any language is not loaded, and a load that takes more
    // processor time than kLoadTimeMs, or more memory than its files can account for (the host
    // bounds it, at most by ocrwire::kMaxLoadBytes), ends its host and counts the file as damaged.
    // A failed load of one language is not tried again; of several, each but the largest file is
    // tried alone, and the largest is blamed when all those load.
    static constexpr int kLoadTimeMs = 60 * 1000;
    static constexpr int64_t kMaxLanguageFileBytes = int64_t(256) << 20;
    int Load(const QString& languages, const QString& dataPath);
    // Reads the page; timeLimitMs is the processor time the page may take (0 or less: none), not
    // the time the host waits for a processor on a busy machine; a host that does not answer in
    // many times that by the clock is ended as hung. A set *stop ends the reading. sent,
    // when given, is called once the host has the page's pixels (the caller may let them go then:
    // the reading itself takes the host far longer than the sending).
    int Recognize(const CPageBitmap& page, int timeLimitMs, const std::atomic<bool>* stop, OcrPageText& out,
                  const std::function<void()>& sent = {});
    // The host's resident memory with the languages loaded (0 while none are), and the highest it
    // has reached so far.
    int64_t LoadedBytes() const { return m_loadedBytes; }
    int64_t PeakBytes() const { return m_peakBytes; }
    // The host's own memory once its latest page was let go (0 before a page was read): the
    // languages and what Tesseract keeps for the next page (its recognition buffers grow to the
    // page's longest lines and stay).
    int64_t KeptBytes() const { return m_keptBytes; }

    // The folder Tesseract's language data is taken from when the setting names none:
    // TESSDATA_PREFIX when set, else the first of the distribution's folders that exists.
    static QString DefaultDataPath();
    // The names in a '+'-joined language list, in order and each once; empty when the list is
    // empty or a name holds anything but ASCII letters, digits, '_' and '-'.
    static QStringList SplitLanguages(const QString& languages);
    // The list with each name once ("jpn+eng+jpn" is "jpn+eng"); empty when it does not split.
    static QString NormalLanguages(const QString& languages);
    // The names of the list that hold no text recognition ("osd", orientation detection only).
    static QStringList NonRecognitionLanguages(const QString& languages);
    // The languages of the list whose data file "<name>.traineddata" is not in the folder (empty:
    // DefaultDataPath()). A list that does not split names itself whole.
    static QStringList MissingLanguages(const QString& languages, const QString& dataPath);
    // The languages of the list whose data file is there but damaged: empty, cut short, larger
    // than kMaxLanguageFileBytes, not a language file at all or one whose network has no codes
    // for its characters, or found to end Tesseract (or to go over the load's bounds) when it was
    // loaded in this process's run.
    static QStringList DamagedLanguages(const QString& languages, const QString& dataPath);
    // Where the host program is: beside the running program, else in the build's installation.
    static QString HostProgramPath();
    // The running host's process id (-1 while none runs).
    pid_t HostProcess() const;
    // Test seams: the hosts started by every engine so far, and another host program to start
    // (empty: HostProgramPath()'s own answer again).
    static int HostsStarted();
    static void SetHostProgramForTest(const QString& path);

private:
    bool Spawn();
    void EndHost();
    // Loads the list in the running host: ocrwire status, -1 when the host ended meanwhile or
    // went over the load's time, or kNoHost when it could not be started.
    static constexpr int kNoHost = -2;
    int LoadInHost(const QString& languages, const QString& path);
    // After a host ended in a load or a read: loads languages alone in hosts of their own and
    // records those that fail as damaged (after a failed load, see Load). OcrDamagedLanguage when
    // one did, OcrHostMissing when no host could be started, else OcrFailed.
    int FindDamaged(const QStringList& names, const QString& path, bool loadFailed);
    static QString& HostProgramForTest();

    pid_t m_pid = -1;
    int m_socket = -1;
    QString m_loaded; // "<data path>|<languages>" of the languages loaded
    bool m_findUpright = false;
    int64_t m_loadedBytes = 0;
    int64_t m_peakBytes = 0;
    int64_t m_keptBytes = 0;
};
