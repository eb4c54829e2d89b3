// The settings document's page converters: their source, space and in-use checks, the PDF route
// by colour mode and save format, and the result codes they keep for their callers.

#include "formats/CKVDDecoder.h"
#include "formats/FormatSettings.h"
#include "formats/ImageFileOps.h"
#include "formats/PdfPageFormatHandler.h"
#include "platform/FileLock.h"
#include "platform/SettingsStore.h"
#include "scanparam/ScanPrefDoc.h"
#include "support/FixtureImages.h"
#include "support/KvdTestLibrary.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

using fixtures::Kind;

// Each test gets its own folder with one 120 by 90 grey TIFF as the page to convert. The tools
// folder, the free-space probe, the format chooser and the KVDAPI_FAIL variable outlive a test, so
// TearDown puts each of them back; otherwise a later test would run with them.
class ScanDocConvert : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterPdfPageFormats(); // the imaging layer's PDF pages, as the program registers them
        dir = testenv::NewFolder("docconvert");
        source = dir + "/page.tif";
        ASSERT_TRUE(fixtures::WriteTiff(source, {fixtures::MakePage(Kind::Grey, 120, 90)}));
        sourceSize = static_cast<quint64>(QFileInfo(source).size());
        CFormatSettings f = GetFormatSettings();
        // The whole record is kept before the tools folder is changed. A test may therefore
        // replace the settings again without saving them itself.
        saved = f;
        f.toolsFolder = testenv::InstallDir() + "/tools";
        SetFormatSettings(f);
        testenv::ClearBoxes();
    }
    void TearDown() override {
        CScanPrefDoc::SetConvertFreeSpaceProbe({});
        SetSaveFormatChooser({});
        SetFormatSettings(saved);
        qunsetenv("KVDAPI_FAIL");
    }
    // Makes the converters see this many free bytes whatever path they ask about, so the result
    // does not hang on the machine's disk. The number is captured by value because the probe is
    // called after this method has returned.
    void FreeSpace(quint64 bytes) {
        CScanPrefDoc::SetConvertFreeSpaceProbe([bytes](const QString&) { return bytes; });
    }

    CScanPrefDoc doc;
    QString dir, source;
    quint64 sourceSize = 0;
    CFormatSettings saved;
};

