#pragma once

#include "ocr/OcrPageText.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>

class CPageBitmap;
namespace tesseract {
class TessBaseAPI;
}

// Results of loading languages and of reading a page.
enum OcrResult : int {
    OcrOk = 0,
    OcrMissingLanguage = 1, // a language's data is not in the data folder (or cannot be loaded)
    OcrFailed = 2,          // Tesseract could not read the page
    OcrTimedOut = 3,        // the page took longer than the time limit
    OcrStopped = 4,         // the caller asked to stop
};

// One Tesseract instance: loads languages once and reads page bitmaps into words with boxes
// (its result iterator at word level). An engine is used by one thread at a time; a pool of
// workers holds one per worker.
class COcrEngine {
public:
    COcrEngine();
    ~COcrEngine();
    COcrEngine(const COcrEngine&) = delete;
    COcrEngine& operator=(const COcrEngine&) = delete;

    // Loads "jpn", "eng" or "jpn+eng" (Tesseract's language names joined by '+') from dataPath
    // (empty: DefaultDataPath()). Loading the languages already loaded does nothing.
    int Load(const QString& languages, const QString& dataPath);
    // Reads the page; a time limit of 0 or less sets none, and a set *stop ends the reading.
    int Recognize(const CPageBitmap& page, int timeLimitMs, const std::atomic<bool>* stop, OcrPageText& out);

    // The folder Tesseract's language data is taken from when the setting names none:
    // TESSDATA_PREFIX when set, else the first of the distribution's folders that exists.
    static QString DefaultDataPath();
    // The names in a '+'-joined language list, in order; empty when the list is empty or a name
    // holds anything but ASCII letters, digits, '_' and '-'.
    static QStringList SplitLanguages(const QString& languages);
    // The languages of the list whose data file "<name>.traineddata" is not in the folder (empty:
    // DefaultDataPath()). A list that does not split names itself whole.
    static QStringList MissingLanguages(const QString& languages, const QString& dataPath);

private:
    std::unique_ptr<tesseract::TessBaseAPI> m_api;
    QString m_loaded; // "<data path>|<languages>" of the languages loaded
};
