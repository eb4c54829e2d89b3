#include "scanparam/CustomSizeDlg.h"

#include "base/CStdSizeTable.h"
#include "controls/CMyListCtrl.h"
#include "platform/AtomicFileWriter.h"
#include "platform/DialogFolders.h"
#include "platform/SettingsStore.h"
#include "scanparam/PageEdit.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QtEndian>
#include <gtest/gtest.h>

namespace {

// Where the dialog's save and load folder is remembered.
const QString kFoldersSection = QStringLiteral("DialogFolders");
const QString kFolderKind = QStringLiteral("dat");

class CustomSizeDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        testenv::ClearBoxes();
        // Saving and loading remember their folder for the user; each test puts back what was
        // remembered before it, so the next one sees the same start folder.
        m_hadRememberedFolder = CSettingsStore().Contains(kFoldersSection, kFolderKind);
        m_rememberedFolder = CSettingsStore().GetString(kFoldersSection, kFolderKind);
        m_folder = testenv::NewFolder(QStringLiteral("dat"));
        CCustomSizeDlg::SetFilePrompts(
            [this](QWidget*, const QString& folder, const QString& name) {
                m_startFolder = folder;
                m_proposed = name;
                return m_savePath;
            },
            [this](QWidget*, const QString& folder) {
                m_startFolder = folder;
                return m_openPath;
            });
    }
    void TearDown() override {
        CCustomSizeDlg::SetFilePrompts({}, {});
        if (m_hadRememberedFolder)
            CSettingsStore().PutString(kFoldersSection, kFolderKind, m_rememberedFolder);
        else
            CSettingsStore().Remove(kFoldersSection, kFolderKind);
    }

    std::unique_ptr<CCustomSizeDlg> Open() {
        auto dlg = std::make_unique<CCustomSizeDlg>(m_sizes, m_base, ReadingSizeScanner());
        dlg->show();
        QApplication::setActiveWindow(dlg.get());
        QApplication::processEvents();
        return dlg;
    }
    static void Click(CCustomSizeDlg* dlg, int id) {
        auto* b = dlg->findChild<QPushButton*>(QStringLiteral("IDC_%1").arg(id));
        ASSERT_NE(b, nullptr) << id;
        QTest::mouseClick(b, Qt::LeftButton);
        QApplication::processEvents();
    }
    static void SelectRow(CCustomSizeDlg* dlg, int row) {
        QTreeWidget* list = dlg->List();
        list->scrollToItem(list->topLevelItem(row));
        QApplication::processEvents();
        const QRect r = list->visualItemRect(list->topLevelItem(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    }
    static void TypeCorrection(CCustomSizeDlg* dlg, int index, const QString& text) {
        QSpinBox* box = dlg->CorrectionEdit(index);
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, text);
    }
    static void TypeResolution(CCustomSizeDlg* dlg, const QString& text) {
        dlg->ResolutionEdit()->setFocus();
        dlg->ResolutionEdit()->selectAll();
        QTest::keyClicks(dlg->ResolutionEdit(), text);
        QTest::keyClick(dlg->ResolutionEdit(), Qt::Key_Return);
        QApplication::processEvents();
    }
    static QString Cell(CCustomSizeDlg* dlg, int row, int column) {
        return dlg->List()->topLevelItem(row)->text(column);
    }
    static QByteArray ReadAll(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static void WriteAll(const QString& path, const QByteArray& data) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }

    CStdSizeTable m_sizes;
    int m_base = 400;
    QString m_folder;
    QString m_savePath;
    QString m_openPath;
    QString m_proposed;
    QString m_startFolder;
    bool m_hadRememberedFolder = false;
    QString m_rememberedFolder;
};

} // namespace

