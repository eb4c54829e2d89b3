// The two dialogs the result log's LPR print and conversion to multipage run in the program: the
// LPR print dialog over the application's destinations, and the save dialog whose file types
// follow the KVD features.
#include "app/AppScanViewsHost.h"
#include "app/SaveDialogHooks.h"
#include "app/Velmora4App.h"
#include "output/CSelPageFTP.h"
#include "platform/StringTable.h"
#include "platform/TextCodec.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <gtest/gtest.h>

TEST(LogOutput, TheLprDialogHandsOverTheChosenServerAndCopies) {
    CVelmora4App app;
    app.m_ENABLEFTPPRINT = 1;
    app.m_lprServers.assign(100, divFTPserverList{});
    CopyToFixed(app.m_lprServers[0].serverName, "printhost");
    CopyToFixed(app.m_lprServers[0].queueName, "lp");
    CAppScanViewsHost host(app);

    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<CSelPageFTP*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_FALSE(dialog->allPagesBox()->isEnabled());
        dialog->copiesEdit()->setValue(3);
        dialog->printButton()->click();
    });
    const LprPrintChoice chosen = host.RunLogLprPrintDialog(nullptr);
    EXPECT_EQ(chosen.result, 1);
    EXPECT_EQ(chosen.copies, 3);
    EXPECT_STREQ(chosen.lprServer.serverName, "printhost");
    EXPECT_EQ(chosen.hotFolder.serverPath[0], '\0');

    QTimer::singleShot(0, [] { QApplication::activeModalWidget()->close(); });
    EXPECT_EQ(host.RunLogLprPrintDialog(nullptr).result, 2);
}

TEST(LogMerge, TheSaveDialogOffersKvdOnlyWithTheKvdFeatures) {
    CVelmora4App app;
    CAppScanViewsHost host(app);
    const QString folder = testenv::NewFolder(QStringLiteral("save"));
    for (const int kvd : {0, 1}) {
        SCOPED_TRACE(kvd);
        app.m_kvdAvailable = kvd;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<CSaveFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->windowTitle(), LoadResString(4508));
            EXPECT_EQ(dialog->nameFilters().size(), kvd ? 3 : 2);
            EXPECT_EQ(dialog->CurrentFilterIndex(), 1);
            if (!kvd) {
                dialog->reject();
                return;
            }
            dialog->setDirectory(folder);
            dialog->NameEdit()->setText(QStringLiteral("joined"));
            dialog->accept(); // the name takes the TIFF extension and is offered again
            dialog->accept();
        });
        const QString chosen = host.RunMultipageSaveDialog(nullptr);
        EXPECT_EQ(chosen, kvd ? folder + QStringLiteral("/joined.tif") : QString());
    }
}
