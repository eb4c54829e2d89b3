// The readers of files a user names (documents, scan targets, job and name lists, profiles): a
// named pipe or a device under the name is refused at once as a file that cannot be opened, and
// is left as it is. Should a reader wait in the pipe after all, a writer that comes and goes ends
// the wait and the row fails instead of hanging.

#include "base/CLFStdioFile.h"
#include "base/FileUtils.h"
#include "csvcore/CScanjob.h"
#include "csvcore/CcsvtempleteRec.h"
#include "csvcore/CsvTemplateFile.h"
#include "formats/CKVDDecoder.h"
#include "formats/CPDFParse.h"
#include "formats/ImageFileOps.h"
#include "formats/JTConv.h"
#include "formats/TIFFUty.h"
#include "outputcore/IccTransform.h"
#include "scanparam/ScanParam.h"
#include "scanparam/ScanPrefFiles.h"
#include "support/FixtureImages.h"
#include "support/KvdTestLibrary.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QFileInfo>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <sys/stat.h>

namespace {

// One row of the table. The name ends up as the suffix of the generated test name, so it may hold
// only letters, digits and underscores and must differ from row to row.
struct ReaderCase {
    const char* name;
    // Appended as it stands to both node names, so it has to include the dot. ".tif" gives
    // "pipe.tif" and "zero.tif".
    const char* ext; // the node's extension
    // Runs the reader on the node (writing, where it writes, into `out`); true when it refused.
    std::function<bool(const QString& node, const QString& out)> refuses;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ReaderCase. Without it a failing row would be printed as raw bytes instead of its name.
void PrintTo(const ReaderCase& c, std::ostream* os) {
    *os << c.name;
}

class UserFileReaders : public ::testing::TestWithParam<ReaderCase> {
protected:
    void SetUp() override { UseKvdTestLibrary(); }
};

// A page the readers that take a second file are given beside the node.
QString RgbPage() {
    const QString path = testenv::NewFolder(QStringLiteral("page")) + QStringLiteral("/page.tif");
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and compile only in
    // functions returning void.
    EXPECT_TRUE(fixtures::WriteTiff(path, {fixtures::MakePage(fixtures::Kind::Rgb, 32, 24)}));
    return path;
}

// Runs one reader twice, first on the named pipe and then on the device. Each pass has its own
// output folder, box answers and watchdog, so nothing from the first pass decides the second.
TEST_P(UserFileReaders, PipesAndDevicesAreRefusedWithoutWaiting) {
    const ReaderCase& c = GetParam();
    const QString folder = testenv::NewFolder(QStringLiteral("nodes"));
    const QString fifo = folder + QStringLiteral("/pipe") + QLatin1String(c.ext);
    const QString device = folder + QStringLiteral("/zero") + QLatin1String(c.ext);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // A symbolic link stands in for the device, since making a real device node needs privileges.
    // Opening the name follows the link to /dev/zero, which never reports an end of file.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), device));
    for (const QString& node : {fifo, device}) {
        SCOPED_TRACE(node.toStdString());
        const QString out = testenv::NewFolder(QStringLiteral("out")) + QStringLiteral("/out.tif");
        testenv::ClearBoxes();
        testenv::AnswerAllBoxes(IDOK);
        // Has to exist before the reader starts, because a reader blocked in opening the pipe
        // could not be released from this thread.
        testenv::PipeWatchdog watchdog(fifo);
        const bool refused = c.refuses(node, out);
        EXPECT_FALSE(watchdog.Finish()) << "the reader waited in the pipe";
        EXPECT_TRUE(refused);
        struct stat st {};
        // lstat looks at the name itself. stat would follow the link and report the character
        // device, and the link check below would fail.
        ASSERT_EQ(::lstat(QFile::encodeName(node).constData(), &st), 0);
        EXPECT_TRUE(node == fifo ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode)) << "the node was replaced";
    }
}

// The readers signal failure in different ways: zero pages, false, a value other than 1, or a
// nonzero code. Each lambda turns its reader's own convention into true for refused. Several rows
// that write also demand that no output file was left behind.
const ReaderCase kReaders[] = {
    {"TiffPageCount", ".tif", [](const QString& n, const QString&) { return GetImagePageCount(n) == 0; }},
    {"TiffPageList", ".tif",
     [](const QString& n, const QString&) {
         std::vector<CTIFFUty::tiffinfoRec> pages;
         return !CTIFFUty::GetPageInfoList(n, pages);
     }},
    {"PdfDocument", ".pdf",
     [](const QString& n, const QString&) { return CPDFParse(n, false).IsValid() != 1; }},
    {"PdfPageCount", ".pdf", [](const QString& n, const QString&) { return GetImagePageCount(n) == 0; }},
    {"KvdDocumentInfo", ".kvd",
     [](const QString& n, const QString&) {
         kvdDocumentInfoRec info{};
         int isProtected = 0;
         return KVDCONVERTER::CKVDDecoder().GetDocumentInfo(n, info, isProtected) != 1;
     }},
    {"KvdToTiff", ".kvd",
     [](const QString& n, const QString& out) {
         // Here 0 means success, the reverse of GetDocumentInfo in the row above, where 1 does.
         return KVDCONVERTER::CKVDDecoder().DecodeToTIFF(n, out) != 0 && !QFileInfo::exists(out);
     }},
    {"JpegToTiff", ".jpg",
     [](const QString& n, const QString& out) {
         return CJTConv().JpegToTIFF(nullptr, n, out, 1, nullptr) != 0 && !QFileInfo::exists(out);
     }},
    {"JpegLines", ".jpg",
     [](const QString& n, const QString&) {
         return !CJTConv::IsCompleteJpeg(n) && CJTConv::CountJpegLines(n) == 0;
     }},
    {"JpegPageCount", ".jpg", [](const QString& n, const QString&) { return GetImagePageCount(n) == 0; }},
    {"ConvertSource", ".tif",
     [](const QString& n, const QString& out) {
         return ConvertImageFile(n, nullptr, out) <= 0 && !QFileInfo::exists(out);
     }},
    {"MultipageTiffTarget", ".tif",
     [](const QString& n, const QString&) { return AppendImagePages(nullptr, RgbPage(), n) == 0; }},
    {"MultipagePdfTarget", ".pdf",
     [](const QString& n, const QString&) { return AppendImagePages(nullptr, RgbPage(), n) == 0; }},
    {"CopySource", ".tif",
     [](const QString& n, const QString& out) {
         return !CopyFileWithProgress(n, nullptr, out) && !QFileInfo::exists(out);
     }},
    {"IccProfile", ".icc",
     [](const QString& n, const QString& out) { return !ApplyIccToTiff(RgbPage(), out, n); }},
    {"IccSource", ".tif",
     [](const QString& n, const QString& out) { return !ApplyIccToTiff(n, out, RgbPage()); }},
    {"TextFile", ".txt", [](const QString& n, const QString&) { return !CLFStdioFile().Open(n, false); }},
    {"CsvTemplate", ".tmp",
     [](const QString& n, const QString&) {
         CcsvtempleteRec rec;
         // Only CannotOpen counts. Any other result, even another kind of failure, fails the row.
         return ReadCsvTemplateFile(n, rec, nullptr) == CsvTemplateRead::CannotOpen;
     }},
    {"CsvJob", ".job",
     [](const QString& n, const QString&) { return CScanjob(n).LastOpenResult() == CScanjob::NoJobFile; }},
    {"NameList", ".csv",
     [](const QString& n, const QString&) {
         CScanParam param;
         param.SetDefaults(false);
         return !ImportNameList(n, param, 1, NameListPrompts{});
     }},
    {"SettingsDocument", ".vl3",
     [](const QString& n, const QString&) {
         CScanParam param;
         param.SetDefaults(false);
         return !param.Load(n);
     }},
};

// The generator puts the row name at the end, as in
// Readers/UserFileReaders.PipesAndDevicesAreRefusedWithoutWaiting/TiffPageCount, so a single
// reader can be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Readers, UserFileReaders, ::testing::ValuesIn(kReaders),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