TEST_F(ScanDocConvert, FreeSpaceOfExactlyFourTimesTheSourcePasses) {
    struct Case {
        const char* name;
        std::function<int(CScanPrefDoc&, const QString&, const QString&)> convert;
        const char* ext;
        std::vector<int> boxWhenShort; // the too-little-space message, if the converter shows one
    };
    const std::vector<Case> cases = {
        {"ConvertScanToPdf", &CScanPrefDoc::ConvertScanToPdf, ".pdf", {}},
        {"ConvertToPdf", &CScanPrefDoc::ConvertToPdf, ".pdf", {1010}},
        {"ConvertToJpeg", &CScanPrefDoc::ConvertToJpeg, ".jpg", {1010}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString target = dir + "/out" + c.ext;
        // Two of the cases write to the same out.pdf, so output from the earlier one would break
        // the check that a refused conversion leaves no target.
        QFile::remove(target);
        testenv::ClearBoxes();
        // One byte under the limit is the largest value that has to fail. For a source of 10,000
        // bytes, 39,999 free is refused and 40,000 passes.
        FreeSpace(4 * sourceSize - 1);
        testenv::AnswerAllBoxes(IDOK);
        EXPECT_EQ(c.convert(doc, source, target), 0);
        EXPECT_FALSE(QFile::exists(target));
        EXPECT_EQ(testenv::BoxIds(), c.boxWhenShort);

        testenv::AnswerAllBoxes(0);
        // The recorded ids are emptied between the two halves, so the check at the end sees only
        // what the second conversion showed.
        testenv::ClearBoxes();
        FreeSpace(4 * sourceSize);
        EXPECT_EQ(c.convert(doc, source, target), 1);
        EXPECT_GT(QFileInfo(target).size(), 0);
        EXPECT_TRUE(testenv::BoxIds().empty());
    }
}

TEST_F(ScanDocConvert, MissingSourceFailsWithoutAMessage) {
    const QString missing = dir + "/none.tif";
    EXPECT_EQ(doc.ConvertScanToPdf(missing, dir + "/a.pdf"), 0);
    EXPECT_EQ(doc.ConvertToJpeg(missing, dir + "/a.jpg"), 0);
    EXPECT_EQ(doc.ConvertToKvd(missing, dir + "/a.kvd"), 0);
    EXPECT_TRUE(testenv::BoxIds().empty());
}

TEST_F(ScanDocConvert, TargetHeldByAnotherHolderIsRefusedWith2001AndKept) {
    const QString target = dir + "/held.pdf";
    {
        // The inner scope closes this handle before the lock is taken, so the content is written
        // out and the only holder left is the lock.
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    CFileLock holder;
    ASSERT_TRUE(holder.Open(target, CFileLock::Exclusive));
    // The lock object stays in scope across both passes, so each converter meets the same held
    // target.
    for (auto convert : {&CScanPrefDoc::ConvertScanToPdf, &CScanPrefDoc::ConvertToPdf}) {
        testenv::ClearBoxes();
        testenv::ExpectBoxes({IDOK});
        EXPECT_EQ((doc.*convert)(source, target), 0);
        ASSERT_EQ(testenv::BoxIds(), std::vector<int>{2001});
        EXPECT_TRUE(testenv::Boxes()[0].request.text.contains(target));
        // The content is read while the lock is still held. The refusal has to come before the
        // target is opened for writing, since truncating it would already lose these bytes.
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray("keep me"));
    }
}

// The finished PDF does not tell which route made it, so two traces are read instead. The mark
// file exists only if the external converter ran, and m_pdfResult leaves 99 only on the two own
// routes. Local is thus 1 without a mark, converter is 1 with a mark, and imaging is 99 without
// one.
TEST_F(ScanDocConvert, ScanToPdfRouteFollowsColourModeAndSaveFormats) {
    // A stand-in converter that notes each call and hands it on to the real one.
    const QString tools = testenv::NewFolder("tools");
    const QString mark = dir + "/converter-called";
    {
        QFile script(tools + "/vl3conv");
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // Quoting "$@" keeps arguments with spaces whole, and exec replaces the shell, so the
        // caller gets the real converter's exit status. Both paths go into one arg() call, which
        // fills the two places in a single pass.
        script.write(QStringLiteral("#!/bin/sh\necho \"$@\" >> '%1'\nexec '%2' \"$@\"\n")
                         .arg(mark, testenv::InstallDir() + "/tools/vl3conv")
                         .toUtf8());
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    CFormatSettings f = GetFormatSettings();
    f.toolsFolder = tools;
    SetFormatSettings(f);

    enum Route { OwnLocal, OwnConverter, Imaging };
    struct Case {
        int colourMode;
        int greyFormat, fullFormat;
        Route route;
    };
    // Modes 0, 1, 4 and 5 are local whatever the formats are. Mode 2 goes by the grey format and
    // mode 3 by the full one: 179 is local, 150 is the converter, 149 and 3 are imaging. In the
    // 179 and 150 rows of those two modes the other format would lead to a different route, so
    // reading the wrong one fails.
    const Case cases[] = {
        {0, 150, 150, OwnLocal},   {1, 3, 3, OwnLocal},       {4, 150, 150, OwnLocal},
        {5, 3, 3, OwnLocal},       {2, 179, 150, OwnLocal},   {3, 150, 179, OwnLocal},
        {2, 150, 3, OwnConverter}, {3, 3, 150, OwnConverter}, {2, 149, 3, Imaging},
        {3, 3, 3, Imaging},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "colour " << c.colourMode << " formats " << c.greyFormat << "/" << c.fullFormat);
        // The chooser refers to this pass's case, so it is set anew in each pass. A depth of 8
        // bits gets the grey format and any other depth the full one.
        SetSaveFormatChooser(
            [&](const QString&, int bpp, bool) { return bpp == 8 ? c.greyFormat : c.fullFormat; });
        doc.m_scanParam.m_colorMode = c.colourMode;
        doc.m_pdfResult = 99;
        QFile::remove(mark);
        const QString target = dir + "/route.pdf";
        QFile::remove(target);
        EXPECT_EQ(doc.ConvertScanToPdf(source, target), 1);
        EXPECT_GT(QFileInfo(target).size(), 0);
        EXPECT_EQ(doc.m_pdfResult, c.route == Imaging ? 99 : 1);
        EXPECT_EQ(QFile::exists(mark), c.route == OwnConverter);
    }
}

TEST_F(ScanDocConvert, KvdResultCodeIsKeptForTheCaller) {
    UseKvdTestLibrary();

    // A page of a size the KVD paper takes (a tiny page is outside its scale range).
    const QString source = dir + "/a6.tif";
    ASSERT_TRUE(fixtures::WriteTiff(source, {fixtures::MakePage(Kind::Grey, 826, 1165)}));
    const QString target = dir + "/page.kvd";
    // A start value other than 0 shows that the conversion itself wrote the code. The two results
    // run opposite ways: success is 1 as the return value but 0 in m_kvdResult.
    doc.m_kvdResult = 77;
    EXPECT_EQ(doc.ConvertToKvd(source, target), 1);
    EXPECT_EQ(doc.m_kvdResult, 0);
    EXPECT_GT(QFileInfo(target).size(), 0);

    // A failing library: the document keeps exactly the code the KVD converter gave.
    qputenv("KVDAPI_FAIL", "KVD_SaveDocument=0x80070027,KVD_CreateKvdFromImageFile=0x80070027");
    KVDCONVERTER::CKVDDecoder direct;
    QString src = source;
    const int expected = direct.CreateFromImage(src, dir + "/direct.kvd");
    // The expected code is taken from a direct run under the same failure settings. Were it 0, the
    // failure would not have been triggered and the comparison below would prove nothing.
    ASSERT_NE(expected, 0);
    EXPECT_EQ(doc.ConvertToKvd(source, dir + "/failed.kvd"), 0);
    EXPECT_EQ(doc.m_kvdResult, expected);
}

} // namespace
