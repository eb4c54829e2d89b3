// The environment settings dialog: field checks, the owner list, and every field round-tripped
// through the dialog, the command and the settings store.
#include "app/CEnvSet.h"
#include "app/AppCommands.h"
#include "app/CEnvImgQDlg.h"
#include "app/CNewOwnerDlg.h"
#include "app/EnvSettings.h"
#include "app/SettingsCommands.h"
#include "app/Velmora4App.h"
#include "controls/CXListCtrl.h"
#include "platform/SettingsStore.h"
#include "scanparam/ScanParam.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <gtest/gtest.h>

namespace {

// Selecting first makes the typed keys replace the old text. Key events are used instead of
// setText so that the field's own limits on typing apply, such as the two characters of the join
// string.
void Type(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, text);
}

// Clicks a button; check boxes and radio buttons on their indicator.
void Click(QAbstractButton* button) {
    // mouseClick aims at the middle of a widget by default. A check box or radio button stretched
    // wider than its label does not react there, so the click goes 8 pixels in from the left edge
    // at half height.
    if (qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button))
        QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(8, button->height() / 2));
    else
        QTest::mouseClick(button, Qt::LeftButton);
}

// The raw content of the settings file, for comparing before and after. A file that cannot be
// opened counts as empty, so the comparison also works when nothing has been stored yet.
QByteArray StoreFile() {
    QFile f(CSettingsStore().FileName());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// An application object with its settings read from the store, the KVD library of the build
// installation available.
struct App {
    // The installation path is stored before LoadSettings runs, so it is already in place when the
    // application reads its settings.
    App() {
        CSettingsStore(CSettingsStore::Machine)
            .PutString(QString(), QStringLiteral("installpath"), testenv::InstallDir());
        app.LoadSettings();
    }
    CVelmora4App app;
};

} // namespace

