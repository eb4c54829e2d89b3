#include "scanparam/CustomSizeDlg.h"

#include "base/CStdSizeTable.h"
#include "controls/CMyListCtrl.h"
#include "platform/AtomicFileWriter.h"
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

class CustomSizeDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        testenv::ClearBoxes();
        m_folder = testenv::NewFolder(QStringLiteral("dat"));
        CCustomSizeDlg::SetFilePrompts(
            [this](QWidget*, const QString&, const QString& name) {
                m_proposed = name;
                return m_savePath;
            },
            [this](QWidget*, const QString&) { return m_openPath; });
    }
    void TearDown() override { CCustomSizeDlg::SetFilePrompts({}, {}); }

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

    // 200 dpi halves the pixels and the corrections, truncated.
    TypeResolution(dlg.get(), QStringLiteral("200"));
    EXPECT_EQ(dlg->Rows().m_resolution, 200);
    EXPECT_EQ(dlg->Rows().m_rows[4].m_widthPx, 1653);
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
