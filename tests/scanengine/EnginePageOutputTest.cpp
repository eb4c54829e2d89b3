// Whole scans of every colour mode to every output its settings allow: the saved file is accepted
// by the readers that check its format and shows the sheet the scanner saw.

#include "PageFixture.h"
#include "PagePixels.h"

#include "formats/CKVDDecoder.h"
#include "platform/SettingsStore.h"
#include "scanengine/ScanEngineHost.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

using namespace pagetest;

namespace {

// Each parameter set runs one scan through the engine and then reads the saved file back. The test
// sets colour mode, output type and transfer on the shared owner and engine settings before
// RunScan, then checks the file list and the owner's row. SavedPixels puts the file through a
// reader for its format, turning PDF and KVD pages into a TIFF in a work folder first, and loads
// the pixels for comparison with the simulated sheet. External programs go through Tool, whose
// exit code and text decide whether a file passes.
struct ToolRun {
    int exitCode = -1;
    QString out;
};

ToolRun Tool(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    ToolRun r;
    if (!testenv::FinishProcess(p))
        return r;
    // A crashed process has no meaningful exit code, so it gets the same -1 as one that did not
    // finish, and callers need only test for 0.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    // Both streams are kept, because callers search the text for error messages as well as for
    // normal output.
    r.out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    return r;
}

struct OutputCase {
    int colourMode;
    int outputType; // 0 TIFF, 1 PDF, 2 JPEG, 3 KVD
    bool rawTransfer;
};

std::string CaseName(const ::testing::TestParamInfo<OutputCase>& info) {
    static const char* kOutputs[] = {"Tiff", "Pdf", "Jpeg", "Kvd"};
    // For example, {2, 0, true} becomes Mode2TiffRaw. The suffix keeps it apart from {2, 0,
    // false}, since gtest needs unique names.
    return "Mode" + std::to_string(info.param.colourMode) + kOutputs[info.param.outputType] +
           (info.param.rawTransfer ? "Raw" : "");
}

class EnginePageOutput : public PageTest, public ::testing::WithParamInterface<OutputCase> {
protected:
    void SetUp() override {
        PageTest::SetUp();
        // Deep TIFF pages are recompressed without loss, so they compare pixel for pixel.
        DefaultScanEngineHost().m_settings.tiffCompressionGray = 2;
        UseKvdTestLibrary();
    }
};

// The pixels of the saved file, through the reader of its format.
bool SavedPixels(const QString& path, int outputType, const QString& work, praxssim::Raster* out,
                 std::string* error) {
    QString page = path;
    if (outputType == 1) {
        const ToolRun list = Tool("pdfimages", {"-list", path});
        // Matches only rows with a page number, an image number and the type "image", so the
        // header and mask rows are not counted. Exactly one match is required.
        const QRegularExpression imageRow(QStringLiteral("^\\s*\\d+\\s+\\d+\\s+image\\s"),
                                          QRegularExpression::MultilineOption);
        if (list.exitCode != 0 || list.out.count(imageRow) != 1) {
            *error = "pdfimages -list: " + list.out.toStdString();
            return false;
        }
        const ToolRun check = Tool("qpdf", {"--check", path});
        if (check.exitCode != 0) {
            *error = "qpdf --check: " + check.out.toStdString();
            return false;
        }
        if (Tool("pdfimages", {"-tiff", path, work + "/img"}).exitCode != 0) {
            *error = "pdfimages -tiff failed";
            return false;
        }
        // pdfimages numbers its files from 000, so the single image found above is this one.
        page = work + "/img-000.tif";
    } else if (outputType == 3) {
        KVDCONVERTER::CKVDDecoder decoder;
        kvdDocumentInfoRec info{};
        int isProtected = 0;
        // Success is 1 here but 0 for DecodeToTIFF below.
        if (decoder.GetDocumentInfo(path, info, isProtected) != 1) {
            *error = "the KVD reader refuses the document";
            return false;
        }
        page = work + "/kvd.tif";
        if (decoder.DecodeToTIFF(path, page) != 0) {
            *error = "the KVD reader cannot decode the page";
            return false;
        }
    } else if (outputType == 0) {
        const ToolRun info = Tool("tiffinfo", {path});
        // The text is searched too, so a reported error fails the file even when the exit code is
        // 0.
        if (info.exitCode != 0 || info.out.contains(QStringLiteral("Error"))) {
            *error = "tiffinfo: " + info.out.toStdString();
            return false;
        }
    }
    return LoadPageRgb(page, out, error);
}

} // namespace

TEST_P(EnginePageOutput, SavedPageShowsTheSheetInItsFormat) {
    const OutputCase c = GetParam();
    owner.param.m_colorMode = c.colourMode;
    owner.param.m_outputType = c.outputType;
    DefaultScanEngineHost().m_settings.enableRawTransfer = c.rawTransfer ? 1 : 0;
    RunScan();

    static const char* kExt[] = {".tif", ".pdf", ".jpg", ".kvd"};
    ASSERT_TRUE(testenv::BoxIds().empty()) << testenv::BoxIds().front();
    ASSERT_EQ(SavedFiles(), QStringList{owner.names[0] + kExt[c.outputType]});
    // This must stop the test on a mismatch, because rows[0] is read next.
    ASSERT_EQ(owner.rows.size(), 1u);
    EXPECT_EQ(owner.rows[0].pageResult, 0);
    EXPECT_EQ(owner.rows[0].filePath, SavedPath(0, kExt[c.outputType]));

    praxssim::Raster page;
    std::string error;
    ASSERT_TRUE(SavedPixels(SavedPath(0, kExt[c.outputType]), c.outputType, testenv::NewFolder("read"), &page,
                            &error))
        << error;
    // A JPEG transfer or JPEG file is lossy; everything else is the scanner's data itself.
    const bool lossy = c.outputType == 2 || (c.colourMode >= 2 && c.colourMode <= 3 && !c.rawTransfer) ||
                       (c.outputType != 0 && c.colourMode >= 2 && c.colourMode <= 3);
    // The tolerance is 0.0 or 6.0: {2, 0, true} must match exactly, while {2, 0, false} and {3, 1,
    // false} may differ by up to 6.0.
    EXPECT_EQ(CompareWithSheet(page, A6Sheet(), c.colourMode, lossy ? 6.0 : 0.0), "");
}

// Raw transfer and JPEG output are paired only with modes 2 and 3; TIFF, PDF and KVD are run with
// all six modes.
INSTANTIATE_TEST_SUITE_P(
    Modes, EnginePageOutput,
    ::testing::Values(OutputCase{0, 0, false}, OutputCase{1, 0, false}, OutputCase{2, 0, true},
                      OutputCase{3, 0, true}, OutputCase{4, 0, false}, OutputCase{5, 0, false},
                      OutputCase{2, 0, false}, OutputCase{3, 0, false}, OutputCase{0, 1, false},
                      OutputCase{1, 1, false}, OutputCase{2, 1, false}, OutputCase{3, 1, false},
                      OutputCase{4, 1, false}, OutputCase{5, 1, false}, OutputCase{2, 2, false},
                      OutputCase{3, 2, false}, OutputCase{2, 2, true}, OutputCase{3, 2, true},
                      OutputCase{0, 3, false}, OutputCase{1, 3, false}, OutputCase{2, 3, false},
                      OutputCase{3, 3, false}, OutputCase{4, 3, false}, OutputCase{5, 3, false}),
    CaseName);