// The check functions return 0 when the text is accepted, or else the number of the message to
// show. In the refused cases here the value stays at 0 or empty.
TEST(EnvSettingsChecks, FieldTables) {
    struct LengthCase {
        const char* text;
        int message, value;
    };
    // Both ends of the range are accepted, 32 and 256. Above it the message is 2035; below it, and
    // for text that is no number, it is 2048.
    for (const LengthCase& c :
         {LengthCase{"31", 2048, 0}, LengthCase{"32", 0, 32}, LengthCase{"256", 0, 256},
          LengthCase{"257", 2035, 0}, LengthCase{"-5", 2048, 0}, LengthCase{"x", 2048, 0}}) {
        int value = 0;
        EXPECT_EQ(CheckCsvMaxLength(QLatin1String(c.text), value), c.message) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    struct TextCase {
        QString text;
        int message;
        QString value;
    };
    // The placeholders are turned into what they stand for: "<space>" becomes one blank and
    // "<NULL>" an empty string. Text with a character that is not allowed is refused with 1001.
    for (const TextCase& c : {TextCase{"<space>", 0, " "}, TextCase{"<NULL>", 0, ""}, TextCase{"_", 0, "_"},
                              TextCase{"-~", 1001, ""}, TextCase{"a/", 1001, ""}, TextCase{"; ", 1001, ""}}) {
        QString value;
        EXPECT_EQ(CheckJoinString(c.text, value), c.message) << c.text.toStdString();
        EXPECT_EQ(value, c.value) << c.text.toStdString();
    }
    // Two blanks are shown like one. Since "<space>" is read back as a single blank, a stored join
    // string of two blanks becomes one blank when it passes through the field.
    EXPECT_EQ(JoinStringDisplay(QStringLiteral("  ")), QStringLiteral("<space>"));
    EXPECT_EQ(JoinStringDisplay(QStringLiteral(" ")), QStringLiteral("<space>"));
    EXPECT_EQ(JoinStringDisplay(QString()), QStringLiteral("<NULL>"));
    EXPECT_EQ(JoinStringDisplay(QStringLiteral("-")), QStringLiteral("-"));
    // A missing leading dot is added, so "att" becomes ".att". Nothing but a dot, or nothing at
    // all, gives 3017. Image extensions give 3019 with or without the dot and in either case.
    // "abcd" with its four characters and "ab." with its dot at the end give 3018, while ".a.b"
    // passes with three characters after the first dot.
    for (const TextCase& c :
         {TextCase{"", 3017, ""}, TextCase{".", 3017, ""}, TextCase{"att", 0, ".att"},
          TextCase{".csv", 0, ".csv"}, TextCase{".a.b", 0, ".a.b"}, TextCase{".jpg", 3019, ""},
          TextCase{".JPG", 3019, ""}, TextCase{"tif", 3019, ""}, TextCase{"abcd", 3018, ""},
          TextCase{"ab.", 3018, ""}, TextCase{"a:b", 1001, ""}}) {
        QString value;
        EXPECT_EQ(CheckResultExtension(c.text, value), c.message) << c.text.toStdString();
        EXPECT_EQ(value, c.value) << c.text.toStdString();
    }
    // Slider positions run from 1 to 5 while the quality falls from 100 to 10, and these five
    // pairs convert both ways without loss.
    const int qualities[] = {100, 80, 60, 40, 10};
    for (int p = 1; p <= 5; ++p) {
        EXPECT_EQ(JpegQualityForPosition(p), qualities[p - 1]);
        EXPECT_EQ(PositionForJpegQuality(qualities[p - 1]), p);
    }
    // A quality with no position of its own is still given one: 55 lands on 3, which would be
    // written back as 60. A position outside the scale, such as 0, also yields 60.
    EXPECT_EQ(PositionForJpegQuality(55), 3);
    EXPECT_EQ(JpegQualityForPosition(0), 60);
    // Values outside the range are moved to its nearer end: 1 to 300 for the release time and 1 to
    // 100 for the preview scale.
    EXPECT_EQ(ClampReleaseTime(0), 1);
    EXPECT_EQ(ClampReleaseTime(301), 300);
    EXPECT_EQ(ClampPreviewScale(-3), 1);
    EXPECT_EQ(ClampPreviewScale(150), 100);
}

// The stored record is a fixed block of seven 32-bit integers, 7 * 4 = 28 bytes. The size is
// asserted before the copy, because memcpy would otherwise read past the end of a shorter array.
TEST(EnvSettingsChecks, KvdPrefImageKeepsItsSize) {
    const CKVDPref pref;
    const QByteArray image = KvdPrefRegistryImage(pref);
    ASSERT_EQ(image.size(), 28);
    int32_t values[7];
    std::memcpy(values, image.constData(), 28);
    EXPECT_EQ(values[0], 0); // no run-time address is ever stored
    EXPECT_EQ((std::vector<int32_t>(values + 1, values + 7)), (std::vector<int32_t>{0, 1, 1, 0, 297, 420}));
}

// Follows one list through its changes. Clicking the checked row leaves it checked, and clicking
// another moves the check there. Deleting the checked owner moves the check to row 0.
TEST(EnvSettingsChecks, OwnerListKeepsOneChecked) {
    COwnerList list({"a", "b", "c"}, 1);
    list.ClickCheck(1);
    EXPECT_EQ(list.Checked(), 1);
    list.ClickCheck(2);
    EXPECT_EQ(list.Checked(), 2);
    list.Delete(0);
    EXPECT_EQ(list.Checked(), 1); // the same owner, one row up
    EXPECT_EQ(list.CanDelete(), 0);
    list.Delete(1);
    EXPECT_EQ(list.Checked(), 0);
    EXPECT_EQ(list.Names(), QStringList{"b"});
    // With one owner left, CanDelete returns the message number 166, and Delete itself leaves the
    // list as it is even when called regardless.
    EXPECT_EQ(list.CanDelete(), 166);
    list.Delete(0);
    EXPECT_EQ(list.Names(), QStringList{"b"});
    // 100 owners are the limit: CanAdd then answers with message 167.
    COwnerList full(QStringList(100, QStringLiteral("x")), 0);
    EXPECT_EQ(full.CanAdd(), 167);
}

// Changes the dialog's fields as a user would, repeats the same changes by hand on a copy of the
// settings, and compares. The values are checked first in the application object and then in a
// second one that has read them from the store.
TEST(CEnvSet, EveryFieldRoundTripsThroughTheSettingsStore) {
    App a;
    CVelmora4App& app = a.app;
    app.m_ownerNames = {"owner one", "owner two"};
    app.m_DefaultOwnerIndex = 0;
    app.m_JPEG_COMPRESS_JPEGQ = 55;

    // Taken before the dialog opens, so it holds the starting values that the flips and
    // assignments further down build on.
    EnvSettings expected = EnvSettingsFromApp(app);
    // The command opens a modal dialog and does not return until it closes. This function is
    // therefore queued first and runs inside the dialog's own event loop, where it fills in the
    // fields and ends with OK.
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<CEnvSet*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        EXPECT_EQ(dlg->Control<QSlider>(1000)->value(), 3); // a stored 55 shows the middle
        Click(dlg->Control<QCheckBox>(1122));
        Type(dlg->Control<QLineEdit>(1123), QStringLiteral("250"));
        Click(dlg->Control<QCheckBox>(1125));
        Click(dlg->Control<QCheckBox>(1020));
        dlg->Control<QComboBox>(1194)->setCurrentIndex(2);
        Click(dlg->Control<QRadioButton>(1185));
        dlg->Control<QComboBox>(1192)->setCurrentIndex(3);
        dlg->Control<QComboBox>(1199)->setCurrentIndex(0);
        dlg->Control<QComboBox>(1193)->setCurrentIndex(2);
        dlg->Control<QComboBox>(1196)->setCurrentIndex(0);
        if (dlg->Control<QCheckBox>(1026)->isEnabled())
            Click(dlg->Control<QCheckBox>(1026));
        // Position 5 is the lowest quality, which is why 10 is expected below.
        dlg->Control<QSlider>(1000)->setValue(5);
        Click(dlg->Control<QCheckBox>(1019));
        Click(dlg->Control<QCheckBox>(1021)); // whole page off: scale and position editable
        EXPECT_TRUE(dlg->Control<QComboBox>(1022)->isEnabled());
        dlg->Control<QComboBox>(1022)->setEditText(QStringLiteral("75"));
        dlg->Control<QComboBox>(1023)->setCurrentIndex(4);
        Click(dlg->Control<QCheckBox>(1025));
        Click(dlg->Control<QCheckBox>(1024));
        dlg->Control<QComboBox>(1036)->setCurrentIndex(2);
        Click(dlg->Control<QRadioButton>(1070));
        Type(dlg->Control<QLineEdit>(1063), QStringLiteral("200"));
        // Two blanks come back as one, and "txt" in the next field comes back as ".txt".
        Type(dlg->Control<QLineEdit>(1002), QStringLiteral("  "));
        Type(dlg->Control<QLineEdit>(1003), QStringLiteral("txt"));
        Click(dlg->Control<QRadioButton>(1061));
        Click(dlg->Control<QCheckBox>(1027));
        // The second owner becomes the default.
        QRect cell;
        ASSERT_TRUE(dlg->OwnerList()->GetCellRect(1, 0, &cell));
        // The click goes to the viewport because a Qt item view receives its mouse events there,
        // and cell rectangles are given in its coordinates. Row 0 must lose its check, as one
        // owner at most is the default.
        QTest::mouseClick(dlg->OwnerList()->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
        EXPECT_EQ(dlg->OwnerList()->GetCellCheck(0, 0), 0);
        Click(dlg->findChild<QPushButton*>(QStringLiteral("IDOK")));
    });
    RunEnvSettingsCommand(app, nullptr);

    // Check boxes were clicked, not set, so the expected value is the opposite of whatever was
    // there before. This keeps the test independent of the defaults.
    expected.enableRelease ^= 1;
    expected.releaseTime = 250;
    expected.enableLogfile ^= 1;
    expected.canEditImage ^= 1;
    expected.saveDocType = 2;
    expected.tiffByteOrderIntel = 0;
    expected.tiffCompression = 3;
    expected.tiffCompressionIndex = 0;
    expected.tiffCompressionGray = 2;
    expected.pdfCompressionGray = 0;
    expected.jpegQuality = 10;
    expected.displayMode ^= 1;
    expected.previewAll ^= 1;
    expected.previewScale = 75;
    expected.previewPosition = 4;
    expected.autosavePreview ^= 1;
    expected.strpatOnScan ^= 1;
    expected.strpatPreview = 2;
    expected.selectAllFnameInMultiPage = 1;
    expected.csvMaxFilenameLength = 200;
    expected.csvCatString = QStringLiteral(" ");
    expected.csvResultExt = QStringLiteral(".txt");
    expected.csvEnableCheckoutView = 0;
    expected.enableRawTransfer ^= 1;
    expected.defaultOwnerIndex = 1;
    EnvSettings got = EnvSettingsFromApp(app);
    if (got.kd6Compatible != expected.kd6Compatible)
        expected.kd6Compatible ^= 1; // the check box is offered with the newer KVD library only
    EXPECT_TRUE(got == expected);
    EXPECT_EQ(got.csvCatString, expected.csvCatString);
    EXPECT_EQ(got.releaseTime, 250);
    // The save type is also the output type of both standard parameter sets.
    ASSERT_NE(app.m_pDefaultPrefSets, nullptr);
    EXPECT_EQ(app.m_pDefaultPrefSets->m_outputType, 2);
    EXPECT_EQ(app.m_pDefaultPrefSetsCMS->m_outputType, 2);

    // A fresh application reads back what the command wrote; the preview colour and the owners
    // are written at shutdown.
    CSettingsStore store;
    // The size of the KVD record, seven integers of 4 bytes. The preview colour must still be
    // absent, as it is not written before shutdown.
    EXPECT_EQ(store.GetBinary(QStringLiteral("Settings"), QStringLiteral("KVD_PREF")).size(), 28);
    EXPECT_FALSE(store.Contains(QStringLiteral("Settings"), QStringLiteral("StrpatPreview")));
    // The second application object exists while the first is still in use, so the global pointer
    // is saved here and put back once the second one is gone.
    CVelmora4App* old = g_pApp;
    {
        CVelmora4App reread;
        reread.LoadSettings();
        EnvSettings back = EnvSettingsFromApp(reread);
        // These three fields are not in the store yet, so they are filled in from the expected
        // values. The comparison of the whole record then covers what the command did write.
        back.strpatPreview = expected.strpatPreview;
        back.ownerNames = expected.ownerNames;
        back.defaultOwnerIndex = expected.defaultOwnerIndex;
        EXPECT_TRUE(back == expected);
        EXPECT_EQ(back.csvCatString, QStringLiteral(" "));
        EXPECT_EQ(back.jpegQuality, 10);
    }
    g_pApp = old;
}

