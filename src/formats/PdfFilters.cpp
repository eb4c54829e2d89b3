/*
 * Undoes the filters of PDF stream data. PdfFilterSteps pairs each filter name with its
 * parameters, and PdfDecodeSteps runs the pairs in order, the output of one step being the input
 * of the next. Flate and LZW data may also pass through a PNG or TIFF predictor, described by
 * PdfPredictor, once it is decompressed. A size limit is checked along the way, so that small
 * input cannot grow without bound.
 */
#include "formats/PdfFilters.h"

#include "formats/CBase85.h"
#include "formats/PdfSyntax.h"

#include <algorithm>
#include <cstdlib>
#include <zlib.h>

std::string PdfFilterName(const std::string& name) {
    static const char* const kShort[][2] = {
        {"/AHx", "/ASCIIHexDecode"}, {"/A85", "/ASCII85Decode"},  {"/LZW", "/LZWDecode"},
        {"/Fl", "/FlateDecode"},     {"/RL", "/RunLengthDecode"}, {"/CCF", "/CCITTFaxDecode"},
        {"/DCT", "/DCTDecode"},
    };
    // The match is exact and includes the slash; a full or unknown name comes back unchanged.
    for (const auto& s : kShort)
        if (name == s[0])
            return s[1];
    return name;
}

bool PdfIsTextFilter(const std::string& fullName) {
    // Knows full names only, so a short form such as /AHx has to go through PdfFilterName first.
    return fullName == "/ASCIIHexDecode" || fullName == "/ASCII85Decode";
}

bool PdfInflate(const uint8_t* in, size_t size, std::vector<uint8_t>& out, size_t limit) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        return false;
    out.clear();
    zs.next_in = const_cast<Bytef*>(in);
    // zlib counts its input in 32 bits; without the cap a larger size would wrap round to a small
    // one.
    zs.avail_in = uInt(std::min<size_t>(size, UINT32_MAX));
    int rc = Z_OK;
    uint8_t chunk[65536];
    while (rc == Z_OK) {
        zs.next_out = chunk;
        zs.avail_out = sizeof chunk;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END)
            break;
        // Only the part of the chunk that inflate filled is taken.
        out.insert(out.end(), chunk, chunk + (sizeof chunk - zs.avail_out));
        if (out.size() > limit) {
            // Marks the result as failed even when the stream ended in this very chunk. The output
            // can pass the limit by at most one chunk before this is seen.
            rc = Z_MEM_ERROR;
            break;
        }
        if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0)
            break; // truncated stream: keep what was decoded
    }
    inflateEnd(&zs);
    // A complete stream may be empty, but a cut-off one counts only if it yielded some bytes.
    return rc == Z_STREAM_END || (rc == Z_OK && !out.empty());
}

bool PdfAsciiHexDecode(const uint8_t* in, size_t size, std::vector<uint8_t>& out) {
    out.clear();
    out.reserve(size / 2 + 1);
    // The first digit of a pair while it waits for the second, or -1. It outlives skipped white
    // space, so a pair may be split across lines.
    int high = -1;
    for (size_t i = 0; i < size; ++i) {
        const char c = char(in[i]);
        if (PdfIsWs(c))
            continue;
        if (c == '>')
            break;
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            return false;
        if (high < 0) {
            high = v;
        } else {
            // "4A" gives 4 << 4 | 10, which is 74.
            out.push_back(uint8_t(high << 4 | v));
            high = -1;
        }
    }
    // A last digit without a partner is read as if 0 followed: "7>" gives 0x70.
    if (high >= 0)
        out.push_back(uint8_t(high << 4));
    return true;
}

