/*
 * Converts between a Document and the bytes of its container. Assemble writes a 32-byte header,
 * then for each page a 64-byte record directly followed by its images; Parse walks the same path
 * with a running offset. Both depend on the same field positions, so a layout change must be made
 * in the two together.
 */
#include "support/KvdLayout.h"

namespace kvdlayout {

namespace {

void PutU32(QByteArray& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.append(char(uint8_t(v >> (8 * i))));
}

void PutU64(QByteArray& out, uint64_t v) {
    PutU32(out, uint32_t(v));
    PutU32(out, uint32_t(v >> 32));
}

uint32_t U32(const QByteArray& in, qsizetype at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | uint8_t(in[at + i]);
    return v;
}

uint64_t U64(const QByteArray& in, qsizetype at) {
    return uint64_t(U32(in, at)) | uint64_t(U32(in, at + 4)) << 32;
}

constexpr qsizetype kHeader = 32;
constexpr qsizetype kRecord = 64;

} // namespace

QByteArray Assemble(const Document& doc) {
    QByteArray out("QKVD");
    PutU32(out, 1);
    PutU32(out, doc.format);
    PutU32(out, doc.flags);
    PutU32(out, uint32_t(doc.pages.size()));
    // Four bytes of mark and four 32-bit fields make 20, so 12 zeros fill the header to kHeader.
    out.append(12, '\0');
    for (const StoredPage& p : doc.pages) {
        PutU32(out, uint32_t(kRecord));
        PutU32(out, 1);
        PutU32(out, p.storage);
        PutU32(out, p.colorKind);
        PutU32(out, p.width);
        PutU32(out, p.height);
        PutU32(out, p.dpi);
        PutU32(out, p.scale);
        PutU32(out, 0);
        PutU32(out, 0xFF);
        // Ten 32-bit fields take 40 bytes; these 8 put the image lengths at 48 and 56, where Parse
        // reads them.
        out.append(8, '\0');
        PutU64(out, uint64_t(p.images[0].size()));
        PutU64(out, p.storage == 3 ? uint64_t(p.images[1].size()) : 0);
        out += p.images[0];
        if (p.storage == 3)
            out += p.images[1];
    }
    return out;
}

bool Parse(const QByteArray& file, Document& doc) {
    if (file.size() < kHeader || !file.startsWith("QKVD") || U32(file, 4) != 1)
        return false;
    // Clears earlier content; a later failure leaves the pages read so far in doc.
    doc = Document();
    doc.format = U32(file, 8);
    doc.flags = U32(file, 12);
    const uint32_t count = U32(file, 16);
    qsizetype at = kHeader;
    for (uint32_t i = 0; i < count; ++i) {
        if (file.size() - at < kRecord || U32(file, at) != uint32_t(kRecord))
            return false;
        StoredPage p;
        p.storage = U32(file, at + 8);
        p.colorKind = U32(file, at + 12);
        p.width = U32(file, at + 16);
        p.height = U32(file, at + 20);
        p.dpi = U32(file, at + 24);
        p.scale = U32(file, at + 28);
        const uint64_t lengths[2] = {U64(file, at + 48), U64(file, at + 56)};
        at += kRecord;
        for (int b = 0; b < 2; ++b) {
            // Compared as unsigned 64-bit before narrowing, so a huge length cannot turn negative
            // or move the offset past the end.
            if (lengths[b] > uint64_t(file.size() - at))
                return false;
            p.images[b] = file.mid(at, qsizetype(lengths[b]));
            at += qsizetype(lengths[b]);
        }
        doc.pages.push_back(p);
    }
    return at == file.size();
}

} // namespace kvdlayout
