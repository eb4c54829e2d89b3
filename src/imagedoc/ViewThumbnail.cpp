#include "imagedoc/ViewThumbnail.h"

#include "docparts/CProgDlg.h"
#include "docparts/DocPartsHost.h"
#include "docparts/ViewCursor.h"
#include "imagedoc/ImageDocHost.h"
#include "imagedoc/ImageMenus.h"
#include "imagedoc/RQ9TIFFDoc.h"
#include "imagedoc/RQ9Thumb.h"
#include "imagedoc/ViewTIFF.h"
#include "platform/MessageBox.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <new>

CViewThumbnail::CViewThumbnail(CDocument* document, QWidget* parent)
    : CView(document, parent), m_vbar(new QScrollBar(Qt::Vertical, this)), m_builderTimer(new QTimer(this)) {
    setObjectName(QStringLiteral("CViewThumbnail"));
    setFocusPolicy(Qt::StrongFocus);
    m_vbar->hide();
    connect(m_vbar, &QScrollBar::valueChanged, this, [this] {
        for (auto& e : m_thumbs)
            e->isPlaced = 0;
        PlaceThumbs();
        update();
    });
    m_builderTimer->setObjectName(QStringLiteral("timer2005"));
    m_builderTimer->setSingleShot(true);
    connect(m_builderTimer, &QTimer::timeout, this, &CViewThumbnail::OnBuilderTimer);
    // The builder yields while the left button is held, wherever it was pressed.
    qApp->installEventFilter(this);
}

bool CViewThumbnail::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (watched->isWidgetType())
            m_leftHeld = mouse->buttons() & Qt::LeftButton;
    }
    return CView::eventFilter(watched, event);
}

CViewThumbnail::~CViewThumbnail() {
    StopBuilder();
    DeleteEntries();
    if (m_pDoc && m_pDoc->m_pThumbnailPane == this)
        m_pDoc->m_pThumbnailPane = nullptr;
}

CViewTIFF* CViewThumbnail::View() const {
    return m_pDoc ? m_pDoc->m_pView : nullptr;
}

QSize CViewThumbnail::ThumbSize() const {
    if (CViewTIFF* view = View())
        return view->m_thumbSize;
    return DocPartsHost().ThumbnailSize();
}

thumbInfoRec* CViewThumbnail::Entry(int index) const {
    if (index < 0 || size_t(index) >= m_thumbs.size())
        return nullptr;
    return m_thumbs[size_t(index)].get();
}

QRect CViewThumbnail::SlotRect(int index) const {
    const QSize s = ThumbSize();
    return QRect(16, 24 + index * (s.height() + 40), s.width(), s.height());
}

int CViewThumbnail::ContentHeight() const {
    return (ThumbSize().height() + 40) * int(m_thumbs.size()) + 24;
}

QRect CViewThumbnail::ClientArea() const {
    return QRect(0, 0, width() - (m_vbar->isVisible() ? m_vbar->width() : 0), height());
}

int CViewThumbnail::ScrollY() const {
    return m_vbar->value();
}

void CViewThumbnail::SetScrollY(int y) {
    m_vbar->setValue(y);
}

bool CViewThumbnail::IsThumbVisible(int index) const {
    if (index < 0 || size_t(index) >= m_thumbs.size())
        return false;
    return SlotRect(index).intersects(ClientArea().translated(0, ScrollY()));
}

// ---------------------------------------------------------------- entries

void CViewThumbnail::OnInitialUpdate() {
    m_pDoc = qobject_cast<CRQ9TIFFDoc*>(GetDocument());
    if (!m_pDoc)
        return;
    m_pDoc->m_pThumbnailPane = this;
    ResetEntries();
}

void CViewThumbnail::DeleteEntries() {
    for (auto& e : m_thumbs)
        delete e->pThumb;
    m_thumbs.clear();
}

