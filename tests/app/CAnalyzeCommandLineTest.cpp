/*
 * Runs the command-line analyser on argument lists and checks its result code, the mode or
 * conversion it chose and what it handed to the services it was given. Printing and conversion are
 * replaced by recording fakes, so a test sees which steps ran, in which order and on which kind of
 * source. The conversion tests work on real files in fresh folders, because what is left on disk
 * after a failure matters as much as the code returned: an earlier target must survive, and
 * neither half-written files nor work files may remain.
 */
#include "app/CAnalyzeCommandLine.h"
#include "base/DiskUtils.h"
#include "platform/AtomicFileWriter.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

// The file is closed when f goes out of scope, so the data is on disk once this returns. A failed
// open ends this helper and marks the test as failed, but does not stop the calling test.
void WriteAll(const QString& path, const QByteArray& data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// Conversion steps that write a marker into their target, or write a half file and then answer
// with the configured code, and record what they were asked.
struct FakeSteps : IConvertSteps {
    // The defaults are the success answers, and these differ by step: 1 for the image and PDF
    // steps, 0 for the two KVD steps.
    int imageResult = 1, kvdCreateResult = 0, kvdDecodeResult = 0, pdfResult = 1;
    QStringList calls;
    // Writes the target even when the step is to fail, so that the caller has something to clean
    // up. With pdfResult 0, for example, a call on in.pdf records "pdf2tif pdf", leaves "half" in
    // the target and returns 0, which differs from the success value 1.
    int Answer(const char* name, const QString& source, const QString& target, int code, int success) {
        calls << QStringLiteral("%1 %2").arg(QLatin1String(name), QFileInfo(source).suffix());
        WriteAll(target, code == success ? QByteArray("converted:") + name : QByteArray("half"));
        return code;
    }
    int ConvertImageFile(const QString& s, const QString& t) override {
        return Answer("pdf", s, t, imageResult, 1);
    }
    int KvdCreateFromImage(const QString& s, const QString& t) override {
        return Answer("kvd", s, t, kvdCreateResult, 0);
    }
    int KvdDecodeToTiff(const QString& s, const QString& t) override {
        return Answer("tif", s, t, kvdDecodeResult, 0);
    }
    int PdfToTiff(const QString& s, const QString& t) override {
        return Answer("pdf2tif", s, t, pdfResult, 1);
    }
};

// Names of the backup files still in the user's temporary folder; an empty list means that the run
// cleaned up after itself.
QStringList BackupsLeft() {
    return QDir(GetUserTempFolder()).entryList({QStringLiteral("cvbackup*")}, QDir::Files);
}

} // namespace

// Modes and refusals decided before any file is touched.
TEST(CAnalyzeCommandLine, ModesAndRefusals) {
    // The mode stays at -1 when the first argument selects none: 0 is "/p0", 1 is "/p", 2 is "/pt"
    // and 3 is "/c" with a digit. Letter case does not matter.
    const QString folder = testenv::NewFolder();
    const QString existing = folder + QStringLiteral("/doc.tif");
    WriteAll(existing, "x");
    struct Case {
        QStringList args;
        int result;
        int mode;
    };
    // 12 stands for no usable option and 13 for "/?". 1 means that the file is not named or does
    // not exist, or that "/pt" lacks arguments. 5 is a conversion that is not offered, such as
    // TIFF to TIFF with "/c0"; photo.jpg gets it although it does not exist, so the extension is
    // judged before the file is looked for. 6 is a target whose extension does not fit the option,
    // and 7 an unusable target name.
    const Case cases[] = {
        {{}, 12, -1},
        {{QStringLiteral("/?")}, 13, -1},
        {{QStringLiteral("/home/user/plan.tif")}, 12, -1}, // a path is never the print option
        {{QStringLiteral("/photos/c1.tif")}, 12, -1},
        {{QStringLiteral("/cx"), existing}, 12, -1},
        {{QStringLiteral("/P0")}, 1, 0},
        {{QStringLiteral("/p0"), QStringLiteral("  ")}, 1, 0},
        {{QStringLiteral("/p"), folder + QStringLiteral("/missing.tif")}, 1, 1},
        {{QStringLiteral("/PT"), existing, QStringLiteral("printer")}, 1, 2},
        {{QStringLiteral("/c1")}, 1, 3},
        {{QStringLiteral("/c1"), QStringLiteral(" ")}, 1, 3},
        {{QStringLiteral("/c0"), existing}, 5, 3},
        {{QStringLiteral("/c3"), existing}, 5, 3},
        {{QStringLiteral("/c1"), folder + QStringLiteral("/photo.jpg")}, 5, 3},
        {{QStringLiteral("/C1"), existing, QStringLiteral("/D:") + folder + QStringLiteral("/out.TIF")},
         6,
         3},
        {{QStringLiteral("/c1"), existing, QStringLiteral("/d:")}, 7, 3},
        {{QStringLiteral("/c1"), existing, QStringLiteral("/d:"), folder + QStringLiteral("/a|b.pdf")}, 7, 3},
        {{QStringLiteral("/c1"), existing, QStringLiteral("/d:") + folder + QStringLiteral("/")}, 7, 3},
    };
    for (const Case& c : cases) {
        FakeSteps steps;
        int lprCalls = 0, printCalls = 0;
        CommandLineServices services;
        services.convert = &steps;
        // Counts the call and returns 0, so a print that was started by mistake shows in the
        // counter and not just in the result.
        services.lprPrint = [&](const QString&, int) { return ++lprCalls, 0; };
        services.directPrint = [&](const QString&, const QString&, const QString&, const QString&, bool) {
            ++printCalls;
        };
        CAnalyzeCommandLine cl(c.args, services);
        EXPECT_EQ(cl.Analyze(), c.result) << c.args.join(u' ').toStdString();
        EXPECT_EQ(cl.Mode(), c.mode) << c.args.join(u' ').toStdString();
        EXPECT_TRUE(steps.calls.isEmpty());
        EXPECT_EQ(lprCalls + printCalls, 0);
    }
}