// For each refused entry, OK must show one warning and keep the dialog open, and Cancel must then
// leave the settings record, the application and the settings file as they were.
TEST(CEnvSet, RefusedOkThenCancelChangesNothing) {
    App a;
    CVelmora4App& app = a.app;
    const EnvSettings before = EnvSettingsFromApp(app);
    const QByteArray stored = StoreFile();
    struct Case {
        int edit;
        QString text;
        int message;
    };
    const Case cases[] = {{1063, "257", 2035},  {1063, "31", 2048}, {1002, "a|", 1001}, {1003, ".JPG", 3019},
                          {1003, "abcd", 3018}, {1003, ".", 3017},  {1003, "x.", 3018}};
    for (const Case& c : cases) {
        // The recorded boxes are cleared for each case, so the list checked below holds this
        // case's message alone. The answer is queued before OK is clicked, because the message box
        // appears during that click.
        testenv::ClearBoxes();
        testenv::ExpectBoxes({IDOK});
        // A fresh copy for each case, since the dialog works on the record it is given and a
        // successful OK would write into it.
        EnvSettings settings = before;
        CEnvSet dlg(app, settings);
        dlg.show();
        Click(dlg.Control<QCheckBox>(1125)); // a change taken over only by a successful OK
        QLineEdit* edit = dlg.Control<QLineEdit>(c.edit);
        const QString shown = edit->text();
        Type(edit, c.text);
        Click(dlg.findChild<QPushButton*>(QStringLiteral("IDOK")));
        EXPECT_EQ(testenv::BoxIds(), std::vector<int>{c.message}) << c.text.toStdString();
        // The mask keeps just the icon bits, so the buttons asked for do not affect the
        // comparison.
        EXPECT_EQ(testenv::Boxes().back().request.flags & MB_ICONMASK, unsigned(MB_ICONWARNING));
        EXPECT_TRUE(dlg.isVisible());
        // The field keeps what was typed, focused and selected.
        EXPECT_EQ(edit->text(), c.text) << "typed over " << shown.toStdString();
        EXPECT_EQ(edit->selectedText(), c.text);
        // The dialog's own focus widget is asked for, which does not depend on the window being
        // the active one on the desktop.
        EXPECT_EQ(dlg.focusWidget(), edit);
        Click(dlg.findChild<QPushButton*>(QStringLiteral("IDCANCEL")));
        EXPECT_EQ(dlg.result(), QDialog::Rejected);
        // This also covers the check box clicked at the start, which must not get through along
        // with the refused field.
        EXPECT_TRUE(settings == before) << c.text.toStdString();
    }
    EXPECT_TRUE(EnvSettingsFromApp(app) == before);
    // Compares the file byte for byte, so a value written back unchanged in another form would
    // also be noticed.
    EXPECT_EQ(StoreFile(), stored);
}