TEST_F(CustomSizeDlgTest, PixelColumnsAndRescaling) {
    auto dlg = Open();
    // At 400 dpi the pixel columns are the table's own (JIS-A4 portrait: 3307 x 4677).
    EXPECT_EQ(Cell(dlg.get(), 4, 0), QStringLiteral("JISA4"));
    EXPECT_EQ(Cell(dlg.get(), 4, 1), QStringLiteral("3307"));
    EXPECT_EQ(Cell(dlg.get(), 4, 2), QStringLiteral("209.99")); // 25.4 / 400 x 3307
    EXPECT_EQ(Cell(dlg.get(), 4, 5), QStringLiteral("4677"));
    // Row 5 is JIS-B1 (entry 9): the landscape entries have no rows.
    EXPECT_EQ(Cell(dlg.get(), 5, 1), QString::number(m_sizes.m_stdSizeTable[9].widthPx));

    SelectRow(dlg.get(), 4);
    TypeCorrection(dlg.get(), 0, QStringLiteral("51"));
    TypeCorrection(dlg.get(), 3, QStringLiteral("-7"));
    EXPECT_EQ(dlg->Rows().m_rows[4].m_widthA, 51);
    EXPECT_EQ(dlg->Rows().m_rows[4].m_lengthB, -7);
    EXPECT_EQ(Cell(dlg.get(), 4, 1), QStringLiteral("3358"));
    EXPECT_EQ(Cell(dlg.get(), 4, 5), QStringLiteral("4670"));

    // 200 dpi halves the pixels, rounded half up as when the dialog opens at 200 dpi, and the
    // corrections, truncated.
    TypeResolution(dlg.get(), QStringLiteral("200"));
    EXPECT_EQ(dlg->Rows().m_resolution, 200);
    EXPECT_EQ(dlg->Rows().m_rows[4].m_widthPx, 1654);
    EXPECT_EQ(dlg->Rows().m_rows[4].m_widthA, 25);
    EXPECT_EQ(dlg->Rows().m_rows[4].m_lengthB, -3);
    EXPECT_EQ(dlg->CorrectionEdit(0)->value(), 25);

    // 800 is held to 600 and the dialog stays open after Enter.
    TypeResolution(dlg.get(), QStringLiteral("800"));
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(dlg->ResolutionEdit()->text(), QStringLiteral("600"));
    EXPECT_EQ(dlg->Rows().m_resolution, 600);

    // Reset: 400 dpi, no corrections, the row stays selected.
    Click(dlg.get(), 1187);
    EXPECT_EQ(dlg->Rows().m_resolution, 400);
    EXPECT_EQ(dlg->ResolutionEdit()->text(), QStringLiteral("400"));
    EXPECT_EQ(dlg->Rows().m_rows[4].m_widthA, 0);
    EXPECT_EQ(dlg->Rows().m_rows[4].m_widthPx, 3307);
    EXPECT_EQ(dlg->List()->currentItem(), dlg->List()->topLevelItem(4));

    // OK stores the corrections and the base resolution; pixel counts stay.
    TypeCorrection(dlg.get(), 1, QStringLiteral("12"));
    TypeResolution(dlg.get(), QStringLiteral("300"));
    Click(dlg.get(), 1201);
    EXPECT_EQ(dlg->result(), int(QDialog::Accepted));
    EXPECT_EQ(m_base, 300);
    EXPECT_EQ(m_sizes.m_stdSizeTable[4].corrections[1], 9); // 12 x 300 / 400
    EXPECT_EQ(m_sizes.m_stdSizeTable[4].widthPx, 3307);
}

TEST_F(CustomSizeDlgTest, CorrectionFileRoundTrip) {
    m_savePath = m_folder + QStringLiteral("/400.dat");
    {
        auto dlg = Open();
        SelectRow(dlg.get(), 10);
        TypeCorrection(dlg.get(), 2, QStringLiteral("-40"));
        Click(dlg.get(), 1188);
        EXPECT_EQ(m_proposed, QStringLiteral("400.dat"));
        Click(dlg.get(), 2); // cancel: nothing copied back
    }
    EXPECT_EQ(m_sizes.m_stdSizeTable[18].corrections[2], 0);
    const QByteArray file = ReadAll(m_savePath);
    ASSERT_EQ(file.size(), 1040);
    EXPECT_EQ(file.left(4), QByteArray::fromHex("55AA55AA"));
    EXPECT_EQ(qFromLittleEndian<qint32>(file.constData() + 4), 400);
    // Row 10 (ISO-B1, entry 18): length correction a at byte 8 + 10 x 24 + 20.
    EXPECT_EQ(qFromLittleEndian<qint16>(file.constData() + 8 + 10 * 24 + 20), -40);
    EXPECT_EQ(qFromLittleEndian<qint32>(file.constData() + 8 + 10 * 24 + 8),
              m_sizes.m_stdSizeTable[18].widthPx);

    // Loading takes the file into the dialog and into the table at once, even when cancelled.
    m_openPath = m_savePath;
    auto dlg = Open();
    Click(dlg.get(), 1189);
    EXPECT_EQ(dlg->Rows().m_rows[10].m_lengthA, -40);
    EXPECT_EQ(m_sizes.m_stdSizeTable[18].corrections[2], -40);
    EXPECT_EQ(dlg->Rows().ToFile(), file);
    Click(dlg.get(), 2);
    EXPECT_EQ(m_sizes.m_stdSizeTable[18].corrections[2], -40);
    EXPECT_EQ(m_base, 400);
}

