#pragma once

// A settings document opened through its template into a frame that carries the five form views
// in their order (the scan-settings view first, the colour copy view last), with the scan views'
// and the scan engine's built-in hosts standing for the application.
#include "base/DiskUtils.h"
#include "base/RegisteredMessages.h"
#include "controls/CMyListCtrl.h"
#include "platform/ChildFrameBase.h"
#include "platform/DocTemplate.h"
#include "platform/RegisteredMessage.h"
#include "platform/TextCodec.h"
#include "scanengine/ScanEngineHost.h"
#include "scanparam/PlaceholderFormView.h"
#include "scanparam/ScanParamHost.h"
#include "scanparam/ScanPrefDoc.h"
#include "scanparam/ScanPrefFiles.h"
#include "scanviews/ScanCMSView.h"
#include "scanviews/ScanPrefView.h"
#include "scanviews/ScanViewsHost.h"
#include "support/TestEnvironment.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMdiArea>
#include <QPushButton>
#include <gtest/gtest.h>

namespace scanpreftest {

// The frame of a settings document: scan settings, three other form views, colour copy. A view
// shown at the document's request is told so.
class FormFrame : public CChildFrameBase {
public:
    FormFrame() {
        AddView(new CScanPrefView(nullptr));
        for (const char* name : {"CScanjobFormView", "CCheckinFormView", "CCheckoutFormView"})
            AddView(new CPlaceholderFormView(nullptr, QString::fromLatin1(name)));
        AddView(new CScanCMSView(nullptr));
    }
    CView* ShowFormView(CView* view) override {
        if (!view || view == GetActiveView() || !SwitchView(view))
            return view == GetActiveView() ? view : nullptr;
        SendRegisteredMessage(view, WM_CHANGE_FORMVIEW);
        return view;
    }
};

class ScanPrefFixture : public ::testing::Test {
protected:
    void SetUp() override {
        DefaultScanViewsHost() = CScanViewsHostValues();
        DefaultScanEngineHost().m_scanning = 0;
        DefaultScanEngineHost().m_inScannerCall = 0;
        saveFolder = testenv::NewFolder(QStringLiteral("save"));
    }
    void TearDown() override {
        CScanPrefView::SetPreviewDialogMaker({});
        CScanPrefView::SetNameListCsvLoader({});
        CScanPrefView::SetFolderChooser({});
        CScanPrefView::SetFolderOpener({});
        SetFreeSpaceQueryForTest({});
        SetFolderWritableProbeForTest({});
        for (CDocument* d : tmpl.GetDocuments()) {
            d->SetModifiedFlag(false);
            if (auto* sd = qobject_cast<CScanPrefDoc*>(d))
                sd->m_scanParam.MarkSaved();
            d->OnCloseDocument();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        DefaultScanViewsHost() = CScanViewsHostValues();
    }

    // A new settings document; a simple colour copy document when asked.
    CScanPrefDoc* NewDocument(bool colourCopy = false) {
        DefaultScanParamHost().m_creatingCms = colourCopy;
        auto* d = static_cast<CScanPrefDoc*>(tmpl.OpenDocumentFile(QString(), &area));
        Take(d);
        return d;
    }
    // A stored ".vl3" file opened through the template.
    CScanPrefDoc* OpenStored(const CScanParam& param, const QString& name = QStringLiteral("stored.vl3")) {
        QByteArray image;
        EXPECT_TRUE(BuildPrefFileImage(param, image));
        const QString path = QDir(testenv::NewFolder(QStringLiteral("docs"))).filePath(name);
        EXPECT_TRUE(testenv::WriteFileBytes(path, image));
        auto* d = static_cast<CScanPrefDoc*>(tmpl.OpenDocumentFile(path, &area));
        Take(d);
        return d;
    }
    void Take(CScanPrefDoc* d) {
        doc = d;
        frame = d ? d->GetOwnFrame() : nullptr;
        view = frame ? static_cast<CScanPrefView*>(frame->GetViews().value(0)) : nullptr;
    }
    void CloseDocument() {
        doc->SetModifiedFlag(false);
        doc->m_scanParam.MarkSaved();
        doc->OnCloseDocument();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Settings a stored file holds: a save folder of the test and the new names.
    CScanParam StoredParam() {
        CScanParam p;
        p.SetDefaults(false);
        FillNewNames(p);
        std::memset(p.m_saveFolder, 0, sizeof p.m_saveFolder);
        CopyToFixed(p.m_saveFolder, saveFolder);
        return p;
    }

    // Gives the document's list these single-page names (and "m<name>" multipage names).
    void SetNames(const QStringList& names) {
        CScanParam& p = doc->m_scanParam;
        p.m_nameCount = int(names.size());
        p.m_fileNames = names;
        p.m_multipageNames.clear();
        for (const QString& n : names)
            p.m_multipageNames << QStringLiteral("m") + n;
        p.m_currentIndex = 0;
        view->InitNameFields();
        doc->SetModifiedFlag(false);
    }

    // The selected rows of the file-name list, top to bottom.
    QList<int> SelectedNameRows() const {
        QList<int> rows;
        for (int i = 0; i < view->NameList()->topLevelItemCount(); ++i)
            if (view->NameList()->topLevelItem(i)->isSelected())
                rows << i;
        return rows;
    }
    QCheckBox* Check(int id) const { return qobject_cast<QCheckBox*>(view->Control(id)); }
    QComboBox* Combo(int id) const { return qobject_cast<QComboBox*>(view->Control(id)); }
    QLineEdit* Edit(int id) const { return qobject_cast<QLineEdit*>(view->Control(id)); }
    // Picks an item of a combo box as the user does.
    void Choose(int id, int index) {
        Combo(id)->setCurrentIndex(index);
        emit Combo(id)->activated(index);
    }

    CScanViewsHostValues& host = DefaultScanViewsHost();
    CScanEngineHostValues& engine = DefaultScanEngineHost();
    QMdiArea area;
    CDocTemplate tmpl{130, [] { return new CScanPrefDoc; }, [] { return new FormFrame; }, nullptr};
    QString saveFolder;
    CScanPrefDoc* doc = nullptr;
    CChildFrameBase* frame = nullptr;
    CScanPrefView* view = nullptr;
};

} // namespace scanpreftest