bool PdfLzwDecode(const uint8_t* in, size_t size, std::vector<uint8_t>& out, size_t limit, bool earlyChange) {
    out.clear();
    // The table: each code's previous code and last byte, and its length.
    std::vector<int> prefix(4096, -1);
    std::vector<uint8_t> last(4096, 0);
    std::vector<uint32_t> length(4096, 1);
    for (int i = 0; i < 256; ++i)
        last[size_t(i)] = uint8_t(i);
    // Codes 0 to 255 stand for single bytes, 256 clears the table and 257 ends the data, so new
    // entries start at 258.
    int next = 258;
    int bits = 9;
    int previous = -1;
    uint32_t buffer = 0;
    int held = 0;
    size_t pos = 0;
    std::vector<uint8_t> entry;
    // Follows the chain from an entry's last byte back to its first, so the bytes are filled in
    // from the end; the stored length says where to start. If 258 is "AB", B comes from its own
    // entry and A from its prefix, code 65.
    auto put = [&](int code) {
        entry.resize(length[size_t(code)]);
        for (int c = code, k = int(entry.size()) - 1; k >= 0; c = prefix[size_t(c)], --k)
            entry[size_t(k)] = last[size_t(c)];
        out.insert(out.end(), entry.begin(), entry.end());
    };
    for (;;) {
        // Codes come most significant bit first. At most 11 bits are left when a byte is added, so
        // held stays below 20 and the 32-bit buffer keeps every unread bit.
        while (held < bits && pos < size) {
            buffer = buffer << 8 | in[pos++];
            held += 8;
        }
        if (held < bits)
            return true; // the data ends without an end-of-data code
        // With 16 bits held and 9-bit codes, the shift is 7 and the mask 511; the 7 bits below
        // wait for the next code.
        const int code = int(buffer >> (held - bits)) & ((1 << bits) - 1);
        held -= bits;
        if (code == 257)
            return true;
        if (code == 256) {
            next = 258;
            bits = 9;
            previous = -1;
            continue;
        }
        if (previous < 0) {
            // After the start or a clear there is no earlier entry to build on, so the code must
            // be a plain byte, and it adds nothing to the table.
            if (code > 255)
                return false;
            put(code);
        } else {
            uint8_t first;
            if (code < next) {
                put(code);
                // The chain leads to an entry's last byte first, so its first byte is taken from
                // the output just written.
                first = out[out.size() - length[size_t(code)]];
            } else if (code == next) {
                // The code names the entry about to be made: the previous string plus its own
                // first byte. After 65 ("A"), code 258 writes "A" and "A" again, and "AA" then
                // becomes entry 258.
                put(previous);
                first = out[out.size() - length[size_t(previous)]];
                out.push_back(first);
            } else {
                return false;
            }
            // A full table takes no more entries, and decoding goes on with 12-bit codes until a
            // clear.
            if (next < 4096) {
                prefix[size_t(next)] = previous;
                last[size_t(next)] = first;
                length[size_t(next)] = length[size_t(previous)] + 1;
                ++next;
            }
        }
        previous = code;
        if (out.size() > limit)
            return false;
        // With early change, codes grow to 10 bits once next reaches 511, otherwise at 512. A
        // wrong choice here misreads every code after that point.
        const int switchAt = earlyChange ? next + 1 : next;
        if (switchAt >= (1 << bits) && bits < 12)
            ++bits;
    }
}

bool PdfRunLengthDecode(const uint8_t* in, size_t size, std::vector<uint8_t>& out, size_t limit) {
    out.clear();
    size_t i = 0;
    while (i < size) {
        const uint8_t n = in[i++];
        if (n == 128)
            return true;
        if (n < 128) {
            // A length byte of 2 copies the next 3 bytes, while 254 repeats the next byte 257 -
            // 254 = 3 times. 128 ends the data, though data that simply stops after a full run is
            // accepted too.
            const size_t count = size_t(n) + 1;
            if (i + count > size)
                return false;
            out.insert(out.end(), in + i, in + i + count);
            i += count;
        } else {
            if (i >= size)
                return false;
            out.insert(out.end(), size_t(257 - n), in[i++]);
        }
        if (out.size() > limit)
            return false;
    }
    return true;
}

bool PdfPredictor::Read(const std::string& parms) {
    // An absent key takes its default, so empty parameters mean no predictor. Text that is not a
    // number reads as 0, which the ranges below refuse for each of the four values.
    auto value = [&](const char* key, long absent) {
        const std::string v = PdfKeyValue(parms, key);
        return v.empty() ? absent : std::atol(v.c_str());
    };
    predictor = value("/Predictor", 1);
    colours = value("/Colors", 1);
    bitsPerComponent = value("/BitsPerComponent", 8);
    columns = value("/Columns", 1);
    const bool depth = bitsPerComponent == 1 || bitsPerComponent == 2 || bitsPerComponent == 4 ||
                       bitsPerComponent == 8 || bitsPerComponent == 16;
    // The lower bounds keep RowBytes at 1 or more, which the row loop of PdfUndoTiffPredictor
    // needs to move forward.
    return (predictor == 1 || predictor == 2 || (predictor >= 10 && predictor <= 15)) && depth &&
           colours >= 1 && colours <= 32 && columns >= 1 && columns <= 10000000;
}

