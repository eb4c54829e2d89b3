// The OCR host: Tesseract reads the program's pages here, in a process of its own, so that a
// language file that trips Tesseract's own checks (which end the process) costs the page being
// read, not the program, and so that the program loads Tesseract only when a page is to be read.
// Started by the program as "velmora-ocr <program's process id>" with its socket as descriptor 3
// (ocr/OcrHostWire.h); it ends with that socket or with the program.
#include "COcrHostReader.h"
#include "ocr/OcrHostWire.h"

#include <leptonica/allheaders.h>

#include <csignal>
#include <cstdlib>
#include <sys/prctl.h>
#include <vector>

namespace {

constexpr uint64_t kMaxLoadBytes = 64 * 1024;
constexpr int64_t kMaxPixels = int64_t(1) << 31;

// Reads the pixels that follow a page header into a new Leptonica image: 1 bit with 1 = black,
// 8-bit grey or 32-bit RGB.
Pix* ReadPage(int fd, const ocrwire::PageHeader& page) {
    const int depth = page.depth == 24 ? 32 : page.depth;
    Pix* pix = pixCreate(page.width, page.height, depth);
    if (!pix)
        return nullptr;
    pixSetResolution(pix, page.dpi, page.dpi);
    std::vector<uint8_t> row(static_cast<size_t>(page.bytesPerLine));
    const int wpl = pixGetWpl(pix);
    l_uint32* data = pixGetData(pix);
    for (int y = 0; y < page.height; ++y) {
        if (!ocrwire::ReadAll(fd, row.data(), row.size())) {
            pixDestroy(&pix);
            return nullptr;
        }
        l_uint32* line = data + static_cast<size_t>(y) * wpl;
        if (page.depth == 1) {
            for (int x = 0; x < (page.width + 7) / 8; ++x)
                SET_DATA_BYTE(line, x, row[x]);
        } else if (page.depth == 8) {
            for (int x = 0; x < page.width; ++x)
                SET_DATA_BYTE(line, x, row[x]);
        } else {
            for (int x = 0; x < page.width; ++x) {
                const uint8_t* p = row.data() + 3 * x;
                composeRGBPixel(p[0], p[1], p[2], line + x);
            }
        }
    }
    return pix;
}

bool ValidPage(const ocrwire::PageHeader& page, uint64_t bodyBytes) {
    if (page.width <= 0 || page.height <= 0 || int64_t(page.width) * page.height > kMaxPixels)
        return false;
    const int64_t least = page.depth == 1    ? (int64_t(page.width) + 7) / 8
                          : page.depth == 8  ? int64_t(page.width)
                          : page.depth == 24 ? 3 * int64_t(page.width)
                                             : -1;
    return least > 0 && page.bytesPerLine >= least &&
           bodyBytes == sizeof page + uint64_t(page.height) * uint64_t(page.bytesPerLine);
}

} // namespace

int main(int argc, char** argv) {
    // The host ends with the program that started it, also when that one was killed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (argc < 2 || getppid() != static_cast<pid_t>(std::atol(argv[1])))
        return 1;
    std::signal(SIGPIPE, SIG_IGN);
    const int fd = ocrwire::kSocketFd;
    // Every library is loaded and bound by now (the host is linked to bind at its start): the
    // program learns that the host runs, so that a host that ends later is not taken for one that
    // could not start.
    if (!ocrwire::Send(fd, ocrwire::kReady, ocrwire::Body()))
        return 0;
    COcrHostReader reader;
    for (;;) {
        ocrwire::Header h;
        if (!ocrwire::ReadAll(fd, &h, sizeof h) || h.magic != ocrwire::kMagic)
            return 0;
        ocrwire::Body reply;
        if (h.kind == ocrwire::kLoad) {
            ocrwire::Body body;
            if (h.bytes > kMaxLoadBytes)
                return 2;
            body.bytes.resize(h.bytes);
            std::string dataPath, languages;
            int32_t findUpright = 0;
            if (!ocrwire::ReadAll(fd, body.bytes.data(), body.bytes.size()) || !body.TakeText(dataPath) ||
                !body.TakeText(languages) || !body.Take(findUpright))
                return 2;
            bool uprightKnown = false;
            ocrwire::LoadedReply loaded;
            loaded.status = reader.Load(dataPath, languages, findUpright != 0, &uprightKnown);
            loaded.uprightKnown = uprightKnown ? 1 : 0;
            loaded.residentBytes = COcrHostReader::OwnBytes();
            loaded.peakBytes = COcrHostReader::PeakBytes();
            reply.Put(loaded);
            if (!ocrwire::Send(fd, ocrwire::kLoaded, reply))
                return 0;
        } else if (h.kind == ocrwire::kRead) {
            ocrwire::PageHeader page;
            if (h.bytes < sizeof page || !ocrwire::ReadAll(fd, &page, sizeof page) ||
                !ValidPage(page, h.bytes))
                return 2;
            Pix* pix = ReadPage(fd, page);
            if (!pix)
                return 2;
            reader.Read(pix, page, reply);
            if (!ocrwire::Send(fd, ocrwire::kWords, reply))
                return 0;
        } else {
            return 2;
        }
    }
}
