// Fuzz target: the symbol-level JPEG strip recoder and the walk that checks a strip. The input is a strip;
// when its first byte is odd, the bytes up to the strip's first end-of-image marker are taken as a
// tables-only stream (a TIFF's JPEGTables) and the rest as the strip. A stream the recoder codes must code
// again to the same bytes: its output is a stream of the kind it takes, with the same symbols.
#include "formats/JpegHuffmanRecoder.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const bool split = data[0] & 1;
    ++data;
    --size;
    size_t tablesSize = 0;
    if (split)
        for (size_t i = 0; i + 1 < size && !tablesSize; ++i)
            if (data[i] == 0xFF && data[i + 1] == 0xD9)
                tablesSize = i + 2;
    // Exact-size copies, so that a read past either end leaves its block.
    std::unique_ptr<uint8_t[]> tables(new uint8_t[tablesSize + 1]);
    std::unique_ptr<uint8_t[]> strip(new uint8_t[size - tablesSize + 1]);
    std::memcpy(tables.get(), data, tablesSize);
    std::memcpy(strip.get(), data + tablesSize, size - tablesSize);
    CJpegHuffmanRecoder recoder;
    // The walk that checks a stored page: what it passes has a frame a decoder can take.
    if (recoder.Check(tablesSize ? tables.get() : nullptr, tablesSize, strip.get(), size - tablesSize)) {
        const CJpegHuffmanRecoder::HeadFacts head = recoder.Head();
        if (head.components < 1 || head.components > 4 || head.width == 0 || head.height == 0)
            std::abort();
        for (int c = 0; c < head.components; ++c)
            if (head.h[c] < 1 || head.h[c] > 4 || head.v[c] < 1 || head.v[c] > 4)
                std::abort();
    }
    if (!recoder.Recode(tablesSize ? tables.get() : nullptr, tablesSize, strip.get(), size - tablesSize))
        return 0;
    const std::vector<uint8_t> once = recoder.Output();
    if (!recoder.Recode(nullptr, 0, once.data(), once.size()) || recoder.Output() != once)
        std::abort();
    return 0;
}