// The fake LPR print answers 42, which is none of the analyser's own codes in these tests, so a
// result of 42 proves that the print's answer was passed through unchanged.
TEST(CAnalyzeCommandLine, PrintModesHandOverTheirArguments) {
    const QString file = testenv::NewFolder() + QStringLiteral("/Page One.TIF");
    WriteAll(file, "x");
    QString lprFile;
    int lprIndex = -1;
    QStringList printed;
    CommandLineServices services;
    services.lprPrint = [&](const QString& f, int index) { return lprFile = f, lprIndex = index, 42; };
    services.directPrint = [&](const QString& f, const QString& p, const QString& d, const QString& port,
                               bool to) {
        printed = {f, p, d, port, to ? QStringLiteral("to") : QStringLiteral("default")};
    };

    // The LPR print's own result is the result; no setting number selects the first setting.
    EXPECT_EQ(CAnalyzeCommandLine({QStringLiteral("/p0"), file}, services).Analyze(), 42);
    EXPECT_EQ(lprFile, file);
    EXPECT_EQ(lprIndex, 0);
    // The blank before the path is trimmed, and the setting number counts from one: "/S3" arrives
    // as index 2.
    EXPECT_EQ(
        CAnalyzeCommandLine({QStringLiteral("/P0"), QLatin1Char(' ') + file, QStringLiteral("/S3")}, services)
            .Analyze(),
        42);
    EXPECT_EQ(lprFile, file);
    EXPECT_EQ(lprIndex, 2);
    // A setting number that names no setting still goes to the LPR print, whose own code
    // (no such setting) becomes the result; only a missing file is refused beforehand.
    const struct {
        const char* setting;
        int index;
    } settings[] = {{"/s0", -1}, {"/s101", 100}, {"/s 12", 11}, {"/sx", -1}, {"/s4x", 3}, {"other", 0}};
    // The index is the number after "/s" less one. "/s4x" reads as 4 and gives 3, "/s 12" skips
    // the blank and gives 11, and "/sx" has no number, counts as 0 and gives -1. "other" is no
    // setting argument, so the first setting, index 0, is used.
    for (const auto& c : settings) {
        // Reset to a value that no case expects, so that an index left from the previous case
        // cannot pass for this one.
        lprIndex = -99;
        EXPECT_EQ(
            CAnalyzeCommandLine({QStringLiteral("/p0"), file, QLatin1String(c.setting)}, services).Analyze(),
            42)
            << c.setting;
        EXPECT_EQ(lprIndex, c.index) << c.setting;
    }

    // The direct print returns nothing, so handing the job over counts as success. "/p" leaves
    // printer, driver and port empty and passes false for the last argument; "/pt" fills in the
    // three names and passes true.
    EXPECT_EQ(CAnalyzeCommandLine({QStringLiteral("/p"), file}, services).Analyze(), 0);
    EXPECT_EQ(printed, QStringList({file, QString(), QString(), QString(), QStringLiteral("default")}));
    EXPECT_EQ(CAnalyzeCommandLine({QStringLiteral("/pt"), file, QStringLiteral("Office"),
                                   QStringLiteral("drv"), QStringLiteral("port1")},
                                  services)
                  .Analyze(),
              0);
    EXPECT_EQ(printed, QStringList({file, QStringLiteral("Office"), QStringLiteral("drv"),
                                    QStringLiteral("port1"), QStringLiteral("to")}));
}

