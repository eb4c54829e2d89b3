#pragma once

#include "ocr/OcrHostWire.h"

#include <memory>
#include <string>
#include <vector>

struct Pix;
namespace tesseract {
class TessBaseAPI;
}

// The Tesseract side of the OCR host: loads the languages once, and reads pages into words with
// their boxes and the lines they belong to. Where orientation data is installed, a page read with
// little confidence is asked which way is up and, when its text runs sideways or upside down,
// read again turned upright.
class COcrHostReader {
public:
    COcrHostReader();
    ~COcrHostReader();
    COcrHostReader(const COcrHostReader&) = delete;
    COcrHostReader& operator=(const COcrHostReader&) = delete;

    // ocrwire::kOk or kInitFailed; *uprightKnown tells whether orientation data was loaded.
    int Load(const std::string& dataPath, const std::string& languages, bool findUpright, bool* uprightKnown);
    // Reads the page (taken over), turned by `turn` clockwise quarter turns first. body receives
    // the kWords reply.
    void Read(Pix* page, const ocrwire::PageHeader& header, ocrwire::Body& body);
    // The memory this host holds of its own (anonymous resident memory: not the libraries, whose
    // pages every host shares).
    static int64_t OwnBytes();
    // The highest resident memory the host has reached so far.
    static int64_t PeakBytes();

private:
    // The clockwise quarter turns that set the page's text upright (0 when unsure or unknown).
    int UprightTurn(Pix* page);
    // Reads the page (taken over) into words (kWords records). *page comes back null, or, when
    // the page is to be asked which way is up (orientation data loaded and asked for, and the page
    // read with little confidence or in lines running down the page), as the page read.
    int Recognize(Pix** page, const ocrwire::PageHeader& header, std::vector<ocrwire::Body>& words);

    std::unique_ptr<tesseract::TessBaseAPI> m_api;
    std::string m_dataPath;
    bool m_uprightKnown = false;
    int m_languages = 0;
};