void CViewThumbnail::ResetEntries() {
    if (!m_pDoc)
        return;
    StopBuilder();
    DeleteEntries();
    const int count = m_pDoc->m_pageCount;
    for (int i = 0; i < count; ++i) {
        auto e = std::make_unique<thumbInfoRec>();
        e->pageIndex = i;
        e->docPath = m_pDoc->m_workFile;
        e->isCurrent = i + 1 == m_pDoc->m_currentPage ? 1 : 0;
        m_thumbs.push_back(std::move(e));
    }
    m_anchor = std::clamp(m_anchor, 0, std::max(0, count - 1));
    RecalcLayout();
    for (auto& e : m_thumbs)
        CreateThumb(*e);
    StartBuilder();
    update();
}

void CViewThumbnail::CreateThumb(thumbInfoRec& entry) {
    if (entry.pThumb || !IsThumbVisible(entry.pageIndex))
        return;
    CRQ9Thumb* thumb = new (std::nothrow) CRQ9Thumb(this);
    if (!thumb) {
        AppMessageBox(QStringLiteral("memory error"), MB_OK | MB_ICONERROR);
        return;
    }
    thumb->m_id = kFirstId + entry.pageIndex;
    thumb->setObjectName(QStringLiteral("thumb%1").arg(thumb->m_id));
    thumb->resize(ThumbSize());
    connect(thumb, &CRQ9Thumb::lButtonDown, this, &CViewThumbnail::OnThumbLButtonDown);
    connect(thumb, &CRQ9Thumb::lButtonUp, this, &CViewThumbnail::OnThumbLButtonUp);
    connect(thumb, &CRQ9Thumb::mouseMoved, this, &CViewThumbnail::OnThumbMouseMove);
    connect(thumb, &CRQ9Thumb::rButtonUp, this, &CViewThumbnail::OnThumbRButtonUp);
    connect(thumb, &CRQ9Thumb::painted, this, [this](int id, QPainter* p) { OnThumbPaint(id, *p); });
    entry.pThumb = thumb;
    PlaceThumb(entry);
}

void CViewThumbnail::PlaceThumb(thumbInfoRec& entry) {
    if (!IsThumbVisible(entry.pageIndex))
        return;
    if (!entry.pThumb) {
        CreateThumb(entry);
        return;
    }
    entry.pThumb->setGeometry(SlotRect(entry.pageIndex).translated(0, -ScrollY()));
    entry.pThumb->show();
}

void CViewThumbnail::PlaceThumbs() {
    for (auto& e : m_thumbs) {
        if (e->isPlaced)
            continue;
        PlaceThumb(*e);
        e->isPlaced = 1;
    }
}

void CViewThumbnail::RecalcLayout() {
    m_columns = 1;
    m_rows = int(m_thumbs.size());
    const QSize s = ThumbSize();
    const int content = ContentHeight();
    m_scrollNeeded = height() < content ? 1 : 0;
    m_vbar->setVisible(m_scrollNeeded != 0);
    const int barWidth = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    m_vbar->setGeometry(width() - barWidth, 0, barWidth, height());
    m_vbar->setRange(0, std::max(0, content - height()));
    m_vbar->setSingleStep(s.height() + 40);
    m_vbar->setPageStep(s.height() + 40);
    if (m_columns != m_lastColumns || m_rows != m_lastRows) {
        for (auto& e : m_thumbs)
            e->isPlaced = 0;
        m_lastColumns = m_columns;
        m_lastRows = m_rows;
    }
    PlaceThumbs();
}

void CViewThumbnail::resizeEvent(QResizeEvent* event) {
    CView::resizeEvent(event);
    for (auto& e : m_thumbs)
        e->isPlaced = 0;
    RecalcLayout();
}

// ---------------------------------------------------------------- builder

void CViewThumbnail::StartBuilder() {
    m_builderStopped = 0;
    m_builderTimer->start(10);
}

void CViewThumbnail::StopBuilder() {
    if (m_builderStopped)
        return;
    m_builderStopped = 1;
    m_builderTimer->stop();
}

