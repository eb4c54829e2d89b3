/*
 * Grows a PDF file in place by writing new pages, changed page tree nodes and a cross-reference
 * section after its last byte. Open either resumes from what the last update kept or reads the
 * structure through m_fd; both fill the same members, from which Append works. Append writes
 * through a second stream on the same file, while m_fd serves for reading, syncing and cutting
 * back. Each Open allows one Append, and only a fully synced and closed update is remembered for
 * the next one. OpenAsOf reads an earlier or later state of the file, so that two writers can be
 * compared.
 */
#include "formats/PdfAppendWriter.h"

#include "formats/PdfImageObjects.h"
#include "formats/PdfKnownFiles.h"
#include "formats/PdfPageCarrier.h"
#include "formats/PdfPageTexts.h"
#include "formats/PdfSyntax.h"
#include "imaging/ImagingTypes.h"
#include "platform/OpenRegularFile.h"
#include "platform/PreadFully.h"

#include <QFile>
#include <algorithm>
#include <cinttypes>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Shared by all writers of the process; while it is set, Append opens its stream through it
// instead of OpenRegularFileStream.
std::function<FILE*(const char*)> g_appendOpener;

constexpr uint64_t kMaxOffset = 9999999999ULL; // ten digits of a cross-reference entry

} // namespace

void SetPdfAppendOpener(std::function<FILE*(const char*)> opener) {
    g_appendOpener = std::move(opener);
}

bool CPdfAppendWriter::ReadAt(uint64_t offset, size_t length, std::string& out) const {
    // Nothing after the length the file is read as (OpenAsOf) is looked at.
    length = offset >= m_size ? 0 : size_t(std::min<uint64_t>(length, m_size - offset));
    out.resize(length);
    const ssize_t got = PreadFully(m_fd, offset, out.data(), length);
    if (got < 0)
        return false;
    // A short read is not a failure: the size of out tells the caller how much arrived.
    out.resize(size_t(got));
    return true;
}

// Fetches the text between "obj" and "endobj" of an object the cross-reference table knows. The
// header must stand at the listed offset with single spaces, as in "12 0 obj", so a wrong offset
// is noticed instead of giving another object's text.
bool CPdfAppendWriter::ReadObject(const CPdfXref::Ref& ref, std::string& body) {
    uint64_t offset = 0;
    if (ref.num <= 0 || !m_xref.Lookup(ref.num, ref.gen, offset) || offset >= m_size)
        return false;
    const std::string header = std::to_string(ref.num) + ' ' + std::to_string(ref.gen) + " obj";
    // Most dictionaries fit the first 4096 bytes; the window grows fourfold and is read again from
    // the object's start until "endobj" is in it.
    for (size_t length = 4096;; length *= 4) {
        std::string text;
        if (!ReadAt(offset, length, text))
            return false;
        const size_t start = PdfSkipWs(text, 0, text.size());
        if (text.compare(start, header.size(), header) != 0)
            return false;
        const size_t bodyAt = start + header.size();
        const size_t end = text.find("endobj", bodyAt);
        if (end != std::string::npos) {
            body = text.substr(bodyAt, end - bodyAt);
            // A dictionary object, not a stream.
            return PdfFindKey(body, "stream", 0, body.size()) == std::string::npos;
        }
        // Fewer bytes than asked for means the file's end was reached, so a larger window would
        // find nothing new. The other limit ends the growth after a window of 2^28 bytes.
        if (text.size() < length || length > (size_t(1) << 26))
            return false;
    }
}

// Takes the structure over from the last update without reading it. m_xref is not filled on this
// path, which is why the methods that need it look at m_resumed first.
bool CPdfAppendWriter::Resume(const PdfAppendPoint& point) {
    // The file ends as our update ended it: anything else is read as it stands.
    std::string tail;
    if (point.tail.empty() || point.tail.size() > m_size ||
        !ReadAt(m_size - point.tail.size(), point.tail.size(), tail) || tail != point.tail)
        return false;
    // The tail just compared is one WriteUpdate composed, and that ends in a carriage return.
    m_needsLineEnd = false;
    m_trailer = point.trailer;
    m_startXref = point.startXref;
    m_catalogBody = point.catalogBody;
    m_tree = point.tree;
    m_pagesRef = {static_cast<int32_t>(m_tree.Root()), 0};
    if (m_tree.PageCount() < 0 || m_tree.PageCount() > INT32_MAX)
        return false;
    m_count = static_cast<int>(m_tree.PageCount());
    m_resumed = true;
    m_open = true;
    return true;
}

