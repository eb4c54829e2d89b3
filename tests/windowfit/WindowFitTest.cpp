// Every form and dialog on the smallest screen the program is laid out for (1366 x 768, set as the
// offscreen platform's only screen by this binary's test environment): the window lies within the
// screen's available area, and the controls a scan is run with lie whole inside the visible part
// of their window, with no scrolling.
#include "AppCoreTestSupport.h"
#include "OutputDialogsFixture.h"
#include "app/AppCommands.h"
#include "app/ChildFrame.h"
#include "csvjob/CheckinFormView.h"
#include "csvjob/CheckoutFormView.h"
#include "imagedoc/CFileRenameDlg.h"
#include "platform/View.h"
#include "scanparam/ScanPrefDoc.h"
#include "scanviews/CPreviewDlg.h"
#include "support/TestEnvironment.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>

namespace {

constexpr QSize kScreen(1366, 768);
// The offscreen platform draws thin frames without a title bar; a window manager's title bar
// takes this much more height on a real screen.
constexpr int kTitleBar = 24;

// A started program whose main window is shown maximised.
class WindowFit : public ShownAppTest {
protected:
    void SetUp() override {
        ShownAppTest::SetUp();
        frame->showMaximized();
        Settle();
    }

    // A new settings document (a simple colour copy one when asked), its child window active.
    CScanPrefDoc* NewDocument(bool colourCopy) {
        auto* doc = qobject_cast<CScanPrefDoc*>(AppFileNew(app, colourCopy));
        Settle();
        return doc;
    }

    // One settings document in CSV job mode for the three CSV views, made on first use.
    CScanPrefDoc* CsvDocument() {
        if (!m_csvDoc) {
            m_csvDoc = NewDocument(false);
            if (m_csvDoc && !appcoretest::GiveScannedCsvJob(*m_csvDoc, 3))
                m_csvDoc = nullptr;
        }
        return m_csvDoc;
    }
    CScanPrefDoc* m_csvDoc = nullptr;