// Covers the join string field on its way in and out, and the message shown at OK when the edit
// default changes while an image document is open.
TEST(CEnvSet, JoinStringPlaceholdersAndEditMessage) {
    App a;
    CVelmora4App& app = a.app;
    app.m_CSV_CAT_STRING = QStringLiteral("  ");
    EnvSettings settings = EnvSettingsFromApp(app);
    CEnvSet dlg(app, settings);
    dlg.show();
    QLineEdit* join = dlg.Control<QLineEdit>(1002);
    EXPECT_EQ(join->text(), QStringLiteral("<space>"));
    // Typing is limited to two characters.
    Type(join, QStringLiteral("abc"));
    EXPECT_EQ(join->text(), QStringLiteral("ab"));
    // Emptying the field and leaving it shows the placeholder.
    join->setFocus();
    join->selectAll();
    QTest::keyClick(join, Qt::Key_Delete);
    // The focus does not really move in this test, so the signal that leaving the field would send
    // is sent by hand.
    emit join->editingFinished();
    EXPECT_EQ(join->text(), QStringLiteral("<NULL>"));
    // An open image document and a changed edit default: one message at OK.
    app.m_imageDocCount = 1;
    Click(dlg.Control<QCheckBox>(1020));
    testenv::ExpectBoxes({IDOK});
    Click(dlg.findChild<QPushButton*>(QStringLiteral("IDOK")));
    // The open document was pretended through the counter alone, so the counter goes back to 0
    // before the application object is destroyed.
    app.m_imageDocCount = 0;
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{216});
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    // The field still showed "<NULL>" at OK, and the record receives the empty string it stands
    // for, not the placeholder.
    EXPECT_EQ(settings.csvCatString, QString());
}

