// The appending PDF writer reading an existing file: the input is the PDF that a page is added
// to, once through the appending writer on its own and once through a document session that
// adds a page at the end (which reads the file whole first unless it knows it).
//
// Whatever the file holds, a failed update leaves it byte for byte as it was, and a successful
// in-place update keeps every byte it had in front of the update.
#include "FuzzEnvironment.h"
#include "FuzzTiff.h"
#include "formats/CPDFParse.h"
#include "formats/PdfAppendWriter.h"
#include "formats/PdfDocumentWriter.h"
#include "formats/PdfImageObjects.h"
#include "formats/TiffToPdf.h"
#include "imaging/ImagingStatus.h"
#include "imaging/ImagingTypes.h"
#include "imaging/PageRowReader.h"

#include <QDir>
#include <cstdint>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr size_t kMaxInput = 256 * 1024;

struct Folder {
    QString path = QDir::homePath() + QStringLiteral("/pdf");
    QString target = path + QStringLiteral("/document.pdf");
    QString page = path + QStringLiteral("/page.tif");
    Folder() {
        QDir().mkpath(path);
        fuzztiff::SeedPage grey;
        fuzztiff::WriteSeed(page, {grey});
    }
};

void CheckUpdate(bool ok, const QByteArray& before, const QString& path) {
    const QByteArray after = ReadFuzzFile(path);
    if (ok ? !after.startsWith(before) : after != before)
        __builtin_trap();
}

void AppendAlone(const Folder& f, const QByteArray& bytes) {
    if (!WriteFuzzFileNewTime(f.target, bytes))
        return;
    const int fd = ::open(QFile::encodeName(f.target).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return;
    CPdfAppendWriter writer;
    if (writer.Open(f.target, fd) == ImgOk) {
        writer.NumbersAreFree();
        PdfPageSource source;
        if (tiff_openPDFSource(source, f.page)) {
            std::vector<PdfDocumentPage> pages(1);
            pages[0].tiff = &source;
            CheckUpdate(writer.Append(pages) == ImgOk, bytes, f.target);
            tiff_closePDFSource(source);
        }
    }
    ::close(fd);
}

void AppendInSession(const Folder& f, const QByteArray& bytes) {
    if (!WriteFuzzFileNewTime(f.target, bytes))
        return;
    int r = 0;
    auto reader = CPageRowReader::Open(f.page, 1, 0, LoadNormal, &r);
    if (!reader)
        return;
    CPdfDocumentWriter writer;
    if (writer.BeginAppend(f.target) != ImgOk) {
        CheckUpdate(false, bytes, f.target);
        return;
    }
    const int before = writer.PageCount();
    const bool ok =
        writer.AddPage(0, false, *reader, f.page, 1, FmtPdf, 0, true) == ImgOk && writer.Commit() == ImgOk;
    if (!ok) {
        writer.Abort();
        CheckUpdate(false, bytes, f.target);
        return;
    }
    // The file the session wrote holds the earlier pages and the new one.
    CPDFParse grown(f.target, false);
    if (grown.IsValid() && int(grown.Pages().m_pages.size()) != before + 1)
        __builtin_trap();
}

// A PDF of the TIFF pages, made with the program's own writer.
QByteArray PdfSeed(const QString& folder, const std::vector<fuzztiff::SeedPage>& pages) {
    return fuzztiff::ConvertedSeedBytes(folder + QStringLiteral("/seed"), pages,
                                        [](const QString& tiff, const QString& pdf) {
                                            QString error;
                                            return convertTiffToPdf(pdf, nullptr, &error, tiff, true) == 1;
                                        });
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    const QString seeds = FuzzSeedFolder(*argc, *argv);
    if (seeds.isEmpty())
        return 0;
    StartFuzzApplication("fuzz_pdfappend", false, IDNO);
    fuzztiff::SeedPage bw, grey;
    bw.bps = 1;
    bw.photometric = PHOTOMETRIC_MINISWHITE;
    bw.width = 32;
    WriteFuzzSeedBytes(seeds, "one-page.pdf", PdfSeed(seeds, {grey}));
    WriteFuzzSeedBytes(seeds, "two-pages.pdf", PdfSeed(seeds, {bw, grey}));
    WriteFuzzSeedBytes(seeds, "not-continuable.pdf",
                       "%PDF-1.3\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                       "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\nxref\n0 3\n"
                       "0000000000 65535 f \n0000000009 00000 n \n0000000058 00000 n \n"
                       "trailer\n<< /Size 3 /Root 1 0 R >>\nstartxref\n106\n%%EOF\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput)
        return 0;
    StartFuzzApplication("fuzz_pdfappend", false, IDNO);
    static const Folder folder;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    AppendAlone(folder, bytes);
    AppendInSession(folder, bytes);
    return 0;
}
