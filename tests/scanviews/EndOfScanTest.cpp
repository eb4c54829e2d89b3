/*
 * Checks what a finished scan leaves in the print-sheet folder, in the window and in the document.
 * In the folder tests UsePrintSheetFolder comes first, one Click starts the scan and puts the
 * marker there, and the end of the scan, by a second Click or by itself, takes the marker away and
 * writes a job list if files were copied. Results are read back from the directory, the recorded
 * message boxes and the view. The last test needs no running scan and calls OnTerminateScan
 * directly.
 */
#include "ScanStartFixture.h"
#include "platform/StringTable.h"

#include <QDateTime>
#include <QRegularExpression>

using namespace scanpreftest;

namespace {

class EndOfScan : public ScanStartFixture {
protected:
    QStringList FolderEntries(const QString& f) const {
        // Directories and hidden entries count too, so a marker directory left behind would show
        // up here.
        return QDir(f).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }
};

TEST_F(EndOfScan, JobListNameAndExactBytes) {
    // Small values show the zero padding: month 3 becomes 03 and 89 ms becomes 089.
    const QDateTime t(QDate(2026, 3, 4), QTime(5, 6, 7, 89));
    EXPECT_EQ(PjSheetJobListName(t), QStringLiteral("velmora3-20260304-050607-089.lst"));
    // Compared byte for byte: CRLF line ends, File entries numbered from 1, and each of the two
    // kanji as three UTF-8 bytes.
    EXPECT_EQ(PjSheetJobListText(QStringLiteral("velmora3-20260304-050607-089.lst"), QStringLiteral("taro"),
                                 {QStringLiteral("tmpA.tif"), QStringLiteral("図面.tif")}),
              QByteArray("[JobDefine]\r\njob=velmora3-20260304-050607-089.lst\r\nUser=taro\r\n[Files]\r\n"
                         "File1=tmpA.tif,AUTO\r\nFile2=\xe5\x9b\xb3\xe9\x9d\xa2.tif,AUTO\r\n"));
    // Without files the [Files] heading is still written, with nothing under it.
    EXPECT_EQ(PjSheetJobListText(QStringLiteral("x.lst"), QStringLiteral("u"), {}),
              QByteArray("[JobDefine]\r\njob=x.lst\r\nUser=u\r\n[Files]\r\n"));
}

TEST_F(EndOfScan, StoppedScanRemovesTheMarkerAndListsTheCopiedFiles) {
    const QString f = UsePrintSheetFolder();
    Click();
    ASSERT_TRUE(view->HoldsPrintSheetMarker());
    const QStringList copied = {QStringLiteral("tmp1.tif"), QStringLiteral("tmp2.tif"),
                                QStringLiteral("tmp3.tif")};
    // Set by hand in place of real copying, and before the second Click, which turns the list into
    // the job file.
    doc->m_pjSheetFiles = copied;
    Click(); // stop
    EXPECT_TRUE(testenv::Boxes().empty());
    const QStringList entries = FolderEntries(f);
    // One entry proves both halves: the job list was written and the marker's directory is gone.
    ASSERT_EQ(entries.size(), 1) << entries.join(QLatin1Char(',')).toStdString();
    const QString name = entries[0];
    // The time comes from the clock, so only the form of the name is checked; the actual name then
    // goes into the expected content.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^velmora3-\\d{8}-\\d{6}-\\d{3}\\.lst$")).match(name).hasMatch());
    EXPECT_EQ(testenv::ReadFileBytes(QDir(f).filePath(name)),
              PjSheetJobListText(name, LoginUserName(), copied));
    EXPECT_TRUE(doc->m_pjSheetFiles.isEmpty());
    EXPECT_FALSE(view->HoldsPrintSheetMarker());
}

TEST_F(EndOfScan, ScanEndingByItselfThatCopiedNothingLeavesTheFolderEmpty) {
    const QString f = UsePrintSheetFolder();
    Click();
    ASSERT_TRUE(QFileInfo::exists(f + QStringLiteral("/dummy/dummy")));
    // Lets the scan end without a stop click. It goes back to 0 before the next start, so that
    // scan is still running when m_scanning is checked.
    endNow = 1;
    ASSERT_TRUE(WaitThreadEnd());
    // The end hand-over ran on the UI thread: flag, button, controls and marker.
    EXPECT_EQ(engine.m_scanning.load(), 0);
    EXPECT_EQ(StartButton()->text(), LoadResString(1027));
    EXPECT_TRUE(view->Control(1037)->isEnabled());
    EXPECT_TRUE(FolderEntries(f).isEmpty()) << FolderEntries(f).join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(testenv::Boxes().empty());

    // The finished thread is disposed of by the next start, which holds the marker afresh.
    endNow = 0;
    Click();
    EXPECT_TRUE(view->HoldsPrintSheetMarker());
    EXPECT_EQ(engine.m_scanning.load(), 1);
    Click();
    EXPECT_TRUE(FolderEntries(f).isEmpty());
}

TEST_F(EndOfScan, ListThatCannotBeWrittenShows236AndStillForgetsTheFiles) {
    const QString f = UsePrintSheetFolder();
    Click();
    ASSERT_TRUE(view->HoldsPrintSheetMarker());
    doc->m_pjSheetFiles = QStringList{QStringLiteral("tmp1.tif")};
    // The folder disappears while the scan runs.
    QDir(f).removeRecursively();
    testenv::ExpectBoxes({IDOK});
    Click();
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{236});
    EXPECT_TRUE(testenv::Boxes()[0].request.text.endsWith(f));
    // The failed write must not bring the folder back.
    EXPECT_FALSE(QFileInfo::exists(f));
    EXPECT_TRUE(doc->m_pjSheetFiles.isEmpty());
}

TEST_F(EndOfScan, MultipageSelectAllStartsAtTheShownRowWithinTheList) {
    QStringList names;
    for (int i = 1; i <= 10; ++i)
        names << QStringLiteral("n%1").arg(i);
    SetNames(names);
    P().m_multipage = 1;
    host.m_selectAllInMultipage = true;
    struct Case {
        const char* edit;
        int first; // first selected row; every row from it on is selected
    };
    // The edit holds a row number counted from 1, held within the ten rows: 5 gives index 4, 0 and
    // -3 give index 0, and 99 gives index 9, so only the last row is selected.
    for (const Case& c : std::vector<Case>{{"5", 4}, {"0", 0}, {"-3", 0}, {"99", 9}}) {
        SCOPED_TRACE(c.edit);
        // Each case starts with nothing selected, so the selection checked below comes from this
        // call.
        view->NameList()->clearSelection();
        qobject_cast<QLineEdit*>(view->Control(1035))->setText(QString::fromLatin1(c.edit));
        EXPECT_EQ(view->OnTerminateScan(0, 0), 0);
        for (int r = 0; r < 10; ++r)
            EXPECT_EQ(view->NameList()->topLevelItem(r)->isSelected(), r >= c.first) << r;
    }
    EXPECT_TRUE(testenv::Boxes().empty());
}

} // namespace