// Calls ParseConvert alone, which works on the text of the arguments: the paths under /data and
// /Out need not exist. The digit after "/c" selects the target format, 0 for TIFF, 1 for PDF and 2
// for KVD, and together with the source's extension it gives the conversion kind.
TEST(CAnalyzeCommandLine, TargetsAndOverwriteSwitch) {
    struct Case {
        QStringList args;
        QString target;
        bool overwrite;
        // 0 is TIFF to PDF, 1 TIFF to KVD, 2 PDF to TIFF, 3 PDF to KVD, 4 KVD to TIFF and 5 KVD to
        // PDF.
        int kind;
    };
    // Without "/d:" the target is the source path with its extension replaced, the rest keeping
    // its case. After "/d:" the target may follow directly or as the next argument, and blanks
    // around it are dropped.
    const Case cases[] = {
        {{QStringLiteral("/c1"), QStringLiteral("/Data/Plan A.TIF")},
         QStringLiteral("/Data/Plan A.pdf"),
         true,
         0},
        {{QStringLiteral("/c2"), QStringLiteral("/data/scan.tiff")},
         QStringLiteral("/data/scan.kvd"),
         true,
         1},
        {{QStringLiteral("/C0"), QStringLiteral("/data/Doc.PDF")}, QStringLiteral("/data/Doc.tif"), true, 2},
        {{QStringLiteral("/c2"), QStringLiteral("/data/doc.pdf")}, QStringLiteral("/data/doc.kvd"), true, 3},
        {{QStringLiteral("/c0"), QStringLiteral("/data/d.kvd")}, QStringLiteral("/data/d.tif"), true, 4},
        {{QStringLiteral("/c1"), QStringLiteral("/data/d.kvd")}, QStringLiteral("/data/d.pdf"), true, 5},
        // "/W" forbids overwriting wherever it stands.
        {{QStringLiteral("/c1"), QStringLiteral("/data/a.tif"), QStringLiteral("/W")},
         QStringLiteral("/data/a.pdf"),
         false,
         0},
        {{QStringLiteral("/c1"), QStringLiteral("/data/a.tif"), QStringLiteral("/w"),
          QStringLiteral("/D:/Out/B.pdf")},
         QStringLiteral("/Out/B.pdf"),
         false,
         0},
        {{QStringLiteral("/c1"), QStringLiteral("/data/a.tif"), QStringLiteral("/d:"),
          QStringLiteral(" /Out/C.pdf "), QStringLiteral("/w")},
         QStringLiteral("/Out/C.pdf"),
         false,
         0},
        {{QStringLiteral("/c1"), QStringLiteral("/data/a.tif"), QStringLiteral("/d: /Out/D.pdf")},
         QStringLiteral("/Out/D.pdf"),
         true,
         0},
        // A file argument that only looks like an option is no switch.
        {{QStringLiteral("/c1"), QStringLiteral("/data/a.tif"), QStringLiteral("/d:/w/e.pdf")},
         QStringLiteral("/w/e.pdf"),
         true,
         0},
    };
    for (const Case& c : cases) {
        CAnalyzeCommandLine cl(c.args);
        ASSERT_EQ(cl.ParseConvert(), 0) << c.args.join(u' ').toStdString();
        EXPECT_EQ(cl.Target(), c.target);
        EXPECT_EQ(cl.OverwriteAllowed(), c.overwrite) << c.args.join(u' ').toStdString();
        EXPECT_EQ(cl.ConvertKind(), c.kind);
    }
}

