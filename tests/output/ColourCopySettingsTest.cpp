// The colour copy settings (hot folders) after a refused folder whose mending no watch can see: the
// hot folder did not exist when it was refused, so only leaving the path edit checks it again. The
// focus moving inside the dialog runs the check, with or without a change to the path; the focus
// going to another window or to キャンセル does not.
#include "output/CCMSDlg.h"
#include "platform/MessageBox.h"
#include "platform/TextCodec.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

namespace {

hotFolderServerList FolderRow(const QString& path) {
    hotFolderServerList r;
    r.Init();
    CopyToFixed(r.serverPath, path);
    return r;
}

void MakeMediaList(const QString& hot) {
    ASSERT_TRUE(QDir().mkpath(hot + QStringLiteral("/CALDERA")));
    QFile f(hot + QStringLiteral("/CALDERA/medias.xml"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<?xml version=\"1.0\"?><medias><media><name>Plain</name><mediatype>Bond</mediatype>"
            "<mode><colormode>RGB</colormode><renderintent>Perceptual</renderintent></mode>"
            "</media></medias>\n");
}

QPushButton* CancelButton(const CCMSDlg& dialog) {
    for (QPushButton* b : dialog.findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("キャンセル"))
            return b;
    return nullptr;
}

class ColourCopySettings : public ::testing::Test {
protected:
    void SetUp() override { testenv::ClearBoxes(); }
};

} // namespace

TEST_F(ColourCopySettings, LeavingThePathEditChecksTheFolderAgainAndOkFollows) {
    enum class Leave { Tab, TabAfterTyping, ToCancel, ToCancelAndOn, ToOtherWindow };
    struct Case {
        const char* name;
        bool mended; // the folder and its media list are made before the focus leaves
        Leave leave;
        bool checked; // the check ran again (and, mended, brought OK back)
    };
    const Case cases[] = {
        {"tab, unchanged path", true, Leave::Tab, true},
        {"tab after retyping the path", true, Leave::TabAfterTyping, true},
        {"tab, folder still missing", false, Leave::Tab, true},
        {"to キャンセル", true, Leave::ToCancel, false},
        {"to キャンセル and on to the list", true, Leave::ToCancelAndOn, true},
        {"to another window", true, Leave::ToOtherWindow, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testenv::ClearBoxes();
        // A hot folder that does not exist yet: refused at opening (198), nothing to watch.
        const QString hot = testenv::NewFolder(QStringLiteral("share")) + QStringLiteral("/hot");
        testenv::ExpectBoxes({IDOK, IDOK});
        CCMSDlg dialog({FolderRow(hot)}, std::array<QString, 7>{}, nullptr, CCMSDlg::RipCheck{},
                       [](const QString&) { return true; });
        ASSERT_EQ(testenv::BoxIds(), std::vector<int>{198});
        dialog.show();
        dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        QLineEdit* path = dialog.pathEdit();
        path->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return path->hasFocus(); }, testenv::kWaitDeadlineMs));
        ASSERT_FALSE(dialog.okButton()->isEnabled());

        if (c.mended)
            MakeMediaList(hot);
        QWidget other;
        switch (c.leave) {
        case Leave::TabAfterTyping:
            path->selectAll();
            QTest::keyClicks(path, hot);
            [[fallthrough]];
        case Leave::Tab:
            QTest::keyClick(path, Qt::Key_Tab);
            break;
        case Leave::ToCancel:
        case Leave::ToCancelAndOn:
            ASSERT_NE(CancelButton(dialog), nullptr);
            CancelButton(dialog)->setFocus(Qt::MouseFocusReason);
            break;
        case Leave::ToOtherWindow:
            other.show();
            other.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
            break;
        }
        if (c.leave == Leave::ToCancel || c.leave == Leave::ToCancelAndOn) {
            ASSERT_EQ(QApplication::focusWidget(), CancelButton(dialog));
            EXPECT_FALSE(dialog.okButton()->isEnabled());
            EXPECT_EQ(testenv::BoxIds(), std::vector<int>{198});
            if (c.leave == Leave::ToCancelAndOn)
                dialog.list()->setFocus(Qt::TabFocusReason);
        }

        const bool okBack = c.mended && c.checked;
        EXPECT_EQ(dialog.okButton()->isEnabled(), okBack);
        // A check of a folder still refused says so again; no check shows nothing.
        const std::vector<int> boxes =
            c.checked && !c.mended ? std::vector<int>{198, 198} : std::vector<int>{198};
        EXPECT_EQ(testenv::BoxIds(), boxes);
        if (okBack) {
            EXPECT_EQ(FromFixed(dialog.Rows()[0].serverPath), hot);
        }
        dialog.reject();
    }
}