int CPdfAppendWriter::Open(const QString& path, int fd) {
    m_open = false;
    m_resumed = false;
    m_path = path;
    m_fd = fd;
    struct stat st {};
    // An empty file is refused here because ReadStructure reads the byte at m_size - 1.
    if (::fstat(fd, &st) != 0 || st.st_size <= 0)
        return ImgErrNotFound;
    m_size = uint64_t(st.st_size);
    if (const auto point = CPdfKnownFiles::AppendPointOf(path); point && Resume(*point))
        return ImgOk;
    return ReadStructure();
}

// Setting m_size to length makes ReadAt treat that point as the end of the file, so the newest
// trailer found is the one that was newest then.
int CPdfAppendWriter::OpenAsOf(const QString& path, int fd, uint64_t length) {
    m_open = false;
    m_resumed = false;
    m_path = path;
    m_fd = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || length == 0 || uint64_t(st.st_size) < length)
        return ImgErrNotFound;
    m_size = length;
    return ReadStructure();
}

int CPdfAppendWriter::ReadStructure() {
    m_xref = CPdfXref();
    std::string head, last;
    if (!ReadAt(0, 10, head) || !ReadAt(m_size - 1, 1, last))
        return ImgErrNotFound;
    if (!PdfHasHeader(head))
        return ImgErrUnsupported;
    // The first new object must not run on from the file's last line; WriteUpdate puts a line end
    // first when this is set.
    m_needsLineEnd = last.empty() || (last[0] != '\r' && last[0] != '\n');

    if (!m_xref.Open([this](uint64_t o, size_t l, std::string& out) { return ReadAt(o, l, out); }, m_size))
        return ImgErrUnsupported;
    m_trailer = m_xref.Newest();
    m_startXref = m_xref.StartXref();
    const CPdfXref::Trailer& trailer = m_trailer;
    if (trailer.encrypted || trailer.hybrid || trailer.root.num <= 0 || trailer.size == 0 ||
        trailer.size > 8388607)
        return ImgErrUnsupported;
    if (!ReadObject(trailer.root, m_catalogBody) || PdfKeyValue(m_catalogBody, "/Type") != "/Catalog")
        return ImgErrUnsupported;
    const std::string pagesValue = PdfKeyValue(m_catalogBody, "/Pages");
    // sscanf alone would also take "3 0" without the R, or extra blanks; comparing with the
    // rebuilt text admits only the exact form "3 0 R".
    if (std::sscanf(pagesValue.c_str(), "%d %d R", &m_pagesRef.num, &m_pagesRef.gen) != 2 ||
        m_pagesRef.gen != 0 || pagesValue != std::to_string(m_pagesRef.num) + " 0 R")
        return ImgErrUnsupported;
    // The update continues the page tree along its right edge.
    const bool edge = m_tree.LoadRightEdge(static_cast<unsigned long>(m_pagesRef.num), m_pagesRef.gen,
                                           [this](unsigned long num, int gen, std::string& body) {
                                               return ReadObject({static_cast<int32_t>(num), gen}, body);
                                           });
    if (!edge || m_tree.PageCount() < 0 || m_tree.PageCount() > INT32_MAX)
        return ImgErrUnsupported;
    m_count = static_cast<int>(m_tree.PageCount());
    m_open = true;
    return ImgOk;
}

// Looks at no more than the last 64 bytes, so at most 59 whitespace bytes may follow the marker.
bool CPdfAppendWriter::EndsInTrailer() const {
    std::string tail;
    const uint64_t length = std::min<uint64_t>(m_size, 64);
    if (!ReadAt(m_size - length, size_t(length), tail))
        return false;
    size_t end = tail.size();
    while (end > 0 && PdfIsWs(tail[end - 1]))
        --end;
    return end >= 5 && tail.compare(end - 5, 5, "%%EOF") == 0;
}

// Both sides must have been read from the file: a resumed writer holds what was remembered, which
// proves nothing about the bytes on disk.
bool CPdfAppendWriter::ContinuesFrom(const CPdfAppendWriter& before) const {
    return m_open && before.m_open && !m_resumed && !before.m_resumed && m_startXref >= before.m_size &&
           m_trailer.hasPrev && m_trailer.prev == before.m_startXref;
}

bool CPdfAppendWriter::HoldsWholeUpdateAfter(const CPdfAppendWriter& before, int added) {
    if (!EndsInTrailer() || !ContinuesFrom(before) || m_count != before.m_count + added)
        return false;
    // The update wrote the last page itself: it is not one of the pages already there.
    uint64_t offset = 0;
    const unsigned long last = m_tree.LastPage();
    // WriteUpdate puts its objects before its cross-reference section, so the last page must lie
    // between the old end and the new section. With an old length of 2000 and a section at 9000,
    // an offset of 1500 is an old page.
    return last > 0 && last <= INT32_MAX && m_xref.Lookup(static_cast<int32_t>(last), 0, offset) &&
           offset >= before.m_size && offset < m_startXref;
}