void CViewThumbnail::OnBuilderTimer() {
    UpdateThumbnails();
    if (!m_builderStopped)
        m_builderTimer->start(200);
}

void CViewThumbnail::UpdateThumbnails() {
    if (!m_pDoc)
        return;
    m_pDoc->StepOpenProgress();
    bool yielded = false;
    for (size_t i = 0; i < m_thumbs.size() && !m_builderStopped; ++i) {
        if (m_leftHeld || (QGuiApplication::mouseButtons() & Qt::LeftButton) || m_stopPass) {
            m_stopPass = 0;
            yielded = true;
            break;
        }
        thumbInfoRec& e = *m_thumbs[i];
        const bool visible = IsThumbVisible(int(i));
        if (visible && !e.isBuilt) {
            m_building = 1;
            m_workIndex = int(i);
            BuildThumb();
        } else if (!visible && e.pThumb) {
            m_building = 1;
            m_workIndex = int(i);
            DropThumb();
        }
    }
    if (yielded)
        return;
    ++m_completedPasses;
    if (m_pDoc->m_pOpenProgressDlg)
        m_pDoc->CloseOpenProgress();
}

void CViewThumbnail::BuildThumb() {
    thumbInfoRec* e = Entry(m_workIndex);
    if (!e || !m_pDoc || !m_pDoc->m_showThumbnails) {
        m_building = 0;
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (!e->pThumb)
        CreateThumb(*e);
    if (e->pThumb) {
        e->pThumb->Build(e->docPath, e->pageIndex + 1);
        e->isBuilt = 1;
    }
    QApplication::restoreOverrideCursor();
    m_building = 0;
}

void CViewThumbnail::DropThumb() {
    if (thumbInfoRec* e = Entry(m_workIndex)) {
        delete e->pThumb; // deletes its cache file
        e->pThumb = nullptr;
        e->isBuilt = 0;
        e->isPlaced = 0;
    }
    m_building = 0;
}

void CViewThumbnail::RefreshCurrentThumb() {
    for (auto& e : m_thumbs) {
        if (!e->isCurrent)
            continue;
        if (!IsThumbVisible(e->pageIndex))
            return;
        if (!e->pThumb)
            CreateThumb(*e);
        m_stopPass = 1;
        // Queued, not painted at once: a synchronous paint would also paint the image view's
        // pending area in the middle of a zoom or scroll, rendering the page twice.
        if (e->pThumb)
            e->pThumb->update();
        return;
    }
}

void CViewThumbnail::ScrollToCurrent() {
    if (m_scrollNeeded && m_pDoc) {
        const int h = DocPartsHost().ThumbnailSize().height();
        SetScrollY((m_pDoc->m_currentPage - 1) * (h + 40) - h - 24);
    }
    update();
}

void CViewThumbnail::ClearSelection() {
    for (auto& e : m_thumbs)
        e->isSelected = 0;
    update();
}

void CViewThumbnail::SetThumbSize(int size) {
    StopBuilder();
    if (CViewTIFF* view = View())
        view->m_thumbSize = QSize(size, size);
    if (IImageDocHost* host = ImageDocHost())
        host->SetThumbnailSize(QSize(size, size));
    for (size_t i = 0; i < m_thumbs.size(); ++i) {
        m_workIndex = int(i);
        DropThumb();
    }
    RecalcLayout();
    StartBuilder();
    update();
}

void CViewThumbnail::OnUpdate(CView* sender, qintptr, QObject*) {
    if (sender == this || !m_pDoc)
        return;
    // The entries follow the page count whenever it changed.
    if (m_thumbs.size() != size_t(m_pDoc->m_pageCount)) {
        ResetEntries();
        return;
    }
    if (m_thumbs.empty())
        return;
    for (auto& e : m_thumbs)
        e->isCurrent = 0;
    if (thumbInfoRec* e = Entry(m_pDoc->m_currentPage - 1))
        e->isCurrent = 1;
    update();
}

void CViewThumbnail::OnActivateView(bool active) {
    if (!active)
        return;
    update();
    if (CViewTIFF* view = View())
        view->SyncToolbar();
}

void CViewThumbnail::focusInEvent(QFocusEvent* event) {
    CView::focusInEvent(event);
    OnActivateView(true);
}

// ---------------------------------------------------------------- painting

void CViewThumbnail::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QPalette pal = palette();
    p.fillRect(rect(), pal.color(QPalette::Button));
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(9.6);
    p.setFont(font);
    const int scroll = ScrollY();
    for (size_t i = 0; i < m_thumbs.size(); ++i) {
        if (!IsThumbVisible(int(i)))
            continue;
        const thumbInfoRec& e = *m_thumbs[i];
        const QRect slot = SlotRect(int(i)).translated(0, -scroll);
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(slot.adjusted(-2, -2, 1, 1));
        const QRect etched = slot.adjusted(-12, -12, 11, 11);
        p.setPen(pal.color(QPalette::Dark));
        p.drawRect(etched);
        p.setPen(pal.color(QPalette::Light));
        p.drawRect(etched.adjusted(1, 1, 1, 1));
        const QRect label(slot.left() + 2, slot.top() - 20, slot.width() - 2, 20);
        const QString number = QString::asprintf("  %d  ", int(i) + 1);
        const QRect textRect = p.fontMetrics().boundingRect(label, Qt::AlignLeft | Qt::AlignVCenter, number);
        p.fillRect(textRect, e.isSelected ? pal.color(QPalette::Highlight) : pal.color(QPalette::Button));
        p.setPen(e.isSelected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::ButtonText));
        p.drawText(label, Qt::AlignLeft | Qt::AlignVCenter, number);
        if (e.isCurrent) {
            p.setPen(QPen(Qt::black, 1));
            for (int g : {4, 5, 6})
                p.drawRect(slot.adjusted(-g, -g, g - 1, g - 1));
        }
    }
}