TEST_F(CustomSizeDlgTest, LoadTakesOnlyWholeFilesAndHoldsTheirValues) {
    CSizeCorrectionSet set;
    set.LoadRowsFromTable(m_sizes.m_stdSizeTable.data(), 400);
    set.m_rows[0].m_widthA = 5;
    const QByteArray good = set.ToFile();

    QByteArray badSignature = good;
    badSignature[0] = 0x00;
    QByteArray longer = good + QByteArray(1, '\0');
    const QByteArray shorter = good.left(1039);
    m_openPath = m_folder + QStringLiteral("/bad.dat");
    for (const QByteArray& bad : {badSignature, longer, shorter}) {
        WriteAll(m_openPath, bad);
        auto dlg = Open();
        Click(dlg.get(), 1189);
        EXPECT_EQ(dlg->Rows().m_rows[0].m_widthA, 0) << bad.size();
        EXPECT_EQ(m_sizes.m_stdSizeTable[0].corrections[0], 0) << bad.size();
    }

    // A resolution outside the scanner's range and corrections beyond +-100 are held.
    QByteArray wild = good;
    qToLittleEndian<qint32>(5000, wild.data() + 4);
    qToLittleEndian<qint16>(30000, wild.data() + 8 + 16);
    qToLittleEndian<qint16>(-30000, wild.data() + 8 + 18);
    WriteAll(m_openPath, wild);
    auto dlg = Open();
    Click(dlg.get(), 1189);
    EXPECT_EQ(dlg->Rows().m_resolution, 600);
    EXPECT_EQ(dlg->ResolutionEdit()->text(), QStringLiteral("600"));
    EXPECT_EQ(dlg->Rows().m_rows[0].m_widthA, 100);
    EXPECT_EQ(dlg->Rows().m_rows[0].m_widthB, -100);
    EXPECT_EQ(m_sizes.m_stdSizeTable[0].corrections[0], 100);
}

TEST_F(CustomSizeDlgTest, SavingAsksBeforeReplacingAndNeverLosesTheOldFile) {
    m_savePath = m_folder + QStringLiteral("/keep.dat");
    const QByteArray old("old content");
    WriteAll(m_savePath, old);
    auto dlg = Open();

    testenv::ExpectBoxes({IDNO});
    Click(dlg.get(), 1188);
    ASSERT_EQ(testenv::Boxes().size(), 1u);
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{0});
    EXPECT_TRUE(
        testenv::Boxes()[0].request.text.endsWith(QStringLiteral("は既に存在します。上書きしますか？")));
    EXPECT_EQ(testenv::Boxes()[0].request.flags, unsigned(MB_YESNO | MB_DEFBUTTON2));
    EXPECT_EQ(ReadAll(m_savePath), old);

    // A write that fails half-way leaves the old file whole.
    testenv::ExpectBoxes({IDYES});
    CAtomicFileWriter::FailNextAtStepForTest(CAtomicFileWriter::StepWrite);
    Click(dlg.get(), 1188);
    CAtomicFileWriter::ClearFailureForTest();
    EXPECT_EQ(ReadAll(m_savePath), old);

    testenv::ExpectBoxes({IDYES});
    Click(dlg.get(), 1188);
    EXPECT_EQ(ReadAll(m_savePath).size(), 1040);

    // A name without extension gets ".dat".
    m_savePath = m_folder + QStringLiteral("/plain");
    Click(dlg.get(), 1188);
    EXPECT_EQ(ReadAll(m_folder + QStringLiteral("/plain.dat")).size(), 1040);
}