// Matters because new objects are numbered from /Size: with /Size 50 and an object 50 in use, the
// first new object would replace it.
bool CPdfAppendWriter::NumbersAreFree() {
    if (m_open && m_resumed)
        return true;
    if (!m_open || !m_xref.LoadAll())
        return false;
    bool free = true;
    const uint64_t size = m_xref.Newest().size;
    m_xref.ForEachInUse([&](int32_t num, int32_t, uint64_t) { free = free && uint64_t(num) < size; });
    return free;
}

// Writes the whole update to out, which must stand at the end of the file, as the offsets recorded
// are those ftello gives. On false, part of it may already be written and the caller has to roll
// back. Along the way m_next collects the structure for the next update.
bool CPdfAppendWriter::WriteUpdate(FILE* out, const std::vector<PdfDocumentPage>& pages) {
    const CPdfXref::Trailer& trailer = m_trailer;
    m_next = PdfAppendPoint();
    m_next.catalogBody = m_catalogBody;
    if (m_needsLineEnd && !PdfPut(out, "\r"))
        return false;

    CPdfPageCarrier carrier;
    std::vector<unsigned long> pageObjects;
    unsigned long next = static_cast<unsigned long>(trailer.size);
    if (PlanPdfPages(pages, carrier, next, pageObjects) != 1)
        return false;
    // All pages enter the tree before the first is written, because each page is written with its
    // parent's number and the tree settles that only now.
    for (unsigned long page : pageObjects)
        m_tree.Add(page, next);
    // Ordered by object number, which the search for consecutive runs below depends on.
    std::map<unsigned long, uint64_t> offsets;
    auto place = [&](unsigned long object, uint64_t offset) { offsets[object] = offset; };
    for (size_t p = 0; p < pages.size(); ++p) {
        if (WritePdfPageObjects(pages[p], m_count + int(p), pageObjects[p], carrier, out,
                                m_tree.ParentOf(pageObjects[p]), place) != 1)
            return false;
    }

    // The catalog when the tree has a new root, and the nodes of the tree the new pages changed.
    const auto root = static_cast<unsigned long>(trailer.root.num);
    // The catalog keeps its number and generation; its new entry in the later section takes
    // precedence over the old one. Only the value of /Pages is exchanged, for example "3 0 R" for
    // "140 0 R", and the rest of the text is kept.
    if (m_tree.RootChanged()) {
        std::string catalog = m_catalogBody;
        const size_t key = PdfFindKey(catalog, "/Pages", 0, catalog.size());
        if (key == std::string::npos)
            return false;
        const size_t vb = PdfSkipWs(catalog, key + 6, catalog.size());
        const size_t ve = PdfValueEnd(catalog, vb, catalog.size());
        catalog.replace(vb, ve - vb, std::to_string(m_tree.Root()) + " 0 R");
        offsets[root] = uint64_t(ftello(out));
        if (!PdfPut(out, "%lu %d obj", root, trailer.root.gen) ||
            std::fwrite(catalog.data(), 1, catalog.size(), out) != catalog.size() || !PdfPut(out, "endobj\r"))
            return false;
        m_next.catalogBody = catalog;
    }
    for (const CPdfPageTree::Node* node : m_tree.ChangedNodes()) {
        const std::string text = m_tree.NodeText(*node);
        offsets[node->num] = uint64_t(ftello(out));
        if (text.empty() || !PdfPut(out, "%lu 0 obj", node->num) ||
            std::fwrite(text.data(), 1, text.size(), out) != text.size() || !PdfPut(out, "endobj\r"))
            return false;
    }

    // The cross-reference section of the update: runs of consecutive object numbers.
    const uint64_t xrefAt = uint64_t(ftello(out));
    if (xrefAt > kMaxOffset || !PdfPut(out, "xref\r"))
        return false;
    // For objects 3, 7 and 8 this writes the subsections "3 1" and "7 2". Each entry must be
    // exactly 20 bytes long, which the blank before the carriage return makes up, since readers
    // find entries by multiplying.
    for (auto it = offsets.begin(); it != offsets.end();) {
        auto run = it;
        size_t length = 0;
        while (run != offsets.end() && run->first == it->first + length) {
            ++run;
            ++length;
        }
        if (!PdfPut(out, "%lu %zu\r", it->first, length))
            return false;
        for (; it != run; ++it) {
            // Only the catalog can carry another generation; the new objects and the tree nodes
            // are written with 0.
            const int gen = it->first == root ? trailer.root.gen : 0;
            if (it->second > kMaxOffset || !PdfPut(out, "%010" PRIu64 " %05d n \r", it->second, gen))
                return false;
        }
    }
    const unsigned long size = std::max<unsigned long>(next, static_cast<unsigned long>(trailer.size));
    bool ok = PdfPut(out, "trailer\r<<\r/Size %lu\r/Root %lu %d R\r", size, root, trailer.root.gen);
    if (trailer.info.num > 0)
        ok = ok && PdfPut(out, "/Info %d %d R\r", trailer.info.num, trailer.info.gen);
    if (!trailer.id.empty())
        ok = ok && PdfPut(out, "/ID %s\r", trailer.id.c_str());
    // Kept as one string so that the bytes written are the very ones Resume later compares with
    // the file's end.
    m_next.tail = "startxref\r" + std::to_string(xrefAt) + "\r%%EOF\r";
    // /Prev leads to the section that was newest before, through which the objects not rewritten
    // are still found. The flush hands the buffered bytes to the system, so that the fsync in
    // Append covers them.
    ok = ok && PdfPut(out, "/Prev %" PRIu64 "\r>>\r", m_startXref) &&
         std::fwrite(m_next.tail.data(), 1, m_next.tail.size(), out) == m_next.tail.size() &&
         std::fflush(out) == 0;
    if (!ok)
        return false;
    // The file's structure as the update leaves it.
    m_next.trailer.size = size;
    m_next.trailer.root = trailer.root;
    m_next.trailer.info = trailer.info;
    m_next.trailer.id = trailer.id;
    m_next.trailer.hasPrev = true;
    m_next.trailer.prev = m_startXref;
    m_next.startXref = xrefAt;
    return true;
}

