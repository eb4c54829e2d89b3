// The hot-folder settings dialog after a refused folder: OK comes back once the media list is
// made outside the dialog, seen by the watch on the folder or when the dialog is activated again;
// an unchanged folder is not checked again. Its list and the LPR dialogs show their texts whole.
#include "output/CCMSDlg.h"
#include "output/CFtpDlg.h"
#include "output/CSelPageFTP.h"
#include "platform/MessageBox.h"
#include "platform/TextCodec.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

namespace {

hotFolderServerList Row(const QString& path, const QString& alias = QString()) {
    hotFolderServerList r;
    r.Init();
    CopyToFixed(r.serverPath, path);
    CopyToFixed(r.aliasname, alias);
    return r;
}

void WriteMediaList(const QString& hot) {
    QDir().mkpath(hot + QStringLiteral("/CALDERA"));
    QFile f(hot + QStringLiteral("/CALDERA/medias.xml"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<?xml version=\"1.0\"?><medias><media><name>Plain</name><mediatype>Bond</mediatype>"
            "<mode><colormode>RGB</colormode><renderintent>Perceptual</renderintent></mode>"
            "</media></medias>\n");
}

// The dialog on one hot folder without its media list; the refusal has been answered.
struct RefusedFolder {
    QString hot = testenv::NewFolder(QStringLiteral("hot"));
    std::unique_ptr<CCMSDlg> dialog;
    RefusedFolder() {
        testenv::ExpectBoxes({IDOK});
        dialog = std::make_unique<CCMSDlg>(std::vector<hotFolderServerList>{Row(hot, QStringLiteral("copy"))},
                                           std::array<QString, 7>{}, nullptr, CCMSDlg::RipCheck{},
                                           [](const QString&) { return true; });
    }
};

class HotFolderDialog : public ::testing::Test {
protected:
    void SetUp() override { testenv::ClearBoxes(); }
};

} // namespace

TEST_F(HotFolderDialog, RefusalNamesTheMissingMediaListAndWhere) {
    RefusedFolder f;
    EXPECT_FALSE(f.dialog->okButton()->isEnabled());
    ASSERT_EQ(testenv::BoxIds(), std::vector<int>{198});
    const QString text = testenv::Boxes().back().request.text;
    EXPECT_TRUE(text.contains(QDir::toNativeSeparators(f.hot + QStringLiteral("/CALDERA/medias.xml"))))
        << text.toStdString();
}

TEST_F(HotFolderDialog, OkReturnsWhenTheMediaListIsMadeWhileTheDialogIsOpen) {
    RefusedFolder f;
    f.dialog->show();
    ASSERT_FALSE(f.dialog->okButton()->isEnabled());
    WriteMediaList(f.hot);
    // The watch on the folder sees the new list: no message, OK back.
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.dialog->okButton()->isEnabled(); }, testenv::kWaitDeadlineMs));
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{198});
}

TEST_F(HotFolderDialog, OkReturnsWhenTheDialogIsActivatedAfterTheFolderWasMended) {
    RefusedFolder f;
    f.dialog->show();
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    ASSERT_FALSE(f.dialog->okButton()->isEnabled());

    // Activated again with the folder unchanged: no new check, no second message.
    f.dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.dialog.get()));
    EXPECT_FALSE(f.dialog->okButton()->isEnabled());
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{198});

    // Mended, and the dialog told of its activation before any watch notice is delivered: the
    // activation alone brings OK back.
    WriteMediaList(f.hot);
    QEvent activation(QEvent::ActivationChange);
    QApplication::sendEvent(f.dialog.get(), &activation);
    EXPECT_TRUE(f.dialog->okButton()->isEnabled());
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{198});
}

TEST_F(HotFolderDialog, ListColumnsShowATypicalRowWholeAndTheLastColumnStretches) {
    const QString hot = testenv::NewFolder(QStringLiteral("hot"));
    WriteMediaList(hot);
    const QString path = hot + QStringLiteral("/printers/large-format-glossy");
    QDir().mkpath(path);
    WriteMediaList(path);
    CCMSDlg dialog({Row(path, QStringLiteral("大判光沢プリンタ"))}, {}, nullptr, CCMSDlg::RipCheck{},
                   [](const QString&) { return true; });
    dialog.resize(900, 600);
    dialog.show();
    QTest::qWait(20);
    QTableWidget* list = dialog.list();
    const QFontMetrics metrics(list->font());
    for (int c = 0; c < list->columnCount() - 1; ++c) {
        const QString cell = list->item(0, c)->text();
        EXPECT_GT(list->columnWidth(c), metrics.horizontalAdvance(cell)) << c << " " << cell.toStdString();
        EXPECT_GT(list->columnWidth(c), metrics.horizontalAdvance(list->horizontalHeaderItem(c)->text()))
            << c;
    }
    EXPECT_TRUE(list->horizontalHeader()->stretchLastSection());

    // The LPR settings list the same way.
    divFTPserverList lpr{};
    CopyToFixed(lpr.serverName, QStringLiteral("printserver-3f.example.internal"));
    CopyToFixed(lpr.queueName, QStringLiteral("large_format_queue"));
    CopyToFixed(lpr.aliasName, QStringLiteral("3階大判"));
    CFtpDlg lprDialog(1, {lpr});
    lprDialog.resize(700, 500);
    lprDialog.show();
    QTest::qWait(20);
    QTableWidget* lprList = lprDialog.findChild<QTableWidget*>();
    ASSERT_NE(lprList, nullptr);
    for (int c = 0; c < lprList->columnCount() - 1; ++c)
        EXPECT_GT(lprList->columnWidth(c),
                  QFontMetrics(lprList->font()).horizontalAdvance(lprList->item(0, c)->text()))
            << c;
    EXPECT_TRUE(lprList->horizontalHeader()->stretchLastSection());
}

TEST_F(HotFolderDialog, LprPrintDialogLeavesRoomForItsTitle) {
    CSelPageFTP dialog({}, {}, true, false);
    const QString title = dialog.windowTitle();
    ASSERT_FALSE(title.isEmpty());
    dialog.show();
    QTest::qWait(20);
    EXPECT_GT(dialog.width(), QFontMetrics(dialog.font()).horizontalAdvance(title) + 100);
}