// Result codes of every conversion kind for the answers of its steps.
TEST(CAnalyzeCommandLine, ConversionResultCodes) {
    struct Case {
        const char* option;
        const char* source;
        // The answers the four fake steps are set to give; a step that the route does not use
        // keeps its success value.
        int image, kvdCreate, kvdDecode, pdf;
        int result;
        const char* calls;
    };
    // One answer can mean different codes on different routes. 34 from the KVD writer gives 4 for
    // a TIFF source but 3 when a PDF was turned into a TIFF first, and -1 from the image step
    // gives 4 for a TIFF source but 3 for a KVD source. PDF to KVD and KVD to PDF pass through a
    // work file with the suffix "tmp", and a failing first step keeps the second from running.
    const Case cases[] = {
        {"/c1", "in.tif", 1, 0, 0, 1, 0, "pdf tif"},
        {"/c1", "in.tif", -1, 0, 0, 1, 4, "pdf tif"},
        {"/c1", "in.tif", -100, 0, 0, 1, 4, "pdf tif"},
        {"/c1", "in.tif", 0, 0, 0, 1, 3, "pdf tif"},
        {"/c2", "in.tif", 1, 0, 0, 1, 0, "kvd tif"},
        {"/c2", "in.tif", 1, 1, 0, 1, 4, "kvd tif"},
        {"/c2", "in.tif", 1, 34, 0, 1, 4, "kvd tif"},
        {"/c2", "in.tif", 1, 7, 0, 1, 3, "kvd tif"},
        {"/c0", "in.pdf", 1, 0, 0, 1, 0, "pdf2tif pdf"},
        {"/c0", "in.pdf", 1, 0, 0, -1, 4, "pdf2tif pdf"},
        {"/c0", "in.pdf", 1, 0, 0, 0, 3, "pdf2tif pdf"},
        {"/c2", "in.pdf", 1, 0, 0, 1, 0, "pdf2tif pdf,kvd tmp"},
        {"/c2", "in.pdf", 1, 0, 0, -1, 4, "pdf2tif pdf"},
        {"/c2", "in.pdf", 1, 1, 0, 1, 4, "pdf2tif pdf,kvd tmp"},
        {"/c2", "in.pdf", 1, 34, 0, 1, 3, "pdf2tif pdf,kvd tmp"},
        {"/c0", "in.kvd", 1, 0, 0, 1, 0, "tif kvd"},
        {"/c0", "in.kvd", 1, 0, 1, 1, 4, "tif kvd"},
        {"/c0", "in.kvd", 1, 0, 16, 1, 5, "tif kvd"},
        {"/c0", "in.kvd", 1, 0, 9, 1, 3, "tif kvd"},
        {"/c1", "in.kvd", 1, 0, 0, 1, 0, "tif kvd,pdf tmp"},
        {"/c1", "in.kvd", 1, 0, 16, 1, 5, "tif kvd"},
        {"/c1", "in.kvd", -1, 0, 0, 1, 3, "tif kvd,pdf tmp"},
        {"/c1", "in.kvd", -100, 0, 0, 1, 4, "tif kvd,pdf tmp"},
    };
    for (const Case& c : cases) {
        // A new folder for each case: with no earlier target in it, the check for the target below
        // speaks of this run alone.
        const QString folder = testenv::NewFolder();
        const QString source = folder + u'/' + QLatin1String(c.source);
        WriteAll(source, "source");
        FakeSteps steps;
        steps.imageResult = c.image;
        steps.kvdCreateResult = c.kvdCreate;
        steps.kvdDecodeResult = c.kvdDecode;
        steps.pdfResult = c.pdf;
        CommandLineServices services;
        services.convert = &steps;
        CAnalyzeCommandLine cl({QLatin1String(c.option), source}, services);
        const QString what = QStringLiteral("%1 %2").arg(QLatin1String(c.option), QLatin1String(c.source));
        EXPECT_EQ(cl.Analyze(), c.result) << what.toStdString();
        // Comparing the joined list checks the order of the steps as well as which ones ran.
        EXPECT_EQ(steps.calls.join(u','), QLatin1String(c.calls)) << what.toStdString();
        // Only a finished conversion leaves a target; a failed one leaves nothing half-written.
        EXPECT_EQ(QFileInfo::exists(cl.Target()), c.result == 0) << what.toStdString();
        // Work files of the two-step conversions are gone.
        EXPECT_TRUE(QDir(GetTempWorkPath()).entryList(QDir::Files).isEmpty()) << what.toStdString();
    }
}