// Closes out too, so the caller must not use the stream afterwards. The cut goes through m_fd,
// which stays open.
bool CPdfAppendWriter::RollBack(FILE* out) {
    // Whatever the stream still buffers goes first, so that nothing lands after the cut.
    if (out)
        std::fclose(out);
    return ::ftruncate(m_fd, off_t(m_size)) == 0 && ::fsync(m_fd) == 0;
}

int CPdfAppendWriter::Append(const std::vector<PdfDocumentPage>& imagePages) {
    if (!m_open)
        return ImgFailure;
    m_open = false; // one update per Open: the structure read is that of the file before it
    if (imagePages.empty())
        return ImgOk;
    CountPdfUpdate();
    // Every image source is tried before the file is touched, so an unreadable one needs no
    // rollback. Pages taken from a PDF are not tried here.
    for (const PdfDocumentPage& page : imagePages)
        if (!page.pdf && (!page.tiff || !tiff_selectPDFPage(*page.tiff, page.tiffPage)))
            return ImgErrNotImage;
    // The new pages only are read with OCR (when the setting asks for a text layer), before the
    // file is opened for writing.
    std::vector<PdfDocumentPage> pages = imagePages;
    CPdfPageTextStore texts;
    ReadPdfPageTexts(pages, texts);
    const QByteArray native = QFile::encodeName(m_path);
    FILE* out = g_appendOpener ? g_appendOpener(native.constData()) : OpenRegularFileStream(m_path, "r+b");
    if (!out)
        return ImgErrWrite;
    // The buffer has to be set before any other operation on the stream.
    std::setvbuf(out, nullptr, _IOFBF, 1 << 20);
    if (fseeko(out, 0, SEEK_END) != 0 || uint64_t(ftello(out)) != m_size) {
        // Not the file that was read (another program changed it): left alone, not cut back.
        std::fclose(out);
        return ImgErrWrite;
    }
    if (!WriteUpdate(out, pages)) {
        RollBack(out);
        return ImgErrWrite;
    }
    // fsync works on the file, not the descriptor, so syncing m_fd also covers what was written
    // through out.
    if (::fsync(m_fd) != 0) {
        RollBack(out);
        return ImgErrWrite;
    }
    if (std::fclose(out) != 0) {
        // The stream is gone even when fclose fails, and closing it twice would be undefined;
        // hence the null pointer.
        RollBack(nullptr);
        return ImgErrWrite;
    }
    // Reached only once the update is on disk, so a failed one is never remembered as a starting
    // point.
    m_tree.Settle();
    m_next.tree = m_tree;
    CPdfKnownFiles::Remember(m_path, std::make_shared<const PdfAppendPoint>(std::move(m_next)));
    return ImgOk;
}