size_t PdfPredictor::RowBytes() const {
    // Rows are padded to whole bytes: 10 one-bit columns are 10 bits, and (10 + 7) / 8 gives 2.
    return (size_t(columns) * size_t(colours) * size_t(bitsPerComponent) + 7) / 8;
}

bool PdfUndoPngPredictor(const std::vector<uint8_t>& in, const PdfPredictor& p, std::vector<uint8_t>& out) {
    const size_t rowBytes = p.RowBytes();
    // The distance in bytes to the same sample of the pixel on the left, at least 1: three 8-bit
    // colours give 3, one-bit pixels give 1.
    const size_t bpp = std::max<size_t>(1, size_t(p.colours) * size_t(p.bitsPerComponent) / 8);
    // Each row is led by a byte with its own filter type, and an incomplete last row is dropped:
    // 13 bytes with 4-byte rows give 13 / 5 = 2 rows.
    const size_t rows = in.size() / (rowBytes + 1);
    out.assign(rows * rowBytes, 0);
    for (size_t y = 0; y < rows; ++y) {
        const uint8_t type = in[y * (rowBytes + 1)];
        const uint8_t* src = &in[y * (rowBytes + 1) + 1];
        uint8_t* row = &out[y * rowBytes];
        const uint8_t* up = y > 0 ? &out[(y - 1) * rowBytes] : nullptr;
        for (size_t x = 0; x < rowBytes; ++x) {
            // Left, above and above left are taken from bytes already restored, so rows and bytes
            // must be worked through in order. Outside the image they count as 0.
            const int a = x >= bpp ? row[x - bpp] : 0;
            const int b = up ? up[x] : 0;
            const int c = up && x >= bpp ? up[x - bpp] : 0;
            int v = src[x];
            switch (type) {
            case 0:
                break;
            case 1:
                v += a;
                break;
            case 2:
                v += b;
                break;
            case 3:
                v += (a + b) / 2;
                break;
            case 4: {
                // Picks the neighbour closest to a + b - c, ties going to a, then b. With a = 10,
                // b = 20 and c = 12, q is 18, the distances are 8, 2 and 6, and b is added.
                const int q = a + b - c;
                const int pa = std::abs(q - a), pb = std::abs(q - b), pc = std::abs(q - c);
                v += (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
                break;
            }
            default:
                return false;
            }
            // The sum wraps at 256, as the filter's arithmetic is modulo 256.
            row[x] = uint8_t(v);
        }
    }
    return true;
}

bool PdfUndoTiffPredictor(std::vector<uint8_t>& data, const PdfPredictor& p) {
    const size_t rowBytes = p.RowBytes();
    const size_t colours = size_t(p.colours);
    const size_t columns = size_t(p.columns);
    const int bpc = int(p.bitsPerComponent);
    // Works in place on whole rows; a shorter rest at the end is left as it is.
    for (size_t at = 0; at + rowBytes <= data.size(); at += rowBytes) {
        uint8_t* row = &data[at];
        if (bpc == 8) {
            // Each sample is a difference from the same colour one pixel to the left, and the
            // first pixel is stored as is. One colour with 5, 3, 2 becomes 5, 8, 10.
            for (size_t x = colours; x < rowBytes; ++x)
                row[x] = uint8_t(row[x] + row[x - colours]);
        } else if (bpc == 16) {
            for (size_t x = colours; x < columns * colours; ++x) {
                // Both bytes are added as one big-endian number, so a carry reaches the high byte:
                // 0x00FF + 0x0001 gives 0x0100.
                const unsigned v = unsigned(row[2 * x] << 8 | row[2 * x + 1]) +
                                   unsigned(row[2 * (x - colours)] << 8 | row[2 * (x - colours) + 1]);
                row[2 * x] = uint8_t(v >> 8);
                row[2 * x + 1] = uint8_t(v);
            }
        } else {
            // Samples of 1, 2 or 4 bits, most significant first.
            const unsigned mask = (1u << bpc) - 1;
            auto get = [&](size_t i) {
                return (row[i * size_t(bpc) / 8] >> (8 - bpc - int(i * size_t(bpc) % 8))) & mask;
            };
            auto put = [&](size_t i, unsigned v) {
                // Sample 1 of 2 bits sits at shift 8 - 2 - 2 = 4 of its byte. The other samples in
                // that byte are kept, and the mask makes sums wrap: 15 + 2 in 4 bits is 1.
                const int shift = 8 - bpc - int(i * size_t(bpc) % 8);
                uint8_t& b = row[i * size_t(bpc) / 8];
                b = uint8_t((b & ~(mask << shift)) | ((v & mask) << shift));
            };
            // Ends at the last real sample, so padding bits at the end of a row are not touched.
            for (size_t i = colours; i < columns * colours; ++i)
                put(i, get(i) + get(i - colours));
        }
    }
    return true;
}

namespace {
// The values of an array's text, or the text itself when it is not an array.
std::vector<std::string> FilterElements(const std::string& value) {
    if (value.empty() || value[0] != '[')
        return value.empty() ? std::vector<std::string>() : std::vector<std::string>{value};
    return PdfArrayElements(value);
}
} // namespace

std::vector<PdfFilterStep> PdfFilterSteps(const std::string& filter, const std::string& parms) {
    std::vector<PdfFilterStep> steps;
    const std::vector<std::string> names = FilterElements(filter);
    std::vector<std::string> dicts = FilterElements(parms);
    if (!parms.empty() && parms[0] != '[')
        dicts = {parms};
    // Names and parameters are paired by position. A missing or null entry becomes an empty text,
    // which PdfPredictor reads as its defaults.
    for (size_t i = 0; i < names.size(); ++i)
        steps.push_back({PdfFilterName(names[i]), i < dicts.size() && dicts[i] != "null" ? dicts[i] : ""});
    return steps;
}

// Each finished step replaces data, so after a failure it holds the result of the last step that
// succeeded, not the original. With no steps it stays unchanged and the call succeeds.
bool PdfDecodeSteps(const std::vector<PdfFilterStep>& steps, std::vector<uint8_t>& data, size_t limit) {
    std::vector<uint8_t> out;
    for (const PdfFilterStep& step : steps) {
        const std::string& name = step.name;
        // Stays false for a name without a branch here, so image codings such as /DCTDecode make
        // the call fail.
        bool ok = false;
        if (name == "/ASCIIHexDecode") {
            ok = PdfAsciiHexDecode(data.data(), data.size(), out);
        } else if (name == "/ASCII85Decode") {
            CBase85 a85;
            ok = a85.Decode(data.data(), data.size(), out);
        } else if (name == "/RunLengthDecode") {
            ok = PdfRunLengthDecode(data.data(), data.size(), out, limit);
        } else if (name == "/FlateDecode" || name == "/LZWDecode") {
            PdfPredictor p;
            // Unusable parameters are refused before any time goes into decompressing.
            if (!p.Read(step.parms))
                return false;
            if (name == "/FlateDecode") {
                ok = PdfInflate(data.data(), data.size(), out, limit);
            } else {
                // An absent /EarlyChange means early change is on.
                const std::string early = PdfKeyValue(step.parms, "/EarlyChange");
                ok = PdfLzwDecode(data.data(), data.size(), out, limit,
                                  early.empty() || std::atol(early.c_str()) != 0);
            }
            // Values 10 to 15 are treated alike, as each row names its own PNG filter.
            if (ok && p.predictor >= 10) {
                std::vector<uint8_t> rows;
                ok = PdfUndoPngPredictor(out, p, rows);
                out = std::move(rows);
            } else if (ok && p.predictor == 2) {
                ok = PdfUndoTiffPredictor(out, p);
            }
        }
        // Checked here as well because the two text filters are not given the limit.
        if (!ok || out.size() > limit)
            return false;
        data.swap(out);
    }
    return true;
}