void CViewThumbnail::OnThumbPaint(int id, QPainter& painter) {
    thumbInfoRec* e = Entry(id - kFirstId);
    if (!e || !e->isCurrent || !e->pThumb)
        return;
    CViewTIFF* view = View();
    if (!view)
        return;
    e->viewFrame = e->pThumb->MapViewArea(view->GetVisiblePageRect());
    painter.setPen(QPen(Qt::red, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRect(QPoint(e->viewFrame.left(), e->viewFrame.top()),
                           QPoint(e->viewFrame.right(), e->viewFrame.bottom())));
}

// ---------------------------------------------------------------- mouse

void CViewThumbnail::SelectThumb(int index, Qt::KeyboardModifiers mods) {
    const bool toggle = mods & Qt::ControlModifier;
    const bool range = !toggle && (mods & Qt::ShiftModifier);
    thumbInfoRec* e = Entry(index);
    if (!toggle && !range) {
        if (!e) {
            ClearSelection();
            return;
        }
        if (!e->isSelected)
            for (auto& t : m_thumbs)
                t->isSelected = 0;
        e->isSelected = 1;
        m_anchor = index;
    } else if (toggle) {
        if (!e)
            return;
        e->isSelected = e->isSelected ? 0 : 1;
        if (e->isSelected)
            m_anchor = index;
    } else {
        if (!e)
            return;
        const int lo = std::min(m_anchor, index), hi = std::max(m_anchor, index);
        for (size_t i = 0; i < m_thumbs.size(); ++i)
            m_thumbs[i]->isSelected = int(i) >= lo && int(i) <= hi ? 1 : 0;
    }
    update();
}

void CViewThumbnail::OnThumbLButtonDown(int id, const QPoint& pos, Qt::KeyboardModifiers mods) {
    const int index = id - kFirstId;
    thumbInfoRec* e = Entry(index);
    if (!e || !m_pDoc)
        return;
    if ((mods & (Qt::ShiftModifier | Qt::ControlModifier)) || e->isCurrent) {
        SelectThumb(index, mods);
        m_panning = 0;
        m_lastPoint = pos;
        if (e->viewFrame.contains(pos)) {
            m_panning = 1;
            m_dragPending = 1;
            if (e->pThumb)
                e->pThumb->setCursor(ViewCursor(317));
        } else if (e->pThumb) {
            e->pThumb->setCursor(Qt::ArrowCursor);
        }
    } else {
        if (index + 1 != m_pDoc->m_currentPage) {
            m_pDoc->m_currentPage = uint16_t(index + 1);
            if (CViewTIFF* view = View())
                view->GoToPage(index + 1);
        }
        SelectThumb(index, mods);
    }
    m_lastClickedId = id;
}

void CViewThumbnail::OnThumbLButtonUp(int id, const QPoint& pos) {
    m_panning = 0;
    m_lastPoint = pos;
    if (thumbInfoRec* e = Entry(id - kFirstId); e && e->pThumb)
        e->pThumb->setCursor(e->viewFrame.contains(pos) ? ViewCursor(318) : QCursor(Qt::ArrowCursor));
    m_lastClickedId = id;
    m_dragPending = 0;
}

void CViewThumbnail::OnThumbMouseMove(int id, const QPoint& pos, Qt::MouseButtons buttons) {
    thumbInfoRec* e = Entry(id - kFirstId);
    if (!e)
        return;
    if (!(buttons & Qt::LeftButton))
        m_dragPending = 0;
    if (!m_panning) {
        if (e->pThumb)
            e->pThumb->setCursor(e->isCurrent && e->viewFrame.contains(pos) ? ViewCursor(318)
                                                                            : QCursor(Qt::ArrowCursor));
        return;
    }
    if (e->pThumb)
        e->pThumb->setCursor(ViewCursor(317));
    CViewTIFF* view = View();
    if (view && e->pThumb && m_pDoc) {
        const QPoint a = m_lastPoint - pos;
        const int z = view->m_zoomPercent;
        int64_t W = 1, H = 1;
        m_pDoc->GetBitmapSize(W, H);
        const QSize viewed = view->ViewedPageSize();
        W = viewed.width();
        H = viewed.height();
        const int tw = std::max(1, e->pThumb->m_drawRect.width());
        const int th = std::max(1, e->pThumb->m_drawRect.height());
        const int64_t pw = int64_t(z) * W / 100, ph = int64_t(z) * H / 100;
        const int sx = int(double(pw) / tw * a.x() + 0.5);
        const int sy = int(double(ph) / th * a.y() + 0.5);
        if (z != 0) {
            const QPoint s = view->ScrollPosition();
            view->SetScrollPosition(view->HasHorizontalBar() ? s.x() - sx : s.x(),
                                    view->HasVerticalBar() ? s.y() - sy : s.y());
            e->pThumb->update();
        }
    }
    m_lastPoint = pos;
}

void CViewThumbnail::OnThumbRButtonUp(int id, const QPoint&) {
    m_lastClickedId = id;
    if (!m_menu) {
        m_menu = new QMenu(this);
        m_menu->setObjectName(QStringLiteral("menu318"));
        for (int cmd : {32804, 32805, 32806, 0, 32874, 0, 32815}) {
            if (cmd == 0) {
                m_menu->addSeparator();
                continue;
            }
            QAction* a = m_menu->addAction(ImageMenuText(cmd));
            a->setData(cmd);
            connect(a, &QAction::triggered, this, [this, cmd] { OnCommand(cmd); });
        }
    }
    for (QAction* a : m_menu->actions()) {
        bool enabled = false, checked = false;
        if (a->isSeparator() || !UpdateCommand(a->data().toInt(), enabled, checked))
            continue;
        a->setEnabled(enabled);
        a->setCheckable(checked || a->data().toInt() != 32815);
        a->setChecked(checked);
    }
    m_menu->popup(QCursor::pos());
}

void CViewThumbnail::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_panning = 0;
        if (!(event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier)))
            ClearSelection();
        update();
    }
    CView::mousePressEvent(event);
}

