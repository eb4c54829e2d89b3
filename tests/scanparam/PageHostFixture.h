#pragma once

#include "platform/ChildFrameBase.h"
#include "platform/View.h"
#include "scanparam/PageEdit.h"
#include "scanparam/PageSetup1.h"
#include "scanparam/PageSetup2.h"
#include "scanparam/PageSetup3.h"
#include "scanparam/ScanPageHost.h"
#include "scanparam/ScanPageSettings.h"
#include "scanparam/ScanParamHost.h"
#include "scanparam/ScanPrefDoc.h"
#include "support/TestEnvironment.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMdiArea>
#include <QPointer>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

// A scan-settings view of a settings document that holds the three setting pages in a tab widget,
// as the program's hosts do, plus a plain field to move the focus to.
class CTestHostView : public CView {
public:
    explicit CTestHostView(CDocument* doc) : CView(doc) {
        auto* layout = new QVBoxLayout(this);
        m_tabs = new QTabWidget(this);
        m_sink = new QLineEdit(this);
        layout->addWidget(m_tabs);
        layout->addWidget(m_sink);
    }
    QTabWidget* m_tabs;
    QLineEdit* m_sink;
};

// What the pages read of the application object in these tests.
inline ScanPageSettings& TestPageSettings() {
    static ScanPageSettings settings;
    return settings;
}

// One document in its frame with the host view as its scan-settings view and the three pages
// created on it. `prepare` sets up the document's block before the pages load it.
struct PageHost {
    explicit PageHost(const std::function<void(CScanParam&)>& prepare = {}, QMdiArea* sharedArea = nullptr) {
        DefaultScanParamHost() = CScanParamHostValues();
        SetScanPageSettingsProvider([] { return TestPageSettings(); });
        area = sharedArea ? sharedArea : &ownArea;
        if (prepare)
            prepare(doc.m_scanParam);
        frame = new CChildFrameBase;
        view = new CTestHostView(&doc);
        frame->AddView(view);
        for (int i = 1; i < 5; ++i)
            frame->AddView(new CView(&doc));
        area->addSubWindow(frame);
        host = std::make_unique<CViewPageHost>(view);
        page1 = new CPageSetup1;
        page2 = new CPageSetup2;
        page3 = new CPageSetup3;
        host->AddDensityPage(page3);
        view->m_tabs->addTab(page1, CPageSetup1::PageCaption());
        view->m_tabs->addTab(page2, CPageSetup2::PageCaption());
        view->m_tabs->addTab(page3, CPageSetup3::PageCaption());
        page1->Create(host.get());
        page2->Create(host.get());
        page3->Create(host.get());
        if (!sharedArea) {
            ownArea.resize(1000, 900);
            ownArea.show();
            QApplication::setActiveWindow(&ownArea);
        }
        frame->showMaximized();
        area->setActiveSubWindow(frame);
        QApplication::processEvents();
    }

    // The pages go before their host, as they do with a real view.
    ~PageHost() { delete frame.data(); }

    CScanParam& Block() { return doc.m_scanParam; }

    // Types into a field as a person would: the field's page shown, the field focused, its text
    // selected and replaced.
    void Type(CPageEdit* edit, const QString& text) {
        ShowPageOf(edit);
        edit->setFocus();
        QApplication::processEvents();
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }
    // Moves the focus away from the field being edited.
    void Leave() {
        view->m_sink->setFocus();
        QApplication::processEvents();
    }
    void TypeAndLeave(CPageEdit* edit, const QString& text) {
        Type(edit, text);
        Leave();
    }
    // Opens a list and clicks one of its items.
    void Choose(QComboBox* box, int index) {
        ShowPageOf(box);
        box->showPopup();
        QAbstractItemView* list = box->view();
        const QModelIndex item = list->model()->index(index, box->modelColumn());
        list->scrollTo(item);
        QApplication::processEvents();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(item).center());
        QApplication::processEvents();
    }
    void Click(QWidget* w) {
        ShowPageOf(w);
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(8, w->height() / 2));
        QApplication::processEvents();
    }
    void ShowPageOf(QWidget* w) {
        for (QWidget* p = w; p; p = p->parentWidget()) {
            if (view->m_tabs->indexOf(p) >= 0) {
                view->m_tabs->setCurrentWidget(p);
                QApplication::processEvents();
                return;
            }
        }
    }

    QMdiArea ownArea;
    QMdiArea* area = nullptr;
    CScanPrefDoc doc;
    QPointer<CChildFrameBase> frame;
    CTestHostView* view = nullptr;
    std::unique_ptr<CViewPageHost> host;
    CPageSetup1* page1 = nullptr;
    CPageSetup2* page2 = nullptr;
    CPageSetup3* page3 = nullptr;
};

// The setting-page tests start from the default application settings with no boxes recorded.
class PageSetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestPageSettings() = ScanPageSettings();
        testenv::ClearBoxes();
    }
};

// A page's number field by its control id.
inline CPageEdit* Edit(CScanSettingPage* page, int id) {
    return page->Ctl<CPageEdit>(id);
}

// Runs `action` on the modal dialog as soon as one is open (polled; gives up after 10 s). A
// failing action closes the dialog so that the test does not hang.
inline void WhenModal(std::function<void(QWidget*)> action, int attempts = 1000) {
    QTimer::singleShot(10, [action, attempts] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) {
            if (attempts > 0)
                WhenModal(action, attempts - 1);
            return;
        }
        action(modal);
        if (modal->isVisible())
            if (auto* dlg = qobject_cast<QDialog*>(modal); dlg && testing::Test::HasFailure())
                dlg->reject();
    });
}

// The recorded boxes' texts, in order.
inline QStringList BoxTexts() {
    QStringList texts;
    for (const auto& b : testenv::Boxes())
        texts << b.request.text;
    return texts;
}
