#include "imagedoc/ChildViewTIFF.h"

#include "docparts/CMultiSplitterWnd.h"
#include "docparts/DocPartsHost.h"
#include "imagedoc/ImageDocHost.h"
#include "imagedoc/RQ9TIFFDoc.h"
#include "imagedoc/ViewTIFF.h"
#include "imagedoc/ViewThumbnail.h"

#include <QApplication>
#include <QKeyEvent>
#include <QStackedWidget>

CChildViewTIFF::CChildViewTIFF(QWidget* parent)
    : CChildFrameBase(parent), m_wndSplitter(new CMultiSplitterWnd) {
    setObjectName(QStringLiteral("CChildViewTIFF"));
    m_wndSplitter->setObjectName(QStringLiteral("splitter"));
    Stack()->addWidget(m_wndSplitter);
    Stack()->setCurrentWidget(m_wndSplitter);
    // Alt+F4 is seen before any pane handles it.
    qApp->installEventFilter(this);
}

int CChildViewTIFF::AddView(CView* view) {
    auto* image = qobject_cast<CViewTIFF*>(view);
    if (!image || m_view)
        return CChildFrameBase::AddView(view);
    m_view = image;
    // A window made active again shows its own page number, zoom and tools on the shared toolbar.
    connect(this, &QMdiSubWindow::windowStateChanged, image,
            [image](Qt::WindowStates before, Qt::WindowStates now) {
                if ((now & Qt::WindowActive) && !(before & Qt::WindowActive))
                    image->OnActivateView(true);
            });
    CDocument* doc = view->GetDocument();
    m_pane = new CViewThumbnail(doc);
    const int thumbWidth = DocPartsHost().ThumbnailSize().width();
    m_wndSplitter->addWidget(m_pane);
    m_wndSplitter->addWidget(m_view);
    m_wndSplitter->setStretchFactor(0, 0);
    m_wndSplitter->setStretchFactor(1, 1);
    m_wndSplitter->setSizes({thumbWidth + 50, std::max(2, width() - thumbWidth - 50)});
    m_wndSplitter->SetActivePane(1);
    if (doc)
        AttachDocument(doc);
    IImageDocHost* host = ImageDocHost();
    if (host && !host->EnableThumbView())
        m_wndSplitter->HideColumn();
    if (auto* tiff = qobject_cast<CRQ9TIFFDoc*>(doc))
        tiff->m_showThumbnails = m_wndSplitter->m_hiddenCol < 0 ? 1 : 0;
    m_view->OnActivateView(true);
    return 0;
}

QList<CView*> CChildViewTIFF::GetViews() const {
    QList<CView*> out;
    if (m_pane)
        out.append(m_pane);
    if (m_view)
        out.append(m_view);
    out.append(CChildFrameBase::GetViews());
    return out;
}

bool CChildViewTIFF::IsViewerToolbarCommand(int id) {
    // The image toolbar: mouse tools, zoom, paging, turning, deskew, despeckle, hatching, text
    // stamp and the thumbnail column.
    return (id >= 32200 && id <= 32210) || (id >= 32300 && id <= 32307) || id == 32826 || id == 32310;
}

bool CChildViewTIFF::OnCommand(int id) {
    auto* doc = qobject_cast<CRQ9TIFFDoc*>(GetDocument());
    if (doc && doc->m_showThumbnails)
        m_wndSplitter->SetActivePane(m_wndSplitter->indexOf(m_view));
    if (id == 32310) {
        OnThumbView();
        return true;
    }
    return m_view && m_view->OnCommand(id);
}

bool CChildViewTIFF::UpdateCommand(int id, bool& enabled, bool& checked) const {
    // The pane's own rules decide while it has the focus; otherwise the view's. The viewer
    // toolbar's buttons always show the view's state: the view runs them wherever the focus is.
    if (m_pane && m_pane->hasFocus() && !IsViewerToolbarCommand(id) &&
        m_pane->UpdateCommand(id, enabled, checked))
        return true;
    return m_view && m_view->UpdateCommand(id, enabled, checked);
}

void CChildViewTIFF::OnThumbView() {
    auto* doc = qobject_cast<CRQ9TIFFDoc*>(GetDocument());
    if (!doc)
        return;
    doc->m_showThumbnails = doc->m_showThumbnails ? 0 : 1;
    if (IImageDocHost* host = ImageDocHost())
        host->SetEnableThumbView(doc->m_showThumbnails != 0);
    if (doc->m_showThumbnails) {
        m_wndSplitter->ShowColumn();
        if (m_pane)
            m_pane->StartBuilder();
    } else {
        m_wndSplitter->HideColumn();
    }
    if (m_view)
        m_view->SyncToolbar();
}

bool CChildViewTIFF::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        auto* widget = qobject_cast<QWidget*>(watched);
        if (key->key() == Qt::Key_F4 && (key->modifiers() & Qt::AltModifier) && widget &&
            (widget == this || isAncestorOf(widget))) {
            // Alt+F4 in a document window asks the main window to close, as its own close does.
            IImageDocHost* host = ImageDocHost();
            if (QWidget* main = host ? host->MainWindow() : nullptr)
                QMetaObject::invokeMethod(main, &QWidget::close, Qt::QueuedConnection);
        }
    }
    return CChildFrameBase::eventFilter(watched, event);
}
