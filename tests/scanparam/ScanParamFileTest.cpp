/*
 * Checks how parameter files are saved and loaded. A current file is exactly the bytes of the
 * block, an old 664-byte header is converted field by field, and anything that fits neither is
 * refused. The tests take a ready byte image, change words at fixed offsets, write it out and load
 * it. The two layouts have separate offsets: resolution is at 108 in the old header but at 120 in
 * the current block.
 */
#include "BlockFixture.h"
#include "support/TestEnvironment.h"

#include "scanparam/ScanParam.h"
#include "scanparam/ScanParamHost.h"

#include <QFile>
#include <QRandomGenerator>
#include <cmath>
#include <gtest/gtest.h>

using namespace blockfixture;

namespace {

// Each call uses a new folder, so equal names do not collide. The file object closes when the
// function returns, so the bytes are written out before the caller loads the path.
QString WriteFile(const QString& name, const QByteArray& bytes) {
    const QString path = testenv::NewFolder() + "/" + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

// An old 664-byte header with distinct values in every converted field.
QByteArray OldHeader() {
    QByteArray b(664, '\0');
    Put32(b, 0, 0x5000);
    Put32(b, 4, 77);  // reserved
    Put32(b, 8, 6);   // reading density
    Put32(b, 12, 2);  // colour mode
    Put32(b, 16, 4);  // original type
    Put32(b, 20, 5);  // auto background level
    Put32(b, 24, 12); // manual background level
    Put32(b, 28, 2);  // background mode
    Put32(b, 32, 99); // threshold
    Put32(b, 36, 1);  // sharpness
    Put32(b, 40, 33); // unevenness
    // One table rises from 0 to 7 and the other falls from 8 to 1, so exchanging them in the
    // conversion would show.
    for (int i = 0; i < 8; ++i) {
        Put32(b, 44 + 4 * i, i);
        Put32(b, 76 + 4 * i, 8 - i);
    }
    Put32(b, 108, 300); // resolution
    Put32(b, 112, 4);   // rotation mode
    for (int i = 0; i < 4; ++i)
        Put32(b, 116 + 4 * i, 0x100 + i);
    Put32(b, 132, 12);  // specific size
    Put32(b, 136, 500); // custom width
    Put32(b, 140, 700); // custom length
    Put32(b, 144, 3);   // start offset x
    Put32(b, 148, 4);   // start offset y
    Put32(b, 152, 1);   // negative
    Put32(b, 156, 0);   // preview
    Put32(b, 160, 1);   // save to sub-folder
    Put32(b, 164, 555); // gap
    // The double takes eight bytes, 168 to 175, so the next word starts at 176.
    PutDouble(b, 168, 141.4);
    Put32(b, 176, 2); // current index
    Put32(b, 180, 5); // name count
    Put32(b, 184, 3); // contrast
    Put32(b, 188, 1); // frame erase on
    for (int i = 0; i < 4; ++i)
        Put32(b, 192 + 4 * i, 10 + i);
    Put32(b, 208, 1);   // mirror
    Put32(b, 212, 2);   // start method
    Put32(b, 216, 1);   // low speed
    Put32(b, 220, 1);   // LPR print
    Put32(b, 224, 888); // reserved
    Put32(b, 228, 1);   // multipage
    for (int i = 0; i < 25; ++i)
        Put32(b, 232 + 4 * i, 100 + i);
    Put32(b, 332, 2);     // output type
    Put32(b, 336, 1);     // despeckle
    Put32(b, 340, 4);     // despeckle size
    Put32(b, 344, 1);     // auto deskew
    Put32(b, 348, 6);     // standard series
    Put32(b, 352, 7);     // synchro series
    Put32(b, 356, 2);     // size mode
    Put32(b, 360, 3);     // copy mode 3 becomes 0
    // The first four masks lie together at 116 to 131 and this one far from them, yet all five end
    // up in the one m_rotationBySize array.
    Put32(b, 364, 0x555); // fifth rotation mask
    // This stretch is not converted. It is filled with something other than zero so that any of it
    // reaching the block would be seen.
    for (int i = 368; i < 404; ++i)
        b[i] = char(0x7F);
    // The text field runs from 404 to the end at 664, which is 260 bytes. Characters outside ASCII
    // check that the path survives as UTF-8.
    PutText(b, 404, QStringLiteral("/srv/old/フォルダ"));
    return b;
}

class ScanParamFile : public ::testing::Test {
protected:
    // The defaults come from shared host values, so they are reset in case an earlier test changed
    // them.
    void SetUp() override { DefaultScanParamHost() = CScanParamHostValues(); }
};

} // namespace

TEST_F(ScanParamFile, SaveAndLoadKeepTheBlock) {
    CScanParam p;
    p.m_resolution = 600;
    p.m_scale = 87.5;
    p.m_colorCut[3] = 1;
    ASSERT_TRUE(p.IsModified());
    const QString path = testenv::NewFolder() + "/a.vl3";
    ASSERT_TRUE(p.Save(path));
    // Saving also renews the saved copy, so the change that was asserted just before no longer
    // counts.
    EXPECT_FALSE(p.IsModified());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The file has nothing before or after the block, so offsets in the block are offsets in the
    // file.
    EXPECT_EQ(f.readAll(), p.BlockBytes());

    CScanParam q;
    ASSERT_TRUE(q.Load(path));
    EXPECT_EQ(q.BlockBytes(), p.BlockBytes());
    EXPECT_FALSE(q.IsModified());
    EXPECT_EQ(q.m_convertedFromOld, 0);
}

TEST_F(ScanParamFile, OldHeaderConvertsFieldByField) {
    CScanParam p;
    // These four fields are set before loading to tell two treatments apart. The red density and
    // the number of copies have to survive the conversion, while both fixed save size fields have
    // to be cleared by it.
    p.m_redDensity = 77;
    p.m_copies = 9;
    p.m_fixedSaveSize = 5;
    p.m_fixedSaveSizeOn = 1;
    // With the present values marked as saved, the modified state seen after loading can only come
    // from the conversion.
    p.MarkSaved();
    // The reserved area covers bytes 612 to 1559 and ends right where the save folder begins.
    const QByteArray reservedBefore = p.BlockBytes().mid(612, 948);
    QByteArray file = OldHeader();
    // Text after the 664 header bytes must not stop the file from being recognised as an old one.
    file += "one,mone\r\n";
    ASSERT_TRUE(p.Load(WriteFile("old.vl3", file)));

    EXPECT_EQ(p.m_convertedFromOld, 1);
    // A converted block counts as changed, because the file on disk still has the old form.
    EXPECT_TRUE(p.IsModified());
    // The version is the current one, not the 0x5000 that the old header carries.
    EXPECT_EQ(p.m_version, 0x7000u);
    EXPECT_EQ(p.m_signature, 0xAA55u);
    EXPECT_EQ(p.m_copyMode, 0);
    EXPECT_EQ(p.m_fixedSaveSize, 0);
    EXPECT_EQ(p.m_fixedSaveSizeOn, 0);
    EXPECT_EQ(p.m_colorMode, 2);
    // The old format has a single set of quality values, which is copied into all four blocks in a
    // new order. Threshold 99, for instance, goes from offset 32 to position 3, unevenness 33 from
    // offset 40 to position 1, and contrast 3 from offset 184 to position 10.
    const std::vector<int> expectedQuality{4, 33, 6, 99, 2, 5, 12, 1, 1, 1, 3};
    for (int b = 0; b < 4; ++b)
        EXPECT_EQ(std::vector<int>(p.m_quality[b].m_values, p.m_quality[b].m_values + 11), expectedQuality)
            << b;
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(p.m_colorDensity[i], i);
        EXPECT_EQ(p.m_colorDensityFull[i], 8 - i);
    }
    EXPECT_EQ(p.m_resolution, 300);
    EXPECT_EQ(p.m_rotationMode, 4);
    EXPECT_EQ(p.m_rotationBySize[0], 0x100u);
    EXPECT_EQ(p.m_rotationBySize[3], 0x103u);
    EXPECT_EQ(p.m_rotationBySize[4], 0x555u);
    EXPECT_EQ(p.m_specificSize, 12);
    EXPECT_EQ(p.m_customWidth, 500);
    EXPECT_EQ(p.m_customLength, 700);
    EXPECT_EQ(p.m_startOffsetX, 3);
    EXPECT_EQ(p.m_startOffsetY, 4);
    EXPECT_EQ(p.m_preview, 0);
    EXPECT_EQ(p.m_saveToSubfolder, 1);
    EXPECT_DOUBLE_EQ(p.m_scale, 141.4);
    EXPECT_EQ(p.m_currentIndex, 2);
    EXPECT_EQ(p.m_nameCount, 5);
    EXPECT_EQ(p.m_frameEraseOn, 1);
    EXPECT_EQ(p.m_frameErase[3], 13);
    EXPECT_EQ(p.m_startMethod, 2);
    EXPECT_EQ(p.m_lowSpeed, 1);
    EXPECT_EQ(p.m_lprPrint, 1);
    EXPECT_EQ(p.m_multipage, 1);
    EXPECT_EQ(p.m_lprSettings[0], 100);
    EXPECT_EQ(p.m_lprSettings[24], 124);
    EXPECT_EQ(p.m_outputType, 2);
    EXPECT_EQ(p.m_despeckle, 1);
    EXPECT_EQ(p.m_despeckleSize, 4);
    EXPECT_EQ(p.m_autoDeskew, 1);
    EXPECT_EQ(p.m_standardSeries, 6);
    EXPECT_EQ(p.m_synchroSeries, 7);
    EXPECT_EQ(p.m_sizeMode, 2);
    EXPECT_EQ(QString::fromUtf8(p.m_saveFolder), QStringLiteral("/srv/old/フォルダ"));
    // Fields the old format does not hold keep their values, and the reserved area stays zero.
    EXPECT_EQ(p.m_redDensity, 77);
    EXPECT_EQ(p.m_copies, 9);
    EXPECT_EQ(p.BlockBytes().mid(612, 948), reservedBefore);
}

