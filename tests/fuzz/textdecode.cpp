// Text decoding of outside files: UTF-8 detection, CP932 fallback and fixed-array cutting.
#include "platform/TextCodec.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString text = DecodeText(bytes);
    char fixed[17];
    CopyToFixed(fixed, text);
    (void)FromFixed(fixed);
    char raw[13];
    std::memcpy(raw, data, size < sizeof raw ? size : sizeof raw);
    // The rest is filled with a non-zero byte, so for input without zeros the terminator that
    // memchr looks for can only come from TerminateFixed: after 5 input bytes, raw[5] to raw[12]
    // hold 'x'.
    if (size < sizeof raw)
        std::memset(raw + size, 'x', sizeof raw - size);
    TerminateFixed(raw);
    if (std::memchr(raw, 0, sizeof raw) == nullptr)
        __builtin_trap();
    return 0;
}
