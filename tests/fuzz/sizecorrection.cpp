// The standard-size correction file ("<resolution>.dat", 1040 bytes) as the size dialog loads it.
// Two leading bytes choose a resolution to rescale the rows to; the rest is the file. An accepted
// file is held to the scanner's ranges, writes back to the same rows, and a rescale that is undone
// gives back exactly the rows it started from.
#include "FuzzEnvironment.h"
#include "scanparam/SizeCorrectionSet.h"

#include <QtEndian>
#include <cstdint>
#include <cstring>

namespace {

constexpr int kMinRes = 100;
constexpr int kMaxRes = 1200;

// Two sets count as equal when the resolution and these six fields of each row match. Nothing else
// in a row is compared.
bool SameRows(const CSizeCorrectionSet& a, const CSizeCorrectionSet& b) {
    if (a.m_resolution != b.m_resolution)
        return false;
    for (int i = 0; i < CSizeCorrectionSet::kRows; ++i) {
        const sizeCorrectionRec &x = a.m_rows[i], &y = b.m_rows[i];
        if (x.m_widthPx != y.m_widthPx || x.m_lengthPx != y.m_lengthPx || x.m_widthA != y.m_widthA ||
            x.m_widthB != y.m_widthB || x.m_lengthA != y.m_lengthA || x.m_lengthB != y.m_lengthB)
            return false;
    }
    return true;
}

// Builds a file by hand: signature, resolution at byte 4, rows from byte 8, all little-endian.
// Bytes not written stay zero, among them the first eight of each row.
QByteArray SeedFile(int32_t resolution, int32_t pixels, int16_t correction) {
    QByteArray file(CSizeCorrectionSet::kFileSize, '\0');
    qToLittleEndian<quint32>(CSizeCorrectionSet::kSignature, file.data());
    qToLittleEndian<qint32>(resolution, file.data() + 4);
    for (int i = 0; i < CSizeCorrectionSet::kRows; ++i) {
        char* row = file.data() + 8 + i * int(sizeof(sizeCorrectionRec));
        qToLittleEndian<qint32>(pixels + i * 100, row + 8);
        qToLittleEndian<qint32>(pixels + i * 150, row + 12);
        // The corrections step in opposite directions: from 3, row 5 gets -2 here and 2 below.
        // From -32768, row 1 wraps to 32767.
        qToLittleEndian<qint16>(int16_t(correction - i), row + 16);
        qToLittleEndian<qint16>(int16_t(i - correction), row + 22);
    }
    return file;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    const QString seeds = FuzzSeedFolder(*argc, *argv);
    WriteFuzzSeedBytes(seeds, "400.dat", QByteArray("\x58\x02", 2) + SeedFile(400, 3307, 3));
    // The explicit length keeps the zero byte, which would otherwise end the literal.
    WriteFuzzSeedBytes(seeds, "extreme.dat",
                       QByteArray("\x01\x00", 2) + SeedFile(0x7fffffff, 0x7fff0000, -32768));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Short files pass, even an empty one, so that FromFile also meets truncated input.
    if (size < 2 || size > 2 + CSizeCorrectionSet::kFileSize)
        return 0;
    StartFuzzApplication("fuzz_sizecorrection", false, IDOK);
    // The two bytes are a little-endian number folded into 100 to 1200, both included: 58 02 is
    // 600 and gives 700, 01 00 gives 101.
    const int rescaleTo = kMinRes + (data[0] | data[1] << 8) % (kMaxRes - kMinRes + 1);
    const QByteArray file(reinterpret_cast<const char*>(data) + 2, qsizetype(size - 2));

    CSizeCorrectionSet set;
    if (!set.FromFile(file, kMinRes, kMaxRes))
        return 0;
    if (set.m_resolution < kMinRes || set.m_resolution > kMaxRes)
        __builtin_trap();
    for (const sizeCorrectionRec& r : set.m_rows) {
        if (r.m_widthPx < 0 || r.m_lengthPx < 0)
            __builtin_trap();
        for (const int16_t c : {r.m_widthA, r.m_widthB, r.m_lengthA, r.m_lengthB})
            if (c < -CSizeCorrectionSet::kMaxCorrection || c > CSizeCorrectionSet::kMaxCorrection)
                __builtin_trap();
    }
    for (int row = 0; row < CSizeCorrectionSet::kRows; ++row)
        if (set.RowTexts(row).size() != 9)
            __builtin_trap();

    CSizeCorrectionSet again;
    if (!again.FromFile(set.ToFile(), kMinRes, kMaxRes) || !SameRows(set, again))
        __builtin_trap();

    // RescaleRows changes the set in place, so the starting rows are kept for the comparison.
    const CSizeCorrectionSet loaded = set;
    set.RescaleRows(rescaleTo);
    for (int row = 0; row < CSizeCorrectionSet::kRows; ++row)
        set.RowTexts(row);
    // Equality must be exact, so rounding may not build up: 3307 at 400, rounded to 827 at 100 and
    // scaled back from that, would come out as 3308.
    set.RescaleRows(loaded.m_resolution);
    if (!SameRows(set, loaded))
        __builtin_trap();
    return 0;
}