TEST_F(ScanParamFile, OldReservedWordsHaveNoEffect) {
    QByteArray a = OldHeader();
    QByteArray b = a;
    // Even the leading version word is neither checked nor carried over: 0x5000 and 0x1234 both
    // load and give the same block.
    Put32(b, 0, 0x1234);
    Put32(b, 4, -5);
    Put32(b, 164, 1);
    Put32(b, 224, 9);
    for (int i = 368; i < 404; ++i)
        b[i] = 0;
    CScanParam pa, pb;
    ASSERT_TRUE(pa.Load(WriteFile("a.vl3", a)));
    ASSERT_TRUE(pb.Load(WriteFile("b.vl3", b)));
    EXPECT_EQ(pa.BlockBytes(), pb.BlockBytes());
}

TEST_F(ScanParamFile, RefusedFilesLeaveBothBlocksUntouched) {
    QByteArray badSignature = FactoryBlock("/x");
    // Without its signature a file of the current size is refused, even though the remaining
    // fields are sound.
    Put32(badSignature, 4, 0);
    // At 1000 bytes this is longer than an old header but too short for the current block, so its
    // length suits neither form.
    QByteArray truncated = FactoryBlock("/x").left(1000);
    // An old header has the right length but a colour mode of 40. The old form is therefore judged
    // by its values too, not by size alone.
    QByteArray implausibleOld = OldHeader();
    Put32(implausibleOld, 12, 40); // colour mode 40
    QByteArray shortOld = OldHeader().left(600);
    QByteArray random(4096, '\0');
    // The fixed seed gives the same bytes in every run, so a failure can be repeated.
    QRandomGenerator rng(42);
    for (char& c : random)
        c = char(rng.bounded(256));
    const std::pair<const char*, QByteArray> cases[] = {
        {"bad signature", badSignature}, {"truncated", truncated}, {"implausible old", implausibleOld},
        {"short old", shortOld},         {"random", random},       {"three bytes", QByteArray("abc")}};
    for (const auto& [what, bytes] : cases) {
        CScanParam p;
        // The saved copy gets 555 and the live block 556. With two different numbers, a refused
        // load that wrote to either block, or copied one over the other, would be noticed.
        p.m_resolution = 555;
        p.MarkSaved();
        p.m_resolution = 556;
        EXPECT_FALSE(p.Load(WriteFile("f.vl3", bytes))) << what;
        EXPECT_EQ(p.m_resolution, 556) << what;
        EXPECT_TRUE(p.IsModified()) << what;
        EXPECT_EQ(p.m_saved.m_resolution, 555) << what;
        EXPECT_EQ(p.m_convertedFromOld, 0) << what;
    }
    CScanParam p;
    EXPECT_FALSE(p.Load(testenv::NewFolder() + "/missing.vl3"));
}

