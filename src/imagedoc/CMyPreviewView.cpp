/*
 * Wraps a QPrintPreviewWidget in a dialog with its own toolbar. The widget's paint requests are
 * passed on through this dialog's paintRequested signal, so the caller must connect to that before
 * Run, which refreshes the pages before it shows them. The zoom commands step a small state
 * number, and ApplyZoom turns it into a scale and into enabled buttons. The shrink setting lives
 * in the print host, not here.
 */
#include "imagedoc/CMyPreviewView.h"

#include "imagedoc/ImagePrintHost.h"
#include "platform/ScreenFit.h"

#include <QAction>
#include <QCheckBox>
#include <QPrintPreviewWidget>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

constexpr int kLargestZoomState = 2;

// One runner shared by all previews; while it is empty, Run uses the modal loop.
CMyPreviewView::Runner& RunnerOverride() {
    static CMyPreviewView::Runner runner;
    return runner;
}

} // namespace

CMyPreviewView::CMyPreviewView(QPrinter* printer, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("印刷プレビュー"));
    auto* bar = new QToolBar(this);
    m_print = bar->addAction(QStringLiteral("印刷(&P)..."));
    m_zoomIn = bar->addAction(QStringLiteral("拡大(&I)"));
    m_zoomOut = bar->addAction(QStringLiteral("縮小(&O)"));
    m_close = bar->addAction(QStringLiteral("閉じる(&C)"));
    bar->addSeparator();
    m_shrink = new QCheckBox(QStringLiteral("印刷可能な領域に縮小する"), bar);
    m_shrink->setObjectName(QStringLiteral("1017"));
    IImagePrintHost* host = ImagePrintHost();
    // Without a host the box starts checked, and a click then only lays the preview out again.
    m_shrink->setChecked(host ? host->ShrinkPrint() : true);
    bar->addWidget(m_shrink);
    m_preview = new QPrintPreviewWidget(printer, this);
    m_preview->setViewMode(QPrintPreviewWidget::SinglePageView);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(bar);
    layout->addWidget(m_preview, 1);
    connect(m_preview, &QPrintPreviewWidget::paintRequested, this, &CMyPreviewView::paintRequested);
    connect(m_print, &QAction::triggered, this, [this] {
        // Set before accept, so the caller finds it once Run returns.
        m_printRequested = true;
        accept();
    });
    connect(m_zoomIn, &QAction::triggered, this, &CMyPreviewView::ZoomIn);
    connect(m_zoomOut, &QAction::triggered, this, &CMyPreviewView::ZoomOut);
    connect(m_close, &QAction::triggered, this, &QDialog::reject);
    // The page is laid out anew on the printable area or the whole sheet.
    connect(m_shrink, &QCheckBox::clicked, this, [this] {
        if (IImagePrintHost* h = ImagePrintHost())
            h->SetShrinkPrint(m_shrink->isChecked());
        m_preview->updatePreview();
    });
    ApplyZoom();
}

void CMyPreviewView::ZoomIn() {
    if (m_zoomState < kLargestZoomState) {
        ++m_zoomState;
        ApplyZoom();
    }
}

void CMyPreviewView::ZoomOut() {
    if (m_zoomState > 0) {
        --m_zoomState;
        ApplyZoom();
    }
}

void CMyPreviewView::ApplyZoom() {
    m_zoomIn->setEnabled(m_zoomState < kLargestZoomState);
    m_zoomOut->setEnabled(m_zoomState > 0);
    if (m_zoomState == 0) {
        m_preview->fitInView();
        return;
    }
    // Fitting first gives the multiplier a fixed base. If the fitted factor is 0.5, state 1 gives
    // 1.0 and state 2 gives 2.0; without the refit, successive steps would multiply each other.
    m_preview->fitInView();
    m_preview->setZoomFactor(m_preview->zoomFactor() * (m_zoomState == 1 ? 2.0 : 4.0));
}

int CMyPreviewView::Run() {
    // As tall as a sheet allows on the screen it opens on, title bar and borders included, and
    // centred on it.
    resize(FitSizeToScreen(this, QSize(800, 900)));
    const QRect area = AvailableScreenArea(this);
    // Taken after the resize, because the centring below needs the final size.
    const QSize frame = size() + WindowFrameAllowance(this);
    move(FitFramePosToScreen(this, area.center() - QPoint(frame.width() / 2, frame.height() / 2)));
    m_preview->updatePreview();
    if (const Runner& runner = RunnerOverride())
        return runner(*this);
    return exec();
}

void CMyPreviewView::SetRunnerForTest(Runner runner) {
    RunnerOverride() = std::move(runner);
}