    // The window of `window` lies within the available area, and each control is shown, whole,
    // inside the visible part of its window and of the screen.
    static void ExpectFits(QWidget* window, const QList<QWidget*>& controls) {
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(window->isWindow());
        QScreen* screen = window->screen();
        ASSERT_NE(screen, nullptr);
        ASSERT_EQ(screen->geometry().size(), kScreen) << "the test environment sets a 1366 x 768 screen";
        const QRect area = screen->availableGeometry();
        EXPECT_TRUE(area.contains(window->frameGeometry()))
            << window->objectName().toStdString() << " frame " << window->frameGeometry().width() << "x"
            << window->frameGeometry().height() << " at " << window->frameGeometry().x() << ","
            << window->frameGeometry().y();
        // A dialog leaves room for the title bar a window manager gives it.
        if (!window->isMaximized()) {
            EXPECT_LE(window->frameGeometry().height() + kTitleBar, area.height())
                << window->objectName().toStdString() << " has no room for its title bar";
        }
        for (QWidget* c : controls) {
            ASSERT_NE(c, nullptr);
            const std::string name = c->objectName().toStdString();
            EXPECT_TRUE(c->isVisible()) << name;
            // Parents clip what leaves them: a control moved past its form's edge, or scrolled
            // out of a scroll area's viewport, keeps only the part that can still be seen.
            EXPECT_EQ(c->visibleRegion().boundingRect(), c->rect()) << name << " is cut or hidden";
            const QRect global(c->mapToGlobal(QPoint(0, 0)), c->size());
            EXPECT_TRUE(area.contains(global)) << name << " lies off the screen";
        }
    }
};

// One window of the table: how it is opened, and the controls that must be in sight.
struct FitCase {
    const char* name;
    std::function<QWidget*(QList<QWidget*>&)> open;
};

QWidget* Named(QWidget* in, const char* name) {
    return in ? in->findChild<QWidget*>(QString::fromLatin1(name)) : nullptr;
}

QWidget* ShownView(CScanPrefDoc* doc) {
    auto* own = doc ? qobject_cast<CChildFrame*>(doc->GetOwnFrame()) : nullptr;
    return own ? own->GetActiveView() : nullptr;
}

TEST_F(WindowFit, EveryFormFitsTheScreenWithItsRunControlsInSight) {
    const FitCase cases[] = {
        {"scan-settings form",
         [this](QList<QWidget*>& must) -> QWidget* {
             QWidget* view = ShownView(NewDocument(false));
             must << Named(view, "IDC_1042") << Named(view, "IDC_1045");
             return view ? view->window() : nullptr;
         }},
        {"colour-copy form",
         [this](QList<QWidget*>& must) -> QWidget* {
             CScanPrefDoc* doc = NewDocument(true);
             QWidget* view = nullptr;
             const bool shown = QTest::qWaitFor(
                 [&] {
                     view = ShownView(doc);
                     return view && view->objectName() == QLatin1String("CScanCMSView");
                 },
                 testenv::kWaitDeadlineMs);
             if (!shown)
                 return nullptr;
             must << Named(view, "IDC_1042") << Named(view, "IDC_1045") << Named(view, "IDC_1078");
             return view ? view->window() : nullptr;
         }},
        {"preview dialog",
         [this](QList<QWidget*>& must) -> QWidget* {
             CScanPrefDoc* doc = NewDocument(false);
             auto* preview = doc ? qobject_cast<CPreviewDlg*>(doc->m_pPreviewDlg.data()) : nullptr;
             if (!preview)
                 return nullptr;
             preview->ShowPreview();
             Settle();
             for (int id : {1193, 2, 4, 300})
                 must << preview->Control(id);
             return preview;
         }},
        {"file-name tool",
         [this](QList<QWidget*>& must) -> QWidget* {
             static FileRenameSettings settings;
             settings.folderPath = testenv::NewFolder(QStringLiteral("names"));
             auto* tool = new CFileRenameDlg(settings, frame);
             tool->setAttribute(Qt::WA_DeleteOnClose);
             tool->show();
             Settle();
             must << tool->Button(CFileRenameDlg::kClose);
             return tool;
         }},
        {"CSV job list view",
         [this](QList<QWidget*>& must) -> QWidget* {
             QWidget* view = CsvDocument() ? CsvDocument()->ShowScanjobView() : nullptr;
             Settle();
             must << Named(view, "IDC_1025") << Named(view, "IDC_1004");
             return view ? view->window() : nullptr;
         }},
        {"check-in view",
         [this](QList<QWidget*>& must) -> QWidget* {
             auto* view =
                 qobject_cast<CCheckinFormView*>(CsvDocument() ? CsvDocument()->ShowCheckinView() : nullptr);
             Settle();
             if (!view)
                 return nullptr;
             for (int id : {1, 1045, 1001, 1011})
                 must << view->Control(id);
             return view->window();
         }},
        {"check-out view",
         [this](QList<QWidget*>& must) -> QWidget* {
             auto* view = qobject_cast<CCheckoutFormView*>(CsvDocument() ? CsvDocument()->ShowCheckoutView()
                                                                         : nullptr);
             Settle();
             if (!view)
                 return nullptr;
             for (int id : {5, 1002, 1004})
                 must << view->Control(id);
             return view->window();
         }},
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.name);
        QList<QWidget*> must;
        QWidget* window = c.open(must);
        ExpectFits(window, must);
        // A picture of each window for a person to look at, when asked for.
        if (window && qEnvironmentVariableIsSet("VELMORA_SHOT_DIR"))
            window->grab().save(qEnvironmentVariable("VELMORA_SHOT_DIR") + QStringLiteral("/fit-") +
                                QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-')) +
                                QStringLiteral(".png"));
        if (window && window != frame)
            window->hide();
    }
}

} // namespace

namespace {

TEST_F(WindowFit, ANewSettingsDocumentsWindowShowsItsFormWithTheRunControlsInSight) {
    QAction* cascade = frame->findChild<QAction*>(QStringLiteral("windowCascade"));
    ASSERT_NE(cascade, nullptr);
    cascade->trigger();
    Settle();
    QMdiArea* area = frame->MdiArea();
    ASSERT_EQ(area->viewMode(), QMdiArea::SubWindowView);
    CScanPrefDoc* doc = NewDocument(false);
    QWidget* view = ShownView(doc);
    ASSERT_NE(view, nullptr);
    QMdiSubWindow* window = area->subWindowList(QMdiArea::CreationOrder).last();
    EXPECT_FALSE(window->isMaximized());
    // Larger than two thirds of the area, as the form asks, and still inside the area.
    const QSize viewport = area->viewport()->size();
    EXPECT_GT(window->height(), viewport.height() * 2 / 3);
    EXPECT_TRUE(QRect(QPoint(0, 0), viewport).contains(window->geometry()));
    for (const char* name : {"IDC_1042", "IDC_1045"}) {
        QWidget* c = Named(view, name);
        ASSERT_NE(c, nullptr) << name;
        EXPECT_EQ(c->visibleRegion().boundingRect(), c->rect()) << name << " is cut or hidden";
    }
}

} // namespace