TEST_F(ScanParamFile, ValuesAreHeldToTheirRanges) {
    QByteArray b = FactoryBlock("/x");
    // The count is held to 9999 and the index then to one below the count, 9998. The order
    // matters: held against the stored 50000, the index could end beyond the last name.
    Put32(b, 68, 50000);             // name count
    Put32(b, 64, 123456789);         // current index
    // NaN compares false with both limits and would slip through a plain range test, so it gets
    // 100, whereas a real number that is too small gets the lower limit.
    PutDouble(b, 112, std::nan("")); // scale
    // The result is the lower limit of 100 and not the factory value of 400, so a bad resolution
    // is moved to the nearest bound.
    Put32(b, 120, 0);                // resolution
    Put32(b, 88, 500);               // specific size
    Put32(b, 92, -3);                // fixed save size
    Put32(b, 80, 12);                // series
    for (int i = 1560; i < 1820; ++i)
        b[i] = 'a'; // save folder without terminator
    CScanParam p;
    ASSERT_TRUE(p.Load(WriteFile("r.vl3", b)));
    EXPECT_EQ(p.m_nameCount, 9999);
    EXPECT_EQ(p.m_currentIndex, 9998);
    EXPECT_DOUBLE_EQ(p.m_scale, 100.0);
    EXPECT_EQ(p.m_resolution, 100);
    EXPECT_EQ(p.m_specificSize, 76);
    EXPECT_EQ(p.m_fixedSaveSize, 0);
    EXPECT_EQ(p.m_standardSeries, 8);
    EXPECT_EQ(p.m_saveFolder[259], '\0');
    // All 260 bytes were filled, so the last one is overwritten with the terminator and 259
    // characters remain.
    EXPECT_EQ(qstrlen(p.m_saveFolder), 259u);

    Put32(b, 68, 0); // a stored zero means 1000 names
    PutDouble(b, 112, 0.0);
    ASSERT_TRUE(p.Load(WriteFile("z.vl3", b)));
    EXPECT_EQ(p.m_nameCount, 1000);
    // The index follows the replaced count: 1000 names give 999 as the highest index, although the
    // file still holds 123456789.
    EXPECT_EQ(p.m_currentIndex, 999);
    // Zero is a proper number below the range, so it becomes 25 and not the 100 given for NaN.
    EXPECT_DOUBLE_EQ(p.m_scale, 25.0);
}
