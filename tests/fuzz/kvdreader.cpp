// Fuzz target: the KVD library's reader (open, every query, page images and page PDFs).
// The document and what is made of it go below the run's own HOME, under the same names in every
// run; nothing is written anywhere else.
#include "kvdapi/kvdapi.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = [] {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/')
            return std::string();
        const std::string folder = std::string(home) + "/kvdreader";
        ::mkdir(folder.c_str(), 0700);
        return folder;
    }();
    if (dir.empty())
        return 0;
    const std::string doc = dir + "/in.kvd";
    FILE* f = std::fopen(doc.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    const kvdOpenModeRec mode{12, 0, 1};
    KVDHANDLE h = nullptr;
    if (KVD_OpenDocumentHandle(doc.c_str(), &h, &mode) == 0) {
        kvdDocumentInfoRec info{};
        info.size = 40;
        KVD_GetDocumentInformation(h, &info);
        for (int p = 0; p <= info.pageCount + 1 && p <= 4; ++p) {
            kvdPageInfoRec page{};
            page.size = 60;
            KVD_GetPageInformation(h, p, &page);
            kvdPageColorInfoRec colour{};
            colour.size = 12;
            KVD_GetPageColorInformation(h, p, &colour, 0);
            KVD_GetCompressedPageImage(h, p, (dir + "/img").c_str(), 0);
            const kvdImageOptionRec opt{20, 400, colour.colorValue, 3, 0};
            KVD_ConvertPageToImageFile(h, p, (dir + "/page.pdf").c_str(), &opt);
        }
        KVD_CloseDocumentHandle(h, 0);
    }
    std::remove(doc.c_str());
    return 0;
}