void CViewThumbnail::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        m_dragPending = 0;
    CView::mouseReleaseEvent(event);
}

void CViewThumbnail::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    const int step = ThumbSize().height() + 40;
    if (!(event->modifiers() & Qt::ShiftModifier) && m_vbar->isVisible() && delta != 0) {
        const int lines = int(std::lround(-double(delta) * QApplication::wheelScrollLines() / 120.0));
        int by = lines * step;
        if (lines == -1)
            by = delta > 0 ? -step : step;
        by = std::min(by, m_vbar->pageStep() * 1 + step);
        SetScrollY(ScrollY() + by);
        update();
    }
    event->accept();
}

void CViewThumbnail::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const bool keypad = event->modifiers() & Qt::KeypadModifier;
    if (CViewTIFF* view = View()) {
        if ((keypad && (key == Qt::Key_Plus || key == Qt::Key_Minus)) || key == Qt::Key_Up ||
            key == Qt::Key_Down || key == Qt::Key_A) {
            QKeyEvent forwarded(QEvent::KeyPress, key, event->modifiers(), event->text());
            QApplication::sendEvent(view->PageArea(), &forwarded);
            return;
        }
    }
    CView::keyPressEvent(event);
}

// ---------------------------------------------------------------- commands

bool CViewThumbnail::OnCommand(int id) {
    switch (id) {
    case 32804:
    case 32805:
    case 32806:
        SetThumbSize(64 * (id - 32803));
        return true;
    case 32874:
        if (IImageDocHost* host = ImageDocHost())
            host->SetDisplayHighResThumb(!host->DisplayHighResThumb());
        SetThumbSize(ThumbSize().width());
        return true;
    case 32815:
        if (m_pDoc && m_lastClickedId != m_pDoc->m_currentPage + 9999) {
            const int page = m_lastClickedId - 9999;
            if (page >= 1 && page <= m_pDoc->m_pageCount) {
                m_pDoc->m_currentPage = uint16_t(page);
                if (CViewTIFF* view = View())
                    view->GoToPage(page);
            }
        }
        return true;
    default:
        return false;
    }
}