namespace {
// The four correction boxes as shown.
std::vector<int> Boxes(CCustomSizeDlg* dlg) {
    return {dlg->CorrectionEdit(0)->value(), dlg->CorrectionEdit(1)->value(), dlg->CorrectionEdit(2)->value(),
            dlg->CorrectionEdit(3)->value()};
}
// Every text of the list.
QStringList AllCells(CCustomSizeDlg* dlg) {
    QStringList out;
    for (int r = 0; r < CSizeCorrectionSet::kRows; ++r)
        for (int c = 0; c < 9; ++c)
            out << dlg->List()->topLevelItem(r)->text(c);
    return out;
}
} // namespace

TEST_F(CustomSizeDlgTest, BoxesFollowTheSelectedRow) {
    // JIS-A4 corrected and confirmed, then the dialog opened again.
    {
        auto dlg = Open();
        SelectRow(dlg.get(), 4);
        for (int i = 0; i < 4; ++i)
            TypeCorrection(dlg.get(), i, QString::number(11 + i));
        Click(dlg.get(), 1201);
    }
    // Rows 0 and 42 get values of their own in the table.
    const int16_t first[4] = {-3, 4, -5, 6};
    const int16_t last[4] = {21, 22, 23, 24};
    std::copy(first, first + 4, m_sizes.m_stdSizeTable[CSizeCorrectionSet::kTableEntries[0]].corrections);
    std::copy(last, last + 4, m_sizes.m_stdSizeTable[CSizeCorrectionSet::kTableEntries[42]].corrections);

    auto dlg = Open();
    struct Step {
        int row;
        std::vector<int> boxes;
    };
    const Step steps[] = {{3, {0, 0, 0, 0}},      {4, {11, 12, 13, 14}}, {0, {-3, 4, -5, 6}},
                          {42, {21, 22, 23, 24}}, {4, {11, 12, 13, 14}}, {3, {0, 0, 0, 0}}};
    for (const Step& s : steps) {
        SelectRow(dlg.get(), s.row);
        EXPECT_EQ(Boxes(dlg.get()), s.boxes) << "row " << s.row;
        // The list shows the same four values.
        const QStringList cells{Cell(dlg.get(), s.row, 3), Cell(dlg.get(), s.row, 4),
                                Cell(dlg.get(), s.row, 7), Cell(dlg.get(), s.row, 8)};
        EXPECT_EQ(cells, (QStringList{QString::number(s.boxes[0]), QString::number(s.boxes[1]),
                                      QString::number(s.boxes[2]), QString::number(s.boxes[3])}))
            << "row " << s.row;
    }

    // An edit with row 3 selected changes row 3 only; Enter in the box keeps the dialog open.
    TypeCorrection(dlg.get(), 0, QStringLiteral("7"));
    QTest::keyClick(dlg->CorrectionEdit(0), Qt::Key_Return);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(dlg->Rows().m_rows[3].m_widthA, 7);
    EXPECT_EQ(dlg->Rows().m_rows[3].m_widthB, 0);
    const sizeCorrectionRec& a4 = dlg->Rows().m_rows[4];
    EXPECT_EQ((std::vector<int>{a4.m_widthA, a4.m_widthB, a4.m_lengthA, a4.m_lengthB}),
              (std::vector<int>{11, 12, 13, 14}));
    // The keyboard moves the selection too.
    dlg->List()->setFocus();
    QTest::keyClick(dlg->List(), Qt::Key_Down);
    EXPECT_EQ(Boxes(dlg.get()), (std::vector<int>{11, 12, 13, 14}));
}

