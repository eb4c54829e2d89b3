// The file-name group of the scan-settings view: start row, serial maximum, save file name,
// multipage switch, and the name list loaded from a CSV file (button, file dialog and drops).
#include "ScanPrefFixture.h"
#include "scanviews/ScanNamingHandlers.h"
#include "scanviews/ScanNamingRules.h"

#include <QApplication>
#include <QFileDialog>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

using scanpreftest::ScanPrefFixture;

namespace {

// Base SetUp runs first, then NewDocument provides the doc and view that the helpers below read at
// each call. The non-null check is fatal, so gtest skips the test body when no view came up.
// ClearBoxes comes last so that a test's BoxIds hold only the messages it caused itself, not those
// from opening the document.
class NamingFixture : public ScanPrefFixture {
protected:
    void SetUp() override {
        ScanPrefFixture::SetUp();
        NewDocument();
        ASSERT_NE(view, nullptr);
        testenv::ClearBoxes();
    }
    void TearDown() override {
        // The chooser is set through a static function, so it outlives the document and the test.
        // One test installs a lambda that holds a reference to its own local list; left in place,
        // a later load would call it after that local is gone.
        CScanPrefDoc::SetColumnChooser({});
        ScanPrefFixture::TearDown();
    }
    CScanParam& P() { return doc->m_scanParam; }
    QTreeWidget* List() const { return view->NameList(); }
    // Column 0 is the row number, 1 the file name, 2 the multipage name. The text is read from the
    // items, so a column that is hidden in the current mode can be checked too.
    QStringList Column(int column) const {
        QStringList out;
        for (int i = 0; i < List()->topLevelItemCount(); ++i)
            out << List()->topLevelItem(i)->text(column);
        return out;
    }
    QList<int> SelectedRows() const { return SelectedNameRows(); }
    QString WriteCsv(const QByteArray& bytes, const QString& name = QStringLiteral("names.csv")) {
        const QString path = QDir(testenv::NewFolder(QStringLiteral("csv"))).filePath(name);
        // A non-fatal check, because gtest's fatal assertions can only be used in functions
        // returning void. After a failed write the path is still returned and the test goes on.
        EXPECT_TRUE(testenv::WriteFileBytes(path, bytes));
        return path;
    }
    static QString Dated() { return DatedImageBase(); }
};

using NameFields = NamingFixture;
using CsvNameList = NamingFixture;
using CsvNamesAndJobs = NamingFixture;

} // namespace

// ---------------------------------------------------------------- start row and serial maximum

TEST_F(NameFields, StartRowIsClampedAndBecomesTheOnlySelectedRow) {
    SetNames({"a", "b", "c", "d"});
    struct Case {
        const char* text;
        int row;
    };
    // The field counts rows from 1, m_currentIndex from 0: "3" gives row 2. "99" stops at the last
    // of the four rows, index 3. Zero, negative, empty and non-numeric text all fall back to row
    // 0, and the field is rewritten as "1".
    for (const Case& c :
         {Case{"0", 0}, Case{"", 0}, Case{"-3", 0}, Case{"3", 2}, Case{"99", 3}, Case{"abc", 0}}) {
        SCOPED_TRACE(c.text);
        // None of the cases ends on row 1, so this extra selection has to be gone after each call.
        // A handler that merely added its row to the selection would fail here.
        List()->topLevelItem(1)->setSelected(true);
        Edit(1035)->setText(QString::fromLatin1(c.text));
        view->OnKillfocusStartRow();
        EXPECT_EQ(P().m_currentIndex, c.row);
        EXPECT_EQ(Edit(1035)->text(), QString::number(c.row + 1));
        EXPECT_EQ(SelectedRows(), QList<int>{c.row});
        EXPECT_EQ(Edit(1038)->text(), Column(1).at(c.row));
        EXPECT_TRUE(doc->IsModified());
    }
}