// Runs the same conversion four times over one existing target: with a failing step, with no new
// file to write to, with overwriting forbidden and finally with success. The target's content may
// change in the last run only.
TEST(CAnalyzeCommandLine, EarlierTargetSurvivesEveryFailure) {
    const QString folder = testenv::NewFolder();
    const QString source = folder + QStringLiteral("/in.pdf");
    const QString target = folder + QStringLiteral("/in.tif");
    WriteAll(source, "source");
    WriteAll(target, "earlier target");
    const QStringList args = {QStringLiteral("/c0"), source};

    // The conversion writes half a file and fails: the earlier target stays, and the half file
    // goes.
    FakeSteps failing;
    // 0 is a failure for the PDF step, so the fake writes "half" before answering, and the
    // analyser reports 3.
    failing.pdfResult = 0;
    EXPECT_EQ(CAnalyzeCommandLine(args, {nullptr, nullptr, &failing}).Analyze(), 3);
    EXPECT_EQ(testenv::ReadFileBytes(target), "earlier target");
    EXPECT_TRUE(BackupsLeft().isEmpty());
    // Hidden files are listed too, so a leftover file whose name begins with a dot would also be
    // found.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{QStringLiteral("in.pdf"), QStringLiteral("in.tif")}));

    // No new file can be started beside the target: nothing is converted and the target is
    // untouched.
    FakeSteps steps;
    // Armed for the run on the next line. The last run of this test writes the same target and has
    // to get through.
    CAtomicFileWriter::FailNextAtStepForTest(CAtomicFileWriter::StepOpen);
    EXPECT_EQ(CAnalyzeCommandLine(args, {nullptr, nullptr, &steps}).Analyze(), 3);
    EXPECT_TRUE(steps.calls.isEmpty());
    EXPECT_EQ(testenv::ReadFileBytes(target), "earlier target");
    EXPECT_TRUE(BackupsLeft().isEmpty());

    // "/W" keeps an existing target: nothing happens and the result is success.
    EXPECT_EQ(
        CAnalyzeCommandLine(args + QStringList{QStringLiteral("/W")}, {nullptr, nullptr, &steps}).Analyze(),
        0);
    EXPECT_TRUE(steps.calls.isEmpty());
    EXPECT_EQ(testenv::ReadFileBytes(target), "earlier target");

    // Allowed to overwrite: the new result replaces it and the backup is removed.
    EXPECT_EQ(CAnalyzeCommandLine(args, {nullptr, nullptr, &steps}).Analyze(), 0);
    EXPECT_EQ(testenv::ReadFileBytes(target), "converted:pdf2tif");
    EXPECT_TRUE(BackupsLeft().isEmpty());
}

TEST(CAnalyzeCommandLine, SourceAndTargetFolderChecks) {
    const QString folder = testenv::NewFolder();
    const QString source = folder + QStringLiteral("/in.tif");
    FakeSteps steps;
    // The source does not exist yet, which gives 1. Once it is written, the missing target folder
    // gives 2, and both are found before a conversion step is called.
    EXPECT_EQ(CAnalyzeCommandLine({QStringLiteral("/c1"), source}, {nullptr, nullptr, &steps}).Analyze(), 1);
    WriteAll(source, "source");
    EXPECT_EQ(CAnalyzeCommandLine({QStringLiteral("/c1"), source,
                                   QStringLiteral("/d:") + folder + QStringLiteral("/no/such/out.pdf")},
                                  {nullptr, nullptr, &steps})
                  .Analyze(),
              2);
    EXPECT_TRUE(steps.calls.isEmpty());
    // With the folder flag the folder a path lies in is asked for, without it the file itself.
    EXPECT_TRUE(PathOrFolderExists(folder + QStringLiteral("/not-yet.pdf"), true));
    EXPECT_FALSE(PathOrFolderExists(folder + QStringLiteral("/not-yet.pdf"), false));
    EXPECT_FALSE(PathOrFolderExists(folder + QStringLiteral("/no/such.pdf"), true));
    EXPECT_TRUE(PathOrFolderExists(source, false));
    // A file the user keeps under the probe's old name is never touched by the folder probe.
    WriteAll(folder + QStringLiteral("/test.tst"), "keep");
    EXPECT_TRUE(CanCreateFileInFolder(folder, true));
    EXPECT_EQ(testenv::ReadFileBytes(folder + QStringLiteral("/test.tst")), "keep");
    // The two files are in.tif and test.tst, so the folder probe has left no visible file of its
    // own.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 2);
}