// Adds and deletes owners through the dialog's buttons. The list widget changes at once, but the
// settings record is compared after OK.
TEST(CEnvSet, OwnerButtons) {
    App a;
    CVelmora4App& app = a.app;
    app.m_ownerNames = {"first", "second"};
    app.m_DefaultOwnerIndex = 1;
    EnvSettings settings = EnvSettingsFromApp(app);
    CEnvSet dlg(app, settings);
    dlg.show();
    CXListCtrl* list = dlg.OwnerList();
    ASSERT_EQ(list->RowCount(), 2);
    EXPECT_EQ(list->GetCellCheck(1, 0), 1);
    EXPECT_FALSE(dlg.Control<QPushButton>(1101)->isEnabled());

    // A new owner: an empty name is refused, then a trimmed name is appended unchecked.
    testenv::ExpectBoxes({IDOK});
    // Queued before the button is clicked, because that click does not return until the new owner
    // dialog closes. The first accept, with an empty name, shows message 164 and leaves the dialog
    // open; the second closes it with the name "third".
    QTimer::singleShot(0, [] {
        auto* owner = qobject_cast<CNewOwnerDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(owner, nullptr);
        EXPECT_EQ(owner->NameEdit()->maxLength(), 32);
        owner->accept();
        EXPECT_TRUE(owner->isVisible());
        QTest::keyClicks(owner->NameEdit(), QStringLiteral("  third "));
        owner->accept();
    });
    Click(dlg.Control<QPushButton>(1100));
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{164});
    ASSERT_EQ(list->RowCount(), 3);
    // Mind the order of the arguments: GetCellText takes the column first, GetCellCheck on the
    // next line the row first. Both look at the new owner in row 2.
    EXPECT_EQ(list->GetCellText(0, 2), QStringLiteral("third"));
    EXPECT_EQ(list->GetCellCheck(2, 0), 0);

    // Deleting the checked owner checks row 0.
    list->setCurrentItem(list->topLevelItem(1));
    EXPECT_TRUE(dlg.Control<QPushButton>(1102)->isEnabled());
    testenv::ExpectBoxes({IDYES});
    Click(dlg.Control<QPushButton>(1102));
    ASSERT_EQ(list->RowCount(), 2);
    EXPECT_EQ(list->GetCellCheck(0, 0), 1);
    // "No" keeps the row; the last remaining owner cannot go.
    list->setCurrentItem(list->topLevelItem(1));
    // Answers for the three clicks that follow, with "first" and "third" in the list. No keeps
    // both, Yes deletes "third", and the attempt on "first" ends with message 166, which OK
    // closes.
    testenv::ExpectBoxes({IDNO, IDYES, IDOK});
    Click(dlg.Control<QPushButton>(1102));
    EXPECT_EQ(list->RowCount(), 2);
    Click(dlg.Control<QPushButton>(1102));
    list->setCurrentItem(list->topLevelItem(0));
    Click(dlg.Control<QPushButton>(1102));
    EXPECT_EQ(list->RowCount(), 1);
    EXPECT_EQ(testenv::BoxIds().back(), 166);
    Click(dlg.findChild<QPushButton*>(QStringLiteral("IDOK")));
    EXPECT_EQ(settings.ownerNames, QStringList{"first"});
    EXPECT_EQ(settings.defaultOwnerIndex, 0);
}

