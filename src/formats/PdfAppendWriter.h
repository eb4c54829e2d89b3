#pragma once

#include "formats/PdfPageTree.h"
#include "formats/PdfXref.h"
#include "formats/TiffToPdf.h"

#include <QString>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// What an update leaves for the next one on the same file: the trailer and the place of the
// cross-reference section it wrote, the catalog and the page tree's right edge as the file now
// holds them, and the file's last bytes. CPdfKnownFiles keeps it for a file the program has grown,
// so that the next update of that file, while it has not changed since, starts from here instead
// of reading the file's structure again.
struct PdfAppendPoint {
    CPdfXref::Trailer trailer;
    uint64_t startXref = 0;
    std::string catalogBody;
    CPdfPageTree tree; // settled: its right edge with the texts written
    std::string tail;  // "startxref ... %%EOF" as the update ended the file
};

// Adds pages at the end of an existing PDF file as an incremental update: after the bytes already
// there go the new pages' objects, the page tree nodes on the path from the root to the new pages
// in their new form (CPdfPageTree: /Kids of at most 16, new nodes where the edge is full, and the
// catalog only when the tree gets a new root), a cross-reference section for those objects and a
// trailer whose /Prev names the file's previous section. The pages already in the file are
// neither read nor written again, and the update's size does not grow with the page count.
//
// Only files it can continue safely are taken: a PDF whose cross-reference sections are classic
// tables, not encrypted, whose page tree's right edge reads as plain /Kids references with
// /Count values and hands no /Rotate down. Open answers ImgErrUnsupported for the others, which
// a caller writes anew.
//
// A failed update leaves the file as it was before it: the file is cut back to its earlier
// length and that is synced to the disk before the failure is reported.
class CPdfAppendWriter {
public:
    // Reads the file's structure through fd, a read-write descriptor of path that the caller
    // holds (with its lock) until Append returns. ImgOk, ImgErrUnsupported (a file to rewrite) or
    // ImgErrNotFound (it cannot be read). A file that an update of ours left as it is now
    // (CPdfKnownFiles) is continued from what that update kept: only its last bytes are read, so
    // the cost of an append does not grow with the pages or updates in the file.
    int Open(const QString& path, int fd);
    // Reads the structure of the file as it stood when it was `length` bytes long (ImgOk,
    // ImgErrUnsupported or ImgErrNotFound, as Open): the bytes after that are not looked at, and
    // nothing an earlier update of ours kept of the file stands for reading it.
    int OpenAsOf(const QString& path, int fd, uint64_t length);
    // The file as read ends in its trailer: "%%EOF" is its last word.
    bool EndsInTrailer() const;
    // Read as of a later length than `before` (the same file opened as of its length before an
    // update), the file holds that update whole: it ends in its trailer, its newest
    // cross-reference section lies after before's end and continues before's newest one, and its
    // page tree holds `added` pages more, the last of them an object the update wrote.
    bool HoldsWholeUpdateAfter(const CPdfAppendWriter& before, int added);
    // The newest cross-reference section read continues that of `before`: its /Prev names it.
    bool ContinuesFrom(const CPdfAppendWriter& before) const;
    // The pages in the file before the update.
    int PageCount() const { return m_count; }
    // Reads every cross-reference section of the file: true when they all read and the newest
    // trailer's /Size lies above every object number they list, so that the objects of the
    // update cannot take the number of one already there. For a file we did not grow ourselves
    // (one continued from our own last update numbers its objects from that update's /Size).
    bool NumbersAreFree();
    // Writes the pages, in order, after the file's last page. ImgOk, or ImgErrWrite with the file
    // as it was (ImgErrNotImage when a page's source cannot be read, nothing written).
    int Append(const std::vector<PdfDocumentPage>& imagePages);

private:
    bool Resume(const PdfAppendPoint& point);
    int ReadStructure();
    bool ReadAt(uint64_t offset, size_t length, std::string& out) const;
    bool ReadObject(const CPdfXref::Ref& ref, std::string& body);
    bool WriteUpdate(FILE* out, const std::vector<PdfDocumentPage>& pages);
    bool RollBack(FILE* out);

    QString m_path;
    int m_fd = -1;
    uint64_t m_size = 0; // the file's length before the update
    bool m_open = false;
    bool m_needsLineEnd = false; // the file does not end with a line end
    bool m_resumed = false;      // continued from our own last update, the file not read
    CPdfXref m_xref;
    CPdfXref::Trailer m_trailer; // the newest trailer
    uint64_t m_startXref = 0;    // where its cross-reference section lies
    CPdfXref::Ref m_pagesRef;
    std::string m_catalogBody; // the catalog's text between "obj" and "endobj"
    CPdfPageTree m_tree;       // its page tree's right edge
    int m_count = 0;
    PdfAppendPoint m_next; // what the update writes, for the next one
};

// Test seam: opens the stream an update is written through (the writer moves it to the end of
// the file). Empty: fopen(path, "r+b"). A stream whose writes fail stands for a full disk.
void SetPdfAppendOpener(std::function<FILE*(const char* path)> opener);