TEST_F(CustomSizeDlgTest, ResolutionRoundTripsGiveBackEveryValue) {
    // Corrections near the limits and of both signs, as the table holds them at 400 dpi.
    const struct {
        int row;
        int16_t values[4];
    } corrections[] = {{4, {99, -99, 51, -7}}, {0, {1, -1, 100, -100}}, {29, {33, 0, -67, 5}}};
    for (const auto& c : corrections)
        std::copy(c.values, c.values + 4,
                  m_sizes.m_stdSizeTable[CSizeCorrectionSet::kTableEntries[c.row]].corrections);

    struct Case {
        int base;
        std::vector<int> resolutions; // typed one after the other; the last one is `base` again
    };
    const Case cases[] = {
        {400, {600, 400}}, {400, {300, 400, 200, 400}}, {400, {100, 600, 400}}, {400, {599, 101, 400}},
        {400, {800, 400}}, {300, {400, 600, 300}},      {600, {100, 600}},      {257, {400, 257}}};
    for (const Case& c : cases) {
        m_base = c.base;
        auto dlg = Open();
        const QStringList before = AllCells(dlg.get());
        const QByteArray file = dlg->Rows().ToFile();
        for (int r : c.resolutions)
            TypeResolution(dlg.get(), QString::number(r));
        EXPECT_EQ(dlg->Rows().m_resolution, c.base);
        EXPECT_EQ(AllCells(dlg.get()), before) << "from " << c.base;
        EXPECT_EQ(dlg->Rows().ToFile(), file) << "from " << c.base;
    }

    // A correction held at the limit on the way keeps its own value: +99 at 400 dpi is 100 at
    // 600 and 99 again at 400.
    m_base = 400;
    auto dlg = Open();
    SelectRow(dlg.get(), 4);
    TypeResolution(dlg.get(), QStringLiteral("600"));
    EXPECT_EQ(dlg->CorrectionEdit(0)->value(), 100);
    // 3307 x 1.5 rounded half up; the two width corrections are held at +100 and -100.
    EXPECT_EQ(Cell(dlg.get(), 4, 1), QStringLiteral("4961"));
    TypeResolution(dlg.get(), QStringLiteral("400"));
    EXPECT_EQ(dlg->CorrectionEdit(0)->value(), 99);
    EXPECT_EQ(Cell(dlg.get(), 4, 1), QStringLiteral("3307"));
    EXPECT_EQ(Cell(dlg.get(), 4, 2), QStringLiteral("209.99"));

    // A value typed at one resolution is the one that comes back there: 50 at 600 dpi is 33 at
    // 400 and 50 again at 600.
    TypeResolution(dlg.get(), QStringLiteral("600"));
    TypeCorrection(dlg.get(), 0, QStringLiteral("50"));
    TypeResolution(dlg.get(), QStringLiteral("400"));
    EXPECT_EQ(dlg->CorrectionEdit(0)->value(), 33);
    EXPECT_EQ(dlg->CorrectionEdit(1)->value(), -99);
    TypeResolution(dlg.get(), QStringLiteral("600"));
    EXPECT_EQ(dlg->CorrectionEdit(0)->value(), 50);
    // OK stores what is shown at the applied resolution.
    Click(dlg.get(), 1201);
    EXPECT_EQ(m_base, 600);
    EXPECT_EQ(m_sizes.m_stdSizeTable[4].corrections[0], 50);
    EXPECT_EQ(m_sizes.m_stdSizeTable[4].widthPx, 3307);
}

TEST_F(CustomSizeDlgTest, FileDialogsStartInTheUsersFolders) {
    const QString documents = testenv::Home() + QStringLiteral("/Documents");
    ASSERT_TRUE(QDir().mkpath(documents));
    const QString elsewhere = testenv::NewFolder(QStringLiteral("corrections"));
    auto dlg = Open();

    // Nothing remembered: the documents folder, for saving and for loading.
    m_savePath.clear();
    Click(dlg.get(), 1188);
    EXPECT_EQ(m_startFolder, documents);
    m_openPath.clear();
    Click(dlg.get(), 1189);
    EXPECT_EQ(m_startFolder, documents);

    // A file saved elsewhere: both dialogs start there next time, also after a restart.
    m_savePath = elsewhere + QStringLiteral("/400.dat");
    Click(dlg.get(), 1188);
    m_savePath.clear();
    Click(dlg.get(), 1189);
    EXPECT_EQ(m_startFolder, elsewhere);
    EXPECT_EQ(CDialogFolders::StartFolder(QStringLiteral("dat")), elsewhere);

    // A remembered folder that is gone, or the installation folder, is never offered.
    ASSERT_TRUE(QDir(elsewhere).removeRecursively());
    Click(dlg.get(), 1188);
    EXPECT_EQ(m_startFolder, documents);
    CDialogFolders::Remember(QStringLiteral("dat"), QCoreApplication::applicationFilePath());
    Click(dlg.get(), 1188);
    EXPECT_EQ(m_startFolder, documents);
    // Without a documents folder: the home folder.
    ASSERT_TRUE(QDir(documents).removeRecursively());
    Click(dlg.get(), 1189);
    EXPECT_EQ(m_startFolder, QDir::homePath());
}