// The stamp and thin-line records are saved when their own dialogs close with OK, whatever happens
// to the environment dialog afterwards.
TEST(CEnvSet, StampAndThinLineDialogsStoreTheirRecordsAtOnce) {
    App a;
    CVelmora4App& app = a.app;
    // The dialog functions are shared between tests. They are reset before the test and again at
    // its end, so that the replacement below does not reach a later one.
    ResetSettingsDialogs();
    // Stands in for the stamp dialog, so no window opens. It changes the record it is given, and
    // returning true means that the user accepted the change.
    SettingsDialogs().textStampSettings = [](QWidget*, StringPatternRec& rec) {
        rec.sizePercent = 77; // the dialog's change
        return true;
    };
    EnvSettings settings = EnvSettingsFromApp(app);
    CEnvSet dlg(app, settings);
    dlg.show();
    Click(dlg.Control<QPushButton>(1176));
    EXPECT_EQ(app.m_StringPatternRecScan.sizePercent, 77);
    CSettingsStore store;
    EXPECT_EQ(store.GetBinary(QStringLiteral("Settings"), QStringLiteral("StringPatternRecScan")),
              StringPatternRecToBytes(app.m_StringPatternRecScan));
    // The other stamp record was not edited, so no entry may appear for it.
    EXPECT_FALSE(store.Contains(QStringLiteral("Settings"), QStringLiteral("StringPatternRecViewer")));

    // The thin-line settings (a button kept hidden) are written as their dialog closes with OK.
    QPushButton* thin = dlg.Control<QPushButton>(1177);
    EXPECT_FALSE(thin->isVisibleTo(&dlg));
    QTimer::singleShot(0, [] {
        auto* q = qobject_cast<CEnvImgQDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(q, nullptr);
        q->findChild<QCheckBox*>(QStringLiteral("ctl1056"))->setChecked(true);
        q->findChild<QComboBox*>(QStringLiteral("ctl1063"))->setCurrentIndex(2);
        q->accept();
    });
    // click() also works on a button that is not shown, whereas a simulated mouse click needs a
    // visible one. The queued function above then runs in the dialog this opens.
    thin->click();
    EXPECT_EQ(app.m_imgQualityFilterType[2], 1);
    EXPECT_EQ(app.m_imgDotRemovalGC, 2);
    // The keys count from one: element 2 of the array is stored under the name ending in 3. The
    // default of 0 makes a missing entry fail the test.
    EXPECT_EQ(store.GetInt(QStringLiteral("Settings"), QStringLiteral("imgQualityFilterType3"), 0), 1);
    EXPECT_EQ(store.GetInt(QStringLiteral("Settings"), QStringLiteral("imgDotRemovalGC"), 0), 2);
    // Cancel of the environment dialog does not take these back.
    dlg.reject();
    EXPECT_EQ(app.m_imgDotRemovalGC, 2);
    ResetSettingsDialogs();
}