bool CViewThumbnail::UpdateCommand(int id, bool& enabled, bool& checked) const {
    checked = false;
    enabled = false;
    if (!m_pDoc)
        return false;
    const bool editable = m_pDoc->m_editable != 0;
    const int pages = m_pDoc->m_pageCount;
    CViewTIFF* view = View();
    const bool region = view && view->Selection();
    if (id == 32807) {
        enabled = editable;
    } else if (id == 32808 || id == 32809) {
        enabled = editable && pages > 1;
    } else if (id == 57634 || id == 57635 || id == 57643 || id == 32810) {
        enabled = editable && region;
    } else if (id == 57637) {
        enabled = region && QApplication::clipboard() && !QApplication::clipboard()->image().isNull();
    } else if (id == 57607 || id == 57609) {
        enabled = true;
    } else if (id >= 32206 && id <= 32210) {
        enabled = pages > 1;
    } else if (id == 32205 || (id >= 32100 && id <= 32105)) {
        enabled = true;
    } else if (id >= 32804 && id <= 32806) {
        enabled = true;
        checked = ThumbSize().width() == 64 * (id - 32803);
    } else if (id == 32802 || id == 32803) {
        enabled = true;
        checked =
            view && view->m_paintMode == (id == 32802 ? CViewTIFF::PaintThinLine : CViewTIFF::PaintGrey);
    } else if ((id >= 32300 && id <= 32306) || id == 32811 || id == 32812) {
        enabled = view && view->UpdateEditCommand(id);
    } else if (id == 32874) {
        enabled = true;
        IImageDocHost* host = ImageDocHost();
        checked = host && host->DisplayHighResThumb();
    } else if (id >= 32200 && id <= 32812) {
        enabled = editable;
    } else {
        return false;
    }
    return true;
}
