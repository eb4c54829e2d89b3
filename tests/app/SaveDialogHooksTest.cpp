#include "app/SaveDialogHooks.h"
#include "platform/StringTable.h"
#include "support/TestEnvironment.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

void Touch(const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("old");
}

const QStringList kFourFilters = {QStringLiteral("TIFF (*.tif)"), QStringLiteral("PDF (*.pdf)"),
                                  QStringLiteral("JPEG (*.jpg)"), QStringLiteral("KVD (*.kvd)")};

} // namespace

TEST(SaveDialogChecks, NamesRefusedAcceptedOrCorrected) {
    const QString folder = testenv::NewFolder();
    Touch(folder + QStringLiteral("/exists.pdf"));
    struct Case {
        QString typed;
        int filter;
        QStringList list;
        QString defaultExtension;
        std::vector<int> answers; // answers to the boxes shown
        bool accept;
        std::vector<int> boxes;
        QString name; // name box afterwards
    };
    const Case cases[] = {
        // A name without an extension gets the chosen type's and is saved with the same Save,
        // after the overwrite question for the name it now has.
        {"report", 2, {}, "pdf", {}, true, {}, "report.pdf"},
        {"report.", 2, {}, "pdf", {}, true, {}, "report.pdf"},
        {"exists", 2, {}, "pdf", {IDNO}, false, {0}, "exists.pdf"},
        {"exists", 2, {}, "pdf", {IDYES}, true, {0}, "exists.pdf"},
        {"report.pdf", 2, {}, "pdf", {}, true, {}, "report.pdf"},
        {"Scan.TIF", 1, {}, "tif", {}, false, {}, "Scan.tif"},
        {"a.b.c", 1, {}, "tif", {}, false, {}, "a.b.tif"},
        {"exists.pdf", 2, {}, "pdf", {IDNO}, false, {0}, "exists.pdf"},
        {"exists.pdf", 2, {}, "pdf", {IDYES}, true, {0}, "exists.pdf"},
        {"a:b.pdf", 2, {}, "pdf", {IDOK}, false, {1001}, "a:b.pdf"},
        {"", 2, {}, "pdf", {IDOK}, false, {1001}, ""},
        {"LpT7.pdf", 2, {}, "pdf", {IDOK}, false, {1002}, "LpT7.pdf"},
        {"clock$", 2, {}, "pdf", {IDOK}, false, {1002}, "clock$"},
        {"com0.pdf", 2, {}, "pdf", {}, true, {}, "com0.pdf"},
        {"com10.pdf", 2, {}, "pdf", {}, true, {}, "com10.pdf"},
        // With an extension list every listed extension is accepted; a wrong one takes the entry
        // of the chosen filter.
        {"page.kvd", 1, {"tif", "pdf", "jpg", "kvd"}, "tif", {}, true, {}, "page.kvd"},
        {"page.png", 3, {"tif", "pdf", "jpg", "kvd"}, "tif", {}, false, {}, "page.jpg"},
    };
    for (const Case& c : cases) {
        testenv::ClearBoxes();
        testenv::ExpectBoxes(c.answers);
        CSaveDialogChecks checks(SaveHookKind::FourType, c.defaultExtension, c.list);
        const auto ok = checks.OnFileOk(c.typed, folder + u'/' + c.typed, c.filter);
        EXPECT_EQ(ok.accept, c.accept) << c.typed.toStdString();
        EXPECT_EQ(testenv::BoxIds(), c.boxes) << c.typed.toStdString();
        EXPECT_EQ(ok.name, c.name) << c.typed.toStdString();
        EXPECT_EQ(ok.path, folder + u'/' + c.name);
    }
    // The overwrite question names the full path and defaults to No.
    testenv::ClearBoxes();
    testenv::ExpectBoxes({IDNO});
    CSaveDialogChecks checks(SaveHookKind::FourType, QStringLiteral("pdf"));
    checks.OnFileOk(QStringLiteral("exists.pdf"), folder + QStringLiteral("/exists.pdf"), 2);
    const MessageBoxRequest& q = testenv::Boxes().back().request;
    EXPECT_EQ(q.text, folder + QStringLiteral("/exists.pdf") + LoadResString(1003));
    EXPECT_EQ(q.flags, unsigned(MB_YESNO | MB_DEFBUTTON2));
}