TEST_F(NameFields, LosingTheFocusRunsTheHandler) {
    SetNames({"a", "b", "c"});
    Edit(1035)->setText(QStringLiteral("2"));
    // The other tests call the handlers directly; this one checks that the field's focus-out event
    // reaches the handler. sendEvent delivers synchronously, so the result can be read on the next
    // line, and no real keyboard focus is needed.
    QFocusEvent focusOut(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(Edit(1035), &focusOut);
    EXPECT_EQ(P().m_currentIndex, 1);
    EXPECT_EQ(SelectedRows(), QList<int>{1});
}

TEST_F(NameFields, SerialMaximumGrowsWithTheNumberingOfTheLastName) {
    struct Case {
        QStringList names;
        int grow;
        QStringList added;
    };
    // New names continue the number at the end of the last name, whatever the earlier rows are
    // called: image0513-0005 goes on with -0006, and the digits inside "image0513" are left alone.
    // A last name without a number counts as the first of its series, so "plan" is followed by
    // plan-0002.
    const Case cases[] = {
        {{"x-0001", "x-0002", "x-0003", "x-0004", "image0513-0005"},
         8,
         {"image0513-0006", "image0513-0007", "image0513-0008"}},
        {{"a", "b", "c", "d", "plan-0012"}, 7, {"plan-0013", "plan-0014"}},
        {{"plan"}, 3, {"plan-0002", "plan-0003"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names.last().toStdString());
        SetNames(c.names);
        P().m_currentIndex = 0;
        Edit(1036)->setText(QString::number(c.grow));
        view->OnKillfocusSerialMax();
        ASSERT_EQ(P().m_nameCount, c.grow);
        ASSERT_EQ(List()->topLevelItemCount(), c.grow);
        EXPECT_EQ(Column(1).mid(int(c.names.size())), c.added);
        // SetNames gives each row the multipage name "m" plus its file name. Added rows repeat the
        // last one unchanged instead of numbering it, so in multipage mode they share the file
        // name of the last old row.
        const QString lastMultipage = QStringLiteral("m") + c.names.last();
        for (int i = int(c.names.size()); i < c.grow; ++i) {
            EXPECT_EQ(List()->topLevelItem(i)->text(2), lastMultipage);
            EXPECT_EQ(List()->topLevelItem(i)->text(0), QString::asprintf("%4.4d  ", i + 1));
            // The names exist twice, in the list widget and in the scan parameters. Growing the
            // list has to extend both in step, so both are compared for each added row.
            EXPECT_EQ(P().m_fileNames.at(i), c.added.at(i - c.names.size()));
            EXPECT_EQ(P().m_multipageNames.at(i), lastMultipage);
        }
        EXPECT_EQ(Edit(1035)->text(), QStringLiteral("1"));
        EXPECT_EQ(SelectedRows(), QList<int>{0});
        EXPECT_TRUE(doc->IsModified());
    }
}

TEST_F(NameFields, SerialMaximumClampsShrinksAndIgnoresAnUnchangedValue) {
    SetNames({"a", "b", "c", "d", "e"});
    P().m_currentIndex = 3;
    // Five is already the number of rows. Leaving the field without a change must neither mark the
    // document as modified nor move the current row away from 3.
    Edit(1036)->setText(QStringLiteral("5"));
    view->OnKillfocusSerialMax();
    EXPECT_FALSE(doc->IsModified());
    EXPECT_EQ(P().m_currentIndex, 3);

    Edit(1036)->setText(QStringLiteral("2"));
    view->OnKillfocusSerialMax();
    EXPECT_EQ(Column(1), (QStringList{"a", "b"}));
    EXPECT_EQ(P().m_nameCount, 2);
    // The current row was 3, which no longer exists in a list of two, so it goes back to the first
    // row and not to the last remaining one.
    EXPECT_EQ(P().m_currentIndex, 0);
    EXPECT_TRUE(doc->IsModified());

    Edit(1036)->setText(QStringLiteral("0"));
    view->OnKillfocusSerialMax();
    EXPECT_EQ(Edit(1036)->text(), QStringLiteral("1"));
    EXPECT_EQ(List()->topLevelItemCount(), 1);

    // The view lets the edit hold four digits; a longer number is clamped all the same.
    Edit(1036)->setMaxLength(5);
    Edit(1036)->setText(QStringLiteral("12345"));
    view->OnKillfocusSerialMax();
    EXPECT_EQ(Edit(1036)->text(), QStringLiteral("9999"));
    // Fatal, because topLevelItem returns null for an index out of range and the next line
    // dereferences it. Only "a" was left after the shrink to one row and it counts as number 1, so
    // index 9998 carries a-9999.
    ASSERT_EQ(List()->topLevelItemCount(), 9999);
    EXPECT_EQ(List()->topLevelItem(9998)->text(1), QStringLiteral("a-9999"));
}

TEST_F(NameFields, EditsAreInertInCsvJobMode) {
    SetNames({"a", "b"});
    // Outside this mode both edits would show: 5 would add three rows, and "zzz" on the first row
    // would bring up the renumber question. Unchanged names and an unmodified document therefore
    // prove that both handlers did nothing.
    doc->m_csvJobMode = 1;
    Edit(1036)->setText(QStringLiteral("5"));
    view->OnKillfocusSerialMax();
    Edit(1038)->setText(QStringLiteral("zzz"));
    view->OnKillfocusSaveName();
    doc->m_csvJobMode = 0;
    EXPECT_EQ(List()->topLevelItemCount(), 2);
    EXPECT_EQ(Column(1), (QStringList{"a", "b"}));
    EXPECT_FALSE(doc->IsModified());
}

// ---------------------------------------------------------------- save file name

TEST_F(NameFields, ChangingTheFirstNameRenumbersOnYes) {
    struct Case {
        const char* typed;
        int answer;
        QStringList names;
    };
    // On yes the whole list is numbered from the typed name, and a name without a number gets
    // -0001 itself. Only the image extension is dropped, so the dot in "v1.2" survives. On no just
    // the first row takes the text, trimmed and without a number: "  scan " becomes "scan", while
    // b and c stay.
    const Case cases[] = {
        {"scan-0001.tif", IDYES, {"scan-0001", "scan-0002", "scan-0003"}},
        {"scan", IDYES, {"scan-0001", "scan-0002", "scan-0003"}},
        {"v1.2-0001.tif", IDYES, {"v1.2-0001", "v1.2-0002", "v1.2-0003"}},
        {"  scan ", IDNO, {"scan", "b", "c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        SetNames({"a", "b", "c"});
        testenv::ClearBoxes();
        testenv::ExpectBoxes({c.answer});
        Edit(1038)->setText(QString::fromLatin1(c.typed));
        view->OnKillfocusSaveName();
        EXPECT_EQ(testenv::BoxIds(), std::vector<int>{601});
        EXPECT_EQ(Column(1), c.names);
        EXPECT_EQ(Edit(1038)->text(), c.names.first());
        EXPECT_TRUE(doc->IsModified());
    }
}

TEST_F(NameFields, OtherRowsAndTheSameFirstNameTakeTheTextWithoutAsking) {
    SetNames({"a", "b", "c"});
    // "A" differs from the first name "a" in case only. That counts as the same name, so no
    // renumber question comes, yet the new spelling is stored.
    Edit(1038)->setText(QStringLiteral("A"));
    view->OnKillfocusSaveName();
    List()->clearSelection();
    // The selected row decides where the text goes. Row 2 is not the first row, so its name is
    // replaced without a question.
    List()->topLevelItem(2)->setSelected(true);
    Edit(1038)->setText(QStringLiteral("third"));
    view->OnKillfocusSaveName();
    EXPECT_TRUE(testenv::BoxIds().empty());
    EXPECT_EQ(Column(1), (QStringList{"A", "b", "third"}));
}

TEST_F(NameFields, RefusedNamesKeepThePreviousText) {
    SetNames({"a", "b"});
    // The folder is a fixed-size array in the parameters. It is zeroed whole first, so that
    // nothing of a longer earlier path can remain behind the new one.
    std::memset(P().m_saveFolder, 0, sizeof P().m_saveFolder);
    CopyToFixed(P().m_saveFolder, QStringLiteral("/") + QString(200, QLatin1Char('f')));
    struct Case {
        QString typed;
        int message;
    };
    // "x?y" is refused for its character. Sixty letters would be a valid name alone, but together
    // with the 201-byte folder set above the path gets too long, which has its own message.
    const Case cases[] = {{QStringLiteral("x?y"), 1001}, {QString(60, QLatin1Char('n')), 1021}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        testenv::ClearBoxes();
        testenv::ExpectBoxes({IDOK});
        Edit(1038)->setText(QStringLiteral("a"));
        Edit(1038)->selectAll();
        // The text is entered as key presses, since setText would bypass the edit's key handling;
        // the first key replaces the selected "a". Typing and losing the focus together must
        // produce exactly one message.
        QTest::keyClicks(Edit(1038), c.typed);
        view->OnKillfocusSaveName();
        EXPECT_EQ(testenv::BoxIds(), std::vector<int>{c.message});
        EXPECT_EQ(Edit(1038)->text(), QStringLiteral("a"));
        EXPECT_EQ(Column(1), (QStringList{"a", "b"}));
        EXPECT_FALSE(doc->IsModified());
        // The guard has to be back at 0 on the refusing path as well, because the same handlers go
        // on to serve the next edit.
        EXPECT_EQ(view->NamingHandlers()->m_saveNameGuard, 0);
    }
}

TEST_F(NameFields, MultipageNameGoesIntoColumnTwoOfEverySelectedRow) {
    SetNames({"a", "b", "c", "d"});
    P().m_multipage = 1;
    // m_multipage was set directly and not through the check box, so the view has to be told to
    // follow. After this call the name field edits column 2 instead of column 1.
    view->ApplyMultipageListMode();
    List()->clearSelection();
    for (int row : {1, 2, 3})
        List()->topLevelItem(row)->setSelected(true);
    Edit(1038)->setText(QStringLiteral("bundle"));
    view->OnKillfocusSaveName();
    EXPECT_EQ(Column(2), (QStringList{"ma", "bundle", "bundle", "bundle"}));
    EXPECT_EQ(Column(1), (QStringList{"a", "b", "c", "d"}));
    EXPECT_TRUE(testenv::BoxIds().empty());
}

// ---------------------------------------------------------------- multipage switch

TEST_F(NameFields, MultipageSwitchRefusesJpegAndTurnsOffPjSheetPrintFirst) {
    SetNames({"a", "b", "c"});
    host.m_pjSheetPrintEnabled = true;
    P().m_pjSheetPrint = 1;
    // setChecked does not emit clicked, so it only prepares the state, while click() below acts
    // like the user. Both obstacles hold at once and give two messages in a fixed order. The sheet
    // print stays off although the multipage switch itself is refused.
    Check(1050)->setChecked(true);
    P().m_outputType = 2;
    testenv::ExpectBoxes({IDOK, IDOK});
    Check(1039)->click();
    EXPECT_EQ(testenv::BoxIds(), (std::vector<int>{238, 2512}));
    EXPECT_EQ(P().m_multipage, 0);
    EXPECT_EQ(P().m_pjSheetPrint, 0);
    EXPECT_FALSE(Check(1039)->isChecked());
    EXPECT_FALSE(Check(1050)->isChecked());
}

TEST_F(NameFields, MultipageSwitchShowsTheMultipageColumnAndSelectsTheRemainingRows) {
    SetNames({"a", "b", "c", "d"});
    host.m_selectAllInMultipage = true;
    P().m_currentIndex = 1;
    Check(1039)->click();
    EXPECT_EQ(P().m_multipage, 1);
    EXPECT_TRUE(List()->isColumnHidden(1));
    EXPECT_FALSE(List()->isColumnHidden(2));
    // With the select-all option on, the selection runs from the current row 1 to the last row;
    // row 0 before it is left out. The name field shows row 1's multipage name. Switching back
    // leaves only the current row selected.
    EXPECT_EQ(SelectedRows(), (QList<int>{1, 2, 3}));
    EXPECT_EQ(Edit(1038)->text(), QStringLiteral("mb"));
    Check(1039)->click();
    EXPECT_EQ(P().m_multipage, 0);
    EXPECT_EQ(SelectedRows(), QList<int>{1});
}

// ---------------------------------------------------------------- CSV name list

TEST_F(CsvNameList, NamesFromTheFileFillTheList) {
    struct Case {
        QByteArray csv;
        int rows;
        std::vector<int> answers; // 1016 / 605
        QStringList names;
    };
    const QString d = Dated();
    // A blank line continues the name above it: a, a-0002, a-0003. With no name above, the first
    // blank line takes the dated name ending in -0001, and the next appends its number to that
    // whole name, giving -0001-0002. Extensions go regardless of case, but only one per name:
    // plan.pdf.tif becomes plan.pdf. Equal names are not merged.
    const Case cases[] = {
        {"drawing1.tif,Plan A\nsheet2.TIF,Plan B\n", 2, {IDYES}, {"drawing1", "sheet2"}},
        {"a\n\n\nb\n\n", 5, {}, {"a", "a-0002", "a-0003", "b", "b-0002"}},
        {"\n\nc\n", 3, {}, {d + "-0001", d + "-0001-0002", "c"}},
        {"PLAN.TIF,x\nplan.jpeg\nplan.tiff\nplan.pdf.tif\n",
         4,
         {IDYES},
         {"PLAN", "plan", "plan", "plan.pdf"}},
        {"x.tif,a\ny.tif,\nz.tif,b\n", 3, {IDNO}, {"x", "y", "z"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.csv.constData());
        QStringList start;
        // The list gets as many rows as the file has lines, blank ones included, so neither the
        // question about missing names nor a cut-off at the list's end comes into play.
        for (int i = 0; i < c.rows; ++i)
            start << QStringLiteral("n%1").arg(i);
        SetNames(start);
        testenv::ClearBoxes();
        testenv::ExpectBoxes(c.answers);
        // Column 1 from the first line where the dialog is asked.
        CScanPrefDoc::SetColumnChooser([](const QStringList&, int& column, int& firstRow) {
            column = 1;
            firstRow = 0;
            return true;
        });
        view->LoadNameListFromCsv(WriteCsv(c.csv));
        EXPECT_EQ(Column(1), c.names);
        EXPECT_EQ(P().m_nameCount, c.rows);
        EXPECT_EQ(Edit(1038)->text(), c.names.first());
        EXPECT_TRUE(doc->IsModified());
    }
}

TEST_F(CsvNameList, FirstTifFieldIsOfferedAsTheColumn) {
    SetNames({"n0", "n1"});
    testenv::ExpectBoxes({IDYES});
    view->LoadNameListFromCsv(WriteCsv("drawing1.tif,Plan A\nd2.tif,Plan B\n"));
    ASSERT_EQ(testenv::Boxes().size(), 1u);
    EXPECT_EQ(testenv::Boxes()[0].request.stringId, 1016);
    // The message has to carry the values found in the file: the column counted from 1 and the
    // first field with its extension.
    EXPECT_TRUE(testenv::Boxes()[0].request.text.startsWith(QStringLiteral("1列目に drawing1.tif を")));
}

TEST_F(CsvNameList, A_blankFieldOfTheChosenColumnCountsAsAnEmptyLine) {
    SetNames({"n0", "n1", "n2"});
    CScanPrefDoc::SetColumnChooser([](const QStringList&, int& column, int& firstRow) {
        column = 2;
        firstRow = 0;
        return true;
    });
    // The lines "2," and "3," are not blank, but their second field is. Emptiness is judged by the
    // chosen column, so they continue alpha with -0002 and -0003. The first field "1" is no image
    // name, so the chooser is used without a question before it.
    view->LoadNameListFromCsv(WriteCsv("1,alpha\n2,\n3,\n"));
    EXPECT_EQ(Column(1), (QStringList{"alpha", "alpha-0002", "alpha-0003"}));
}

TEST_F(CsvNameList, ColumnChooserPicksColumnAndStartRowOrCancelsWithoutChange) {
    SetNames({"n0", "n1"});
    QStringList seen;
    CScanPrefDoc::SetColumnChooser([&](const QStringList& lines, int& column, int& firstRow) {
        seen = lines;
        EXPECT_EQ(column, 1);
        // The column counts from 1 but the first row from 0. So 2 and 1 pick the Name column and
        // skip the heading line, giving left and right. The chooser receives all three lines,
        // heading included, with column 1 preset.
        column = 2;
        firstRow = 1;
        return true;
    });
    const QString path = WriteCsv("No,Name,Remark\n1,left,x\n2,right,y\n");
    view->LoadNameListFromCsv(path);
    EXPECT_EQ(seen.size(), 3);
    EXPECT_EQ(Column(1), (QStringList{"left", "right"}));

    // SetNames also resets the modified flag that the load above had set. Without that, the check
    // after the cancelled chooser could not tell that nothing was changed.
    SetNames({"n0", "n1"});
    CScanPrefDoc::SetColumnChooser([](const QStringList&, int&, int&) { return false; });
    view->LoadNameListFromCsv(path);
    EXPECT_EQ(Column(1), (QStringList{"n0", "n1"}));
    EXPECT_FALSE(doc->IsModified());
}

TEST_F(CsvNameList, FewerNamesThanRowsAsksWhetherToNumberTheRest) {
    QStringList ten;
    for (int i = 0; i < 10; ++i)
        ten << QStringLiteral("n%1").arg(i);
    const QString path = WriteCsv("a.tif\nb.tif\nc.tif\nd.tif\n");

    SetNames(ten);
    testenv::ExpectBoxes({IDYES, IDYES});
    view->LoadNameListFromCsv(path);
    // The column question comes first, then the one about the missing names. Yes keeps all ten
    // rows and numbers the remaining six on from the last name, d-0002 to d-0007.
    EXPECT_EQ(testenv::BoxIds(), (std::vector<int>{1016, 605}));
    EXPECT_EQ(List()->topLevelItemCount(), 10);
    EXPECT_EQ(Column(1).mid(3),
              (QStringList{"d", "d-0002", "d-0003", "d-0004", "d-0005", "d-0006", "d-0007"}));

    SetNames(ten);
    testenv::ClearBoxes();
    testenv::ExpectBoxes({IDYES, IDNO});
    view->LoadNameListFromCsv(path);
    // No cuts the list down to the four names read, and the row count and the serial maximum field
    // follow it.
    EXPECT_EQ(Column(1), (QStringList{"a", "b", "c", "d"}));
    EXPECT_EQ(P().m_nameCount, 4);
    EXPECT_EQ(Edit(1036)->text(), QStringLiteral("4"));
}

TEST_F(CsvNameList, MoreNamesThanRowsFillTheListOnly) {
    QStringList ten;
    QByteArray csv;
    for (int i = 0; i < 10; ++i)
        ten << QStringLiteral("n%1").arg(i);
    for (int i = 0; i < 25; ++i)
        csv += "f" + QByteArray::number(i) + ".tif\n";
    SetNames(ten);
    // One answer is enough: surplus names raise no question. A load does not enlarge the list, so
    // of f0 to f24 only the first ten are taken, ending with f9.
    testenv::ExpectBoxes({IDYES});
    view->LoadNameListFromCsv(WriteCsv(csv));
    EXPECT_EQ(List()->topLevelItemCount(), 10);
    EXPECT_EQ(Column(1).last(), QStringLiteral("f9"));
}

TEST_F(CsvNameList, MultipageModeFillsColumnTwoOnly) {
    SetNames({"a", "b"});
    P().m_multipage = 1;
    view->ApplyMultipageListMode();
    testenv::ExpectBoxes({IDYES});
    view->LoadNameListFromCsv(WriteCsv("x.tif\ny.tif\n"));
    EXPECT_EQ(Column(1), (QStringList{"a", "b"}));
    EXPECT_EQ(Column(2), (QStringList{"x", "y"}));
    EXPECT_EQ(Edit(1038)->text(), QStringLiteral("x"));
}

TEST_F(CsvNameList, ContinuationsOfALongNameStayDistinctWithinTheLimit) {
    SetNames({"a", "b", "c"});
    // 251 bytes: with ".tif" the longest name the file system takes.
    const QByteArray longName(251, 'L');
    testenv::ExpectBoxes({IDOK});
    CScanPrefDoc::SetColumnChooser([](const QStringList&, int& column, int& firstRow) {
        column = 1;
        firstRow = 0;
        return true;
    });
    view->LoadNameListFromCsv(WriteCsv(longName + "\n\n\n"));
    const QStringList names = Column(1);
    EXPECT_EQ(names.at(0), QString::fromLatin1(longName));
    EXPECT_NE(names.at(1), names.at(2));
    // The base is shortened before the number is added: 246 letters and the five characters of
    // "-0002" make 251. Cutting after adding would drop the number and make all three names equal.
    EXPECT_EQ(names.at(1), QString(246, QLatin1Char('L')) + QStringLiteral("-0002"));
    for (const QString& n : names)
        EXPECT_LE(n.size(), 251);
    // Two rows had to be shortened, but the user is told once per load, not once per row.
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{1018});
}

TEST_F(CsvNameList, Cp932FileIsRead) {
    SetNames({"a"});
    testenv::ExpectBoxes({IDYES});
    // These bytes carry no byte-order mark, and neither does the UTF-8 list of the byte-length
    // test below, so the reader has to tell the two encodings apart by content. The full-width
    // digit must come through as it is, not as a plain 1.
    view->LoadNameListFromCsv(WriteCsv(EncodeCp932(QStringLiteral("図面１.tif,備考\n"))));
    EXPECT_EQ(Column(1), QStringList{QStringLiteral("図面１")});
}

TEST_F(CsvNameList, UnreadableOrEmptyFileGives604AndChangesNothing) {
    SetNames({"a", "b"});
    const QString folder = testenv::NewFolder(QStringLiteral("csv"));
    // A missing file and a file of zero bytes take the same way out: message 604 naming the path,
    // with the list and the modified flag untouched.
    for (const QString& path :
         {QDir(folder).filePath(QStringLiteral("missing.csv")), WriteCsv(QByteArray())}) {
        SCOPED_TRACE(path.toStdString());
        testenv::ClearBoxes();
        testenv::ExpectBoxes({IDOK});
        view->LoadNameListFromCsv(path);
        EXPECT_EQ(testenv::BoxIds(), std::vector<int>{604});
        EXPECT_TRUE(testenv::Boxes()[0].request.text.contains(path));
        EXPECT_EQ(Column(1), (QStringList{"a", "b"}));
        EXPECT_FALSE(doc->IsModified());
    }
}

TEST_F(CsvNameList, ButtonOpensTheFileDialogInTheRememberedFolder) {
    SetNames({"a", "b", "c"});
    P().m_multipage = 1;
    view->ApplyMultipageListMode();
    const QString path = WriteCsv("x.tif\ny.tif\nz.tif\n", QStringLiteral("list.csv"));
    const QString folder = QFileInfo(path).absolutePath();
    host.m_csvFromFilePath = folder;
    host.m_selectAllInMultipage = true;
    testenv::ExpectBoxes({IDYES});
    QString title, startFolder;
    // Must be queued before the click: the click returns only when the modal dialog has closed, so
    // the timer has to fire inside the dialog's own event loop. accept is protected in QFileDialog
    // and is therefore invoked by name.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        title = dialog->windowTitle();
        startFolder = dialog->directory().absolutePath();
        dialog->selectFile(path);
        QMetaObject::invokeMethod(dialog, "accept");
    });
    qobject_cast<QPushButton*>(view->Control(1040))->click();
    EXPECT_EQ(title, QStringLiteral("ファイル名リストを開く"));
    EXPECT_EQ(startFolder, folder);
    EXPECT_EQ(Column(2), (QStringList{"x", "y", "z"}));
    // The remembered folder is written back from the chosen file, now with a trailing slash that
    // the value set above did not have.
    EXPECT_EQ(host.m_csvFromFilePath, folder + QLatin1Char('/'));
    EXPECT_EQ(SelectedRows(), (QList<int>{0, 1, 2}));

    // Cancel changes nothing.
    QTimer::singleShot(0, [] { QApplication::activeModalWidget()->close(); });
    view->OnNameListFromCsv();
    EXPECT_EQ(Column(2), (QStringList{"x", "y", "z"}));
}

TEST_F(CsvNameList, DroppedCsvLoadsTheListAndEndsTheDrop) {
    SetNames({"a", "b"});
    const QString csv = WriteCsv("x.tif\ny.tif\n", QStringLiteral("X.CSV"));
    testenv::ExpectBoxes({IDYES});
    // The files are handled in order. The page before the list is opened as a document, the CSV is
    // recognised despite its upper-case extension and loaded, and whatever follows it is dropped.
    view->OnDropFiles({QStringLiteral("/tmp/page.tif"), csv, QStringLiteral("/tmp/after.tif")});
    EXPECT_EQ(host.m_openedDocuments, QStringList{QStringLiteral("/tmp/page.tif")});
    EXPECT_EQ(Column(1), (QStringList{"x", "y"}));

    // The host collects opened paths across drops, so the list is emptied before the second one,
    // where the CSV comes first and nothing may be opened.
    host.m_openedDocuments.clear();
    SetNames({"a", "b"});
    testenv::ExpectBoxes({IDYES});
    view->OnDropFiles({csv, QStringLiteral("/tmp/page.tif")});
    EXPECT_TRUE(host.m_openedDocuments.isEmpty());
    EXPECT_EQ(Column(1), (QStringList{"x", "y"}));
}

// ---------------------------------------------------------------- names in bytes, control characters, UTF-16

TEST_F(CsvNamesAndJobs, NameListsAreReadByTheirByteOrderMarkAndLoseControlCharacters) {
    struct Case {
        const char* what;
        QByteArray csv;
        QStringList names;
    };
    const QString text = QStringLiteral("図面1.tif,甲\r\n図面2.tif,乙\r\n");
    // The mark selects the decoding, so both UTF-16 byte orders and UTF-8 give the same names. In
    // the last case only the control characters go: the escape character is removed, but the "[1m"
    // behind it is ordinary text and stays. That literal is split after \x01 because a hex escape
    // would also swallow the following b.
    const Case cases[] = {
        {"UTF-16LE",
         testenv::Utf16WithByteOrderMark(text, true),
         {QStringLiteral("図面1"), QStringLiteral("図面2")}},
        {"UTF-16BE",
         testenv::Utf16WithByteOrderMark(text, false),
         {QStringLiteral("図面1"), QStringLiteral("図面2")}},
        {"UTF-8 with a byte-order mark",
         "\xEF\xBB\xBF" + text.toUtf8(),
         {QStringLiteral("図面1"), QStringLiteral("図面2")}},
        {"control characters",
         QByteArray("a\x01"
                    "b.tif,x\r\nc\x1b[1m.tif,y\r\n"),
         {QStringLiteral("ab"), QStringLiteral("c[1m")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetNames({"n0", "n1"});
        testenv::ClearBoxes();
        testenv::ExpectBoxes({IDYES});
        view->LoadNameListFromCsv(WriteCsv(c.csv));
        EXPECT_EQ(testenv::BoxIds(), std::vector<int>{1016});
        EXPECT_EQ(Column(1), c.names);
        // Checks the whole Unicode control category, not just the two characters used above, so a
        // stray carriage return or a leftover of the decoding would be caught too.
        for (const QString& n : Column(1))
            for (QChar ch : n)
                EXPECT_NE(ch.category(), QChar::Other_Control) << n.toStdString();
    }
}

TEST_F(CsvNamesAndJobs, ListedAndTypedNamesAreMeasuredInBytes) {
    // A listed name of 100 kanji (300 bytes) is cut where the file system's limit is, between
    // characters, and told once.
    SetNames({"a"});
    testenv::ExpectBoxes({IDOK});
    CScanPrefDoc::SetColumnChooser([](const QStringList&, int& column, int& firstRow) {
        column = 1;
        firstRow = 0;
        return true;
    });
    view->LoadNameListFromCsv(WriteCsv(QString(100, u'図').toUtf8() + "\n"));
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{1018});
    // Each kanji takes three bytes in UTF-8. An 84th would make 252, one more than the 251 that
    // leave room for ".tif", so the cut falls at 83 and never inside a character.
    EXPECT_EQ(Column(1), QStringList{QString(83, u'図')}); // 249 bytes
    CScanPrefDoc::SetColumnChooser({});

    // A typed name of 80 kanji (240 bytes): few characters, but too many bytes beside the save
    // folder.
    std::memset(P().m_saveFolder, 0, sizeof P().m_saveFolder);
    // The folder is 20 bytes long, so with the typed name it comes to 260 bytes but only 100
    // characters. A check that counted characters would let the name pass.
    CopyToFixed(P().m_saveFolder, QStringLiteral("/scans/projects-2026"));
    testenv::ClearBoxes();
    testenv::ExpectBoxes({IDOK});
    Edit(1038)->setText(QStringLiteral("a"));
    Edit(1038)->selectAll();
    testenv::TypeText(Edit(1038), QString(80, u'図'));
    view->OnKillfocusSaveName();
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{1021});
    EXPECT_EQ(Edit(1038)->text(), QStringLiteral("a"));
}
