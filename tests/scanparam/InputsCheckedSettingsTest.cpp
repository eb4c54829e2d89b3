// Settings documents and stored settings as a user may bring them: values no setting page could
// set, a zeroed size table, and name lists with odd line ends, byte-order marks and too many rows.
#include "BlockFixture.h"
#include "support/TestEnvironment.h"

#include "base/CStdSizeTable.h"
#include "platform/DocTemplate.h"
#include "scanparam/ScanParamHost.h"
#include "scanparam/ScanParamPageRanges.h"
#include "scanparam/ScanPrefDoc.h"
#include "scanparam/ScanPrefFiles.h"

#include <QFile>
#include <gtest/gtest.h>
#include <memory>

using namespace blockfixture;

namespace {

void WriteFileOf(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray BytesOf(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

class OwnersHost : public CScanParamHostValues {
public:
    int OwnerCount() const override { return 3; }
};

} // namespace

// Every field a page shows is held to what the page allows when the document is read: in the
// block itself (so a save writes the held value), with one message listing each change.
TEST(InputsCheckedSettingsDoc, OutOfRangeFieldsAreHeldInTheBlockWithOneMessage) {
    struct Field {
        int offset;
        int32_t stored;
        int32_t held;
        const char* named; // part of the setting's name in the message
    };
    const Field fields[] = {
        {104, -99999, -500, "開始位置 横"},
        {108, 99999999, 999, "開始位置 縦"},
        {100, 2000000000, 15000, "長さ"},
        {96, 5, 100, "幅"},
        {136, 9, 5, "カラーモード"},
        {20, 77, 3, "出力ファイル形式"},
        {40, -1, 0, "回転"},
        {128, 3, 2, "読み取り開始方法"},
        {140 + IQ_READING_DENSITY * 4, 40, 8, "読み取り濃度"},
        {272 + IQ_BINARIZE_THRESHOLD * 4, 999, 254, "2値化"},
        {228 + IQ_SHARPNESS * 4, -3, 0, "シャープネス"},
        {320 + 8, 51, 50, "枠消し幅"},
        {336 + 4, 7, 6, "色別濃度"},
        {464, 0, 1, "黒の濃度"},
        {596, 12, 2, "オーナー名"},
        {604, 100, 99, "プリントシート出力先"},
    };
    DefaultScanParamHost() = CScanParamHostValues();
    OwnersHost host;
    SetScanParamHost(&host);
    const QString folder = testenv::NewFolder();
    QByteArray bytes = FactoryBlock(folder);
    for (const Field& f : fields)
        Put32(bytes, f.offset, f.stored);
    bytes += "one,mone\r\n";
    const QString path = folder + QStringLiteral("/edited.vl3");
    WriteFileOf(path, bytes);

    CDocTemplate tmpl(
        130, [] { return new CScanPrefDoc; }, nullptr, nullptr);
    testenv::ExpectBoxes({IDOK});
    auto* doc = static_cast<CScanPrefDoc*>(tmpl.OpenDocumentFile(path, nullptr));
    SetScanParamHost(nullptr);
    ASSERT_TRUE(doc);
    ASSERT_EQ(testenv::BoxIds(), std::vector<int>{6970});
    const QString message = testenv::Boxes().front().request.text;
    EXPECT_TRUE(message.contains(path));
    const QByteArray block = doc->m_scanParam.BlockBytes();
    for (const Field& f : fields) {
        EXPECT_EQ(Get32(block, f.offset), f.held) << f.named;
        EXPECT_TRUE(message.contains(QString::fromUtf8(f.named)) &&
                    message.contains(QStringLiteral("%1 → %2").arg(f.stored).arg(f.held)))
            << f.named << "\n"
            << message.toStdString();
    }
    // Only what was out of range is listed (one line per field) and changed.
    EXPECT_EQ(message.count(u'→'), int(std::size(fields)));
    QByteArray expected = bytes.left(int(SCANPARAM_BLOCK_SIZE));
    for (const Field& f : fields)
        Put32(expected, f.offset, f.held);
    EXPECT_EQ(block, expected);

    // A save writes the held values back.
    ASSERT_TRUE(doc->DoSave(path));
    EXPECT_EQ(BytesOf(path).left(int(SCANPARAM_BLOCK_SIZE)), expected);

    // A document within every range opens without a message.
    testenv::ClearBoxes();
    auto* again = static_cast<CScanPrefDoc*>(tmpl.OpenDocumentFile(path, nullptr));
    ASSERT_TRUE(again);
    EXPECT_TRUE(testenv::Boxes().empty());
}

// A stored size table of the right size whose entries cannot be sizes is refused whole; a table of
// real sizes is taken.
TEST(InputsCheckedSettingsDoc, SizeTableWhoseEntriesAreNoSizesIsRefused) {
    const CStdSizeTable builtIn;
    QByteArray zeroed(CStdSizeTable::kImageSize, '\0');
    Put32(zeroed, 0, CStdSizeTable::kImageTag);
    QByteArray oneZero = builtIn.ToImage();
    Put32(oneZero, 4 + 40 * 32 + 8, 0); // entry 40's width in pixels
    QByteArray negative = builtIn.ToImage();
    Put32(negative, 4 + 3 * 32 + 4, -297); // entry 3's length in mm
    CStdSizeTable corrected;
    corrected.m_stdSizeTable[5].widthPx += 12;
    corrected.m_stdSizeTable[5].corrections[0] = -7;
    struct Case {
        const char* what;
        QByteArray image;
        bool taken;
    };
    const Case cases[] = {{"all zero", zeroed, false},
                          {"one zero width", oneZero, false},
                          {"negative length", negative, false},
                          {"corrected sizes", corrected.ToImage(), true}};
    for (const Case& c : cases) {
        CStdSizeTable table;
        table.m_stdSizeTable[0].corrections[1] = 3; // marks the table before the load
        const QByteArray before = table.ToImage();
        EXPECT_EQ(table.LoadImage(c.image), c.taken) << c.what;
        EXPECT_EQ(table.ToImage(), c.taken ? c.image : before) << c.what;
    }
}

// Page lines: a lone CR belongs to its line (the names after it keep their slots), and bytes FF FE
// at the start of the page lines are text, not a byte-order mark.
TEST(InputsCheckedNameLists, PageLinesSplitOnLineFeedsAndAreNeverUtf16) {
    const QDate march5(2026, 3, 5);
    struct Case {
        const char* what;
        QByteArray lines;
        QStringList names;
    };
    const Case cases[] = {
        {"lone CR", "a\rb,m1\r\nc,m2\r\nd,m3\r\n", {"ab", "c", "d"}},
        {"LF only", "a,m1\nc,m2\nd,m3", {"a", "c", "d"}},
        // Read as UTF-16 the three lines would be one line of other characters.
        {"FF FE first",
         "\xFF\xFE"
         "x,m1\r\ny,m2\r\nz,m3\r\n",
         {"*x", "y", "z"}},
    };
    for (const Case& c : cases) {
        CScanParam p;
        p.m_nameCount = 3;
        ReadPageLines(c.lines, p, march5);
        ASSERT_EQ(p.m_fileNames.size(), 3) << c.what;
        for (int i = 0; i < 3; ++i) {
            const QString& want = c.names.at(i);
            if (want.startsWith(u'*'))
                EXPECT_TRUE(p.m_fileNames.at(i).endsWith(want.mid(1))) << c.what;
            else
                EXPECT_EQ(p.m_fileNames.at(i), want) << c.what;
        }
        EXPECT_EQ(p.m_multipageNames.mid(1), (QStringList{"m2", "m3"})) << c.what;
    }
}

// A name list longer than the 9999 names a document holds is cut there, and the user is told.
TEST(InputsCheckedNameLists, ListLongerThanTheNamesHeldIsCutWithAMessage) {
    const QDate march5(2026, 3, 5);
    const QString csv = testenv::NewFolder() + QStringLiteral("/long.csv");
    for (const int rows : {SCANPARAM_MAX_NAMES, SCANPARAM_MAX_NAMES + 1, SCANPARAM_MAX_NAMES + 500}) {
        QByteArray text;
        for (int i = 0; i < rows; ++i)
            text += "n" + QByteArray::number(i) + "\r\n";
        WriteFileOf(csv, text);
        CScanParam p;
        p.m_nameCount = 2;
        FillNewNames(p, march5);
        testenv::ClearBoxes();
        const bool cut = rows > SCANPARAM_MAX_NAMES;
        testenv::ExpectBoxes(cut ? std::vector<int>{IDOK} : std::vector<int>{});
        ASSERT_TRUE(ImportNameList(csv, p, 1, NameListPrompts{}, march5));
        EXPECT_EQ(p.m_nameCount, SCANPARAM_MAX_NAMES) << rows;
        EXPECT_EQ(p.m_fileNames.value(SCANPARAM_MAX_NAMES - 1), QStringLiteral("n9998")) << rows;
        EXPECT_EQ(testenv::BoxIds(), cut ? std::vector<int>{6960} : std::vector<int>{}) << rows;
        if (cut) {
            EXPECT_TRUE(testenv::Boxes().front().request.text.contains(QStringLiteral("9999")));
        }
    }
}

// The held ranges themselves: a block of factory values needs no change.
TEST(InputsCheckedSettingsDoc, FactoryValuesAreWithinEveryPageRange) {
    DefaultScanParamHost() = CScanParamHostValues();
    for (bool cms : {false, true}) {
        DefaultScanParamHost().m_creatingCms = cms;
        CScanParam p;
        tagScanParamBlock block = p;
        EXPECT_TRUE(HoldScanParamToPages(block, 1).empty())
            << CorrectionLines(HoldScanParamToPages(block, 1)).toStdString();
    }
    DefaultScanParamHost() = CScanParamHostValues();
}