TEST(SaveDialogChecks, TypeChangeFollowsEachHooksTable) {
    CSaveDialogChecks three(SaveHookKind::ThreeType, QStringLiteral("tif"));
    auto c = three.OnTypeChange(3, QStringLiteral("plan.tif"));
    EXPECT_EQ(c.name, QStringLiteral("plan.kvd"));
    EXPECT_EQ(c.note, 1006);
    EXPECT_EQ(three.DefaultExtension(), QStringLiteral("kvd"));
    c = three.OnTypeChange(4, QStringLiteral("plan.kvd")); // no fourth type: note cleared only
    EXPECT_FALSE(c.known);
    EXPECT_EQ(c.note, 0);
    EXPECT_EQ(c.name, QStringLiteral("plan.kvd"));

    CSaveDialogChecks four(SaveHookKind::FourType, QStringLiteral("tif"));
    c = four.OnTypeChange(3, QString());
    EXPECT_EQ(c.name, QString()); // an empty name stays empty
    EXPECT_EQ(c.note, 1007);
    EXPECT_EQ(four.DefaultExtension(), QStringLiteral("jpg"));
    // The Save after a type change uses the new type's extension.
    EXPECT_EQ(four.OnFileOk(QStringLiteral("x"), QStringLiteral("/f/x"), 3).name, QStringLiteral("x.jpg"));
}

TEST(SaveFileDialog, ChecksRunInsideTheDialog) {
    const QString folder = testenv::NewFolder();
    Touch(folder + QStringLiteral("/plan.pdf"));
    CSaveFileDialog dialog(nullptr, SaveHookKind::FourType, kFourFilters, QStringLiteral("tif"), folder);
    dialog.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.NoteLabel()->text(), LoadResString(1004));
    QLineEdit* edit = dialog.NameEdit();
    ASSERT_NE(edit, nullptr);

    // Choosing PDF turns the typed name into a PDF name and shows the PDF note.
    edit->setText(QStringLiteral("plan.tif"));
    auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    ASSERT_NE(types, nullptr);
    QTest::keyClick(types, Qt::Key_Down);
    EXPECT_EQ(dialog.CurrentFilterIndex(), 2);
    EXPECT_EQ(edit->text(), QStringLiteral("plan.pdf"));
    EXPECT_EQ(dialog.NoteLabel()->text(), LoadResString(1005));

    auto* buttons = dialog.findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    QPushButton* save = buttons->button(QDialogButtonBox::Save);
    ASSERT_NE(save, nullptr);

    // The file exists: No keeps the dialog open and nothing is chosen.
    testenv::ExpectBoxes({IDNO});
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.SelectedPath().isEmpty());

    // A wrong extension is corrected and the dialog stays; the second Save accepts.
    edit->setText(QStringLiteral("new plan.png"));
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(edit->text(), QStringLiteral("new plan.pdf"));
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.SelectedPath(), folder + QStringLiteral("/new plan.pdf"));
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{0});
}

// One Save is enough for a name typed without an extension, whichever type is chosen: the
// dialog closes with the chosen type's extension added; an existing file of that name is asked
// about first, under its full name.
TEST(SaveDialogOneClick, ANameWithoutExtensionIsSavedWithTheChosenTypesExtension) {
    struct Case {
        int filter;
        const char* extension;
    };
    for (const Case& c : {Case{1, "tif"}, Case{2, "pdf"}, Case{3, "jpg"}, Case{4, "kvd"}}) {
        SCOPED_TRACE(c.extension);
        const QString folder = testenv::NewFolder();
        const QString taken = folder + QStringLiteral("/taken.") + QLatin1String(c.extension);
        Touch(taken);
        // As the program opens it: TIFF first, the extension of each type listed.
        CSaveFileDialog dialog(nullptr, SaveHookKind::FourType, kFourFilters, QStringLiteral("tif"), folder,
                               true, {"tif", "pdf", "jpg", "kvd"});
        dialog.open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        ASSERT_NE(types, nullptr);
        for (int i = 1; i < c.filter; ++i)
            QTest::keyClick(types, Qt::Key_Down);
        ASSERT_EQ(dialog.CurrentFilterIndex(), c.filter);
        QLineEdit* edit = dialog.NameEdit();
        ASSERT_NE(edit, nullptr);
        QPushButton* save = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save);
        ASSERT_NE(save, nullptr);

        // The existing file: No keeps the dialog open with the full name shown.
        testenv::ClearBoxes();
        testenv::ExpectBoxes({IDNO});
        edit->setText(QStringLiteral("taken"));
        QTest::mouseClick(save, Qt::LeftButton);
        EXPECT_TRUE(dialog.isVisible());
        ASSERT_EQ(testenv::Boxes().size(), 1u);
        EXPECT_EQ(testenv::Boxes().front().request.text, taken + LoadResString(1003));
        EXPECT_EQ(edit->text(), QStringLiteral("taken.") + QLatin1String(c.extension));

        // A new name: one Save closes the dialog.
        testenv::ClearBoxes();
        edit->setText(QStringLiteral("new plan"));
        QTest::mouseClick(save, Qt::LeftButton);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.SelectedPath(), folder + QStringLiteral("/new plan.") + QLatin1String(c.extension));
        EXPECT_TRUE(testenv::Boxes().empty());
    }
}
