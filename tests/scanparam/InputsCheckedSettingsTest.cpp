// Settings documents and stored settings as a user may bring them: values no setting page could
// set, a zeroed size table, and name lists with odd line ends, byte-order marks and too many rows.
#include "BlockFixture.h"
#include "support/TestEnvironment.h"

#include "base/CStdSizeTable.h"
#include "platform/DocTemplate.h"
#include "platform/TextCodec.h"
#include "scanparam/ScanParamHost.h"
#include "scanparam/ScanParamPageRanges.h"
#include "scanparam/ScanPrefDoc.h"
#include "scanparam/ScanPrefFiles.h"

#include <QFile>
#include <QFileInfo>
#include <functional>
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

// A field of the block: where it stands, the value a hand edit stored, the value the open holds
// it to, and part of its setting's name in the message.
struct EditedField {
    int offset;
    int32_t stored;
    int32_t held;
    const char* named;
};

// Writes the factory block with the fields' stored values (and whatever `more` changes) and one
// page line to path, and opens it as a settings document with three owner names; the one box the
// open shows is answered.
CScanPrefDoc* OpenEdited(CDocTemplate& tmpl, const QString& path, const EditedField* fields, size_t count,
                         const std::function<void(QByteArray&)>& more = {}) {
    DefaultScanParamHost() = CScanParamHostValues();
    OwnersHost host;
    SetScanParamHost(&host);
    QByteArray bytes = FactoryBlock(QFileInfo(path).path());
    for (size_t i = 0; i < count; ++i)
        Put32(bytes, fields[i].offset, fields[i].stored);
    if (more)
        more(bytes);
    bytes += "one,mone\r\n";
    WriteFileOf(path, bytes);
    testenv::ClearBoxes();
    testenv::ExpectBoxes({IDOK});
    auto* doc = static_cast<CScanPrefDoc*>(tmpl.OpenDocumentFile(path, nullptr));
    SetScanParamHost(nullptr);
    return doc;
}

} // namespace

// Every field a page shows is held to what the page allows when the document is read: in the
// block itself (so a save writes the held value), with one message listing each change.
TEST(InputsCheckedSettingsDoc, OutOfRangeFieldsAreHeldInTheBlockWithOneMessage) {
    using Field = EditedField;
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
    const QString path = testenv::NewFolder() + QStringLiteral("/edited.vl3");
    CDocTemplate tmpl(
        130, [] { return new CScanPrefDoc; }, nullptr, nullptr);
    auto* doc = OpenEdited(tmpl, path, fields, std::size(fields));
    ASSERT_TRUE(doc);
    const QByteArray bytes = BytesOf(path);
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

// A name list saved as UTF-16 without a byte-order mark (little- or big-endian) gives its names;
// read byte-wise it would leave the list as it was without a word.
TEST(InputsCheckedNameLists, Utf16ListWithoutAByteOrderMarkGivesItsNames) {
    const QDate march5(2026, 3, 5);
    const QString text = QStringLiteral("図面A\r\n図面B\r\nplan-3\r\n");
    const QByteArray little = testenv::Utf16Bytes(text, true), big = testenv::Utf16Bytes(text, false);
    const QString csv = testenv::NewFolder() + QStringLiteral("/names.csv");
    for (const QByteArray& bytes : {little, big}) {
        WriteFileOf(csv, bytes);
        CScanParam p;
        p.m_nameCount = 3;
        FillNewNames(p, march5);
        testenv::ClearBoxes();
        ASSERT_TRUE(ImportNameList(csv, p, 1, NameListPrompts{}, march5));
        EXPECT_EQ(p.m_fileNames,
                  (QStringList{QStringLiteral("図面A"), QStringLiteral("図面B"), QStringLiteral("plan-3")}));
        EXPECT_TRUE(testenv::Boxes().empty());
    }
}

// Text that only looks a little like UTF-16 stays what it is: zero bytes on both sides of the code
// units, an odd length, or none at all.
TEST(InputsCheckedNameLists, OnlyTextWithZerosOnOneSideIsTakenForUtf16) {
    struct Case {
        const char* what;
        QByteArray bytes;
        int utf16;
    };
    const Case cases[] = {
        {"little-endian", QByteArray("a\0b\0\r\0\n\0", 8), 1},
        {"big-endian", QByteArray("\0a\0b\0\r\0\n", 8), 2},
        {"UTF-8", QByteArray("名前,ab\r\n"), 0},
        {"zeros on both sides", QByteArray("a\0\0b", 4), 0},
        {"odd length", QByteArray("a\0b", 3), 0},
        {"with a mark (decided by the mark)",
         QByteArray("\xFF\xFE"
                    "a\0",
                    4),
         0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utf16WithoutByteOrderMark(c.bytes), c.utf16) << c.what;
    EXPECT_EQ(DecodeText(cases[0].bytes), QStringLiteral("ab\r\n"));
    EXPECT_EQ(DecodeText(cases[1].bytes), QStringLiteral("ab\r\n"));
}

// The values the older load-time pass held without a word (eleven fields and a resolution beyond
// the page's 600 dpi) are held in the same pass as every other field and listed in one message.
TEST(InputsCheckedSettingsDoc, FieldsOnceHeldSilentlyAreListedInTheOneMessage) {
    using Field = EditedField;
    const Field fields[] = {
        {32, 45, 29, "ゴミ取りサイズ"}, {68, -3, 1, "ファイル名の数"},
        {64, 7, 0, "現在のファイル名"}, {76, 9, 3, "読み取りサイズ"},
        {80, 12, 8, "定型サイズ系列"},  {84, -1, 0, "シンクロ系列"},
        {88, 300, 76, "サイズ指定"},    {92, 43, 42, "保存サイズ固定"},
        {120, 2400, 600, "解像度"},     {576, 0, 1, "部数"},
    };
    const QString path = testenv::NewFolder() + QStringLiteral("/silent.vl3");
    CDocTemplate tmpl(
        130, [] { return new CScanPrefDoc; }, nullptr, nullptr);
    auto* doc = OpenEdited(tmpl, path, fields, std::size(fields),
                           [](QByteArray& bytes) { PutDouble(bytes, 112, 1000.0); }); // the scale
    ASSERT_TRUE(doc);
    ASSERT_EQ(testenv::BoxIds(), std::vector<int>{6970});
    const QString message = testenv::Boxes().front().request.text;
    for (const Field& f : fields) {
        EXPECT_EQ(Get32(doc->m_scanParam.BlockBytes(), f.offset), f.held) << f.named;
        EXPECT_TRUE(message.contains(QString::fromUtf8(f.named)) &&
                    message.contains(QStringLiteral("%1 → %2").arg(f.stored).arg(f.held)))
            << f.named << "\n"
            << message.toStdString();
    }
    EXPECT_EQ(doc->m_scanParam.m_scale, 400.0);
    EXPECT_TRUE(message.contains(QStringLiteral("倍率(%): 1000 → 400"))) << message.toStdString();
    EXPECT_EQ(message.count(u'→'), int(std::size(fields)) + 1);
    // What the form shows is what a save writes and a scan takes.
    ASSERT_TRUE(doc->DoSave(path));
    EXPECT_EQ(Get32(BytesOf(path), 120), 600);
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
