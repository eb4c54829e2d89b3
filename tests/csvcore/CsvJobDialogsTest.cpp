// The small dialogs of the CSV job: column title, overwrite question, existing job, other name.
#include "csvcore/CColTitleDlg.h"
#include "csvcore/CConfirmOWDlg.h"
#include "csvcore/CGetfilenameDlg.h"
#include "csvcore/COverwriteDlg.h"
#include "support/TestEnvironment.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

TEST(CsvJobDialogs, ColumnTitleTakesUpTo32Characters) {
    CColTitleDlg dialog(QStringLiteral("列1"));
    EXPECT_EQ(dialog.Edit()->text(), QStringLiteral("列1"));
    dialog.Edit()->clear();
    // The text is typed key by key so that the edit's length limit applies: the 33rd k is dropped.
    QTest::keyClicks(dialog.Edit(), QString(33, u'k'));
    EXPECT_EQ(dialog.Edit()->text(), QString(32, u'k'));
    // The title reaches m_title through accept, so it is read only after this call.
    dialog.accept();
    EXPECT_EQ(dialog.m_title, QString(32, u'k'));
    CColTitleDlg empty(QStringLiteral("x"));
    empty.Edit()->clear();
    empty.accept();
    // An empty title is a permitted answer and not treated as a cancel.
    EXPECT_EQ(empty.result(), QDialog::Accepted);
    EXPECT_TRUE(empty.m_title.isEmpty());
}

TEST(CsvJobDialogs, OverwriteQuestionKeepsTheApplyToAllChoiceOnBothAnswers) {
    for (const char* button : {"yes", "no"}) {
        CConfirmOWDlg dialog(QStringLiteral("a.tif は既に存在します。"));
        dialog.ApplyToAll()->setChecked(true);
        dialog.findChild<QPushButton*>(QLatin1String(button))->click();
        // The choice has to be stored on both ways out of the dialog. A caller can therefore apply
        // "no" to all files just as well as "yes".
        EXPECT_EQ(dialog.m_applyToAll, 1) << button;
        EXPECT_EQ(dialog.result(), QLatin1String(button) == QLatin1String("yes") ? 1 : 0) << button;
    }
    COverwriteDlg existing(QStringLiteral("?"));
    existing.findChild<QPushButton*>(QStringLiteral("overwrite"))->click();
    EXPECT_EQ(existing.result(), COverwriteDlg::Overwrite);
    // Rejecting the same dialog again replaces its earlier result, so Cancel has to differ from
    // Overwrite.
    existing.reject();
    EXPECT_EQ(existing.result(), COverwriteDlg::Cancel);
}

TEST(CsvJobDialogs, OtherNameIsCheckedAndLosesItsExtension) {
    struct Case {
        const char* typed;
        int messageId; // 0: accepted
        const char* name;
    };
    // A messageId of 0 means the name is accepted. "job2.csv" comes out as "job2", while a space
    // and Japanese characters stay as typed.
    const Case cases[] = {{"job2.csv", 0, "job2"}, {"請求 12月", 0, "請求 12月"},
                          {"", 2004, ""},          {"a:b", 1001, ""},
                          {"con", 1002, ""},       {"..", 3012, ""}};
    for (const Case& c : cases) {
        CGetfilenameDlg dialog;
        dialog.Edit()->setText(QString::fromUtf8(c.typed));
        // The expected answer has to be registered before accept, which is the call that shows the
        // message.
        if (c.messageId)
            testenv::ExpectBoxes({IDOK});
        dialog.accept();
        if (c.messageId) {
            EXPECT_EQ(testenv::BoxIds(), std::vector<int>{c.messageId}) << c.typed;
            // After the message the dialog must not count as accepted, so a refused name does not
            // reach the caller.
            EXPECT_NE(dialog.result(), QDialog::Accepted) << c.typed;
        } else {
            EXPECT_EQ(dialog.result(), QDialog::Accepted) << c.typed;
            EXPECT_EQ(dialog.m_fileName, QString::fromUtf8(c.name)) << c.typed;
        }
        // BoxIds is compared with a list of one, so the entries of this case must not remain for
        // the next.
        testenv::ClearBoxes();
    }
}
