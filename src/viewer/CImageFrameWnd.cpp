/*
 * Joins a thumbnail strip and a page viewer in one frame widget and decides who handles commands,
 * keys and toolbar input. Create builds the panes through m_core, then installs an
 * application-wide event filter and the signal links; InitialUpdateFrame fills the panes and needs
 * Create to have succeeded. Commands go to the splitter's active pane first and then to m_core.
 * Several frames can exist together, so they share g_activeFrame, which focus changes and clicks
 * move from one to another and which decides whose turn the toolbar boxes serve.
 */
#include "viewer/CImageFrameWnd.h"

#include "viewer/CImageFileView.h"
#include "viewer/CThumbnailView.h"
#include "viewer/ViewerFrameHost.h"
#include "viewer/ViewerHost.h"

#include "platform/UiRefresh.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {
// Shared by the frames of the process. As a QPointer it turns null by itself when the active frame
// is destroyed, so the destructor need not clear it.
QPointer<CImageFrameWnd> g_activeFrame;
} // namespace

CImageFrameWnd::CImageFrameWnd() : m_core(this) {
    setObjectName(QStringLiteral("imageFrame"));
    setMinimumSize(300, 200);
    // Nothing to erase: the panes cover the frame.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

CImageFrameWnd::~CImageFrameWnd() {
    // The panes go before the QWidget base: nothing may reach them from here on.
    qApp->removeEventFilter(this);
    // The base class would drop this link only after m_core is gone, and destroying a pane that
    // holds the focus can emit focusChanged before that.
    disconnect(qApp, nullptr, this, nullptr);
}

CImageFrameWnd* CImageFrameWnd::FrameOf(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (auto* frame = qobject_cast<const CImageFrameWnd*>(w))
            return const_cast<CImageFrameWnd*>(frame);
    return nullptr;
}

CImageFrameWnd* CImageFrameWnd::ActiveFrame() {
    return g_activeFrame;
}

CImageFrameWnd* CImageFrameWnd::ToolbarFrame() {
    CImageFrameWnd* frame = g_activeFrame;
    // isVisible is also false when a parent is hidden, so a frame on a hidden host window gives up
    // the toolbar without losing its active state.
    return frame && frame->isVisible() ? frame : nullptr;
}

bool CImageFrameWnd::CommandState(int id, bool& enabled, bool& checked) const {
    if (m_core.UpdateCommand(id, enabled, checked))
        return true;
    // The zoom steps have no rule of their own: the page viewer always takes them.
    checked = false;
    // Both ends of the id range count. For an id without a rule the result equals enabled, so
    // false also tells the caller that the frame does not offer the command.
    enabled = id >= 32100 && id <= 32105 && m_core.m_pImageView;
    return enabled;
}

// Runs in every created frame for the same event, because each has its own application filter. A
// frame may claim the turn for itself, but it gives up the turn only when it holds it and the
// widget lies in no other frame.
void CImageFrameWnd::OnUserTurnedTo(QWidget* widget) {
    if (!widget)
        return;
    if (FrameOf(widget) == this) {
        g_activeFrame = this;
        return;
    }
    if (g_activeFrame != this || FrameOf(widget))
        return;
    auto* main = qobject_cast<QMainWindow*>(ViewerFrameHost().MainWindow());
    QWidget* documents = main ? main->centralWidget() : nullptr;
    if (documents && (widget == documents || documents->isAncestorOf(widget)))
        g_activeFrame = nullptr;
}

bool CImageFrameWnd::Create(QWidget* parent, const QRect& rect) {
    m_pHostWnd = parent;
    setParent(parent);
    setGeometry(rect);
    // The panes must exist before the filter and the signals are connected, since those handlers
    // use them. A failure here leaves nothing connected.
    if (!OnCreateClient())
        return false;
    // Keys pressed anywhere inside the frame pass the frame first.
    qApp->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { OnFocusChanged(now); });
    ConnectToolbar();
    // The commands follow every announced change (input, a page loaded).
    connect(CUiRefresh::Instance(), &CUiRefresh::Refresh, this, &CImageFrameWnd::UpdateCommandUI);
    UpdateCommandUI();
    // The first frame made serves the toolbar without waiting for the focus; a later one has to
    // earn its turn.
    if (!g_activeFrame)
        g_activeFrame = this;
    return true;
}

bool CImageFrameWnd::OnCreateClient() {
    if (!m_core.CreateClient())
        return false;
    m_core.m_splitter.setGeometry(rect());
    connect(m_core.m_pThumbView, &CThumbnailView::activated, this, [this] {
        if (m_core.m_showThumbnails)
            m_core.m_splitter.SetActivePane(0);
    });
    return true;
}

void CImageFrameWnd::InitialUpdateFrame() {
    m_core.m_pImageView->OnInitialUpdate();
    m_core.m_pThumbView->OnInitialUpdate();
    show();
}

void CImageFrameWnd::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_core.m_splitter.setGeometry(rect());
}

void CImageFrameWnd::ConnectToolbar() {
    // The viewer toolbar's boxes serve the frame that had the focus last.
    auto mine = [this] { return ToolbarFrame() == this; };
    if (QComboBox* zoom = CImageFrameCore::ToolbarZoomBox()) {
        // activated reports the user's choice and not a change made by code, so setting the box
        // from the program does not zoom again.
        connect(zoom, &QComboBox::activated, this, [this, mine] {
            if (mine())
                m_core.OnZoomBoxSelChange();
        });
        if (QLineEdit* edit = zoom->lineEdit())
            connect(edit, &QLineEdit::editingFinished, this, [this, mine] {
                if (mine())
                    m_core.OnZoomBoxKillFocus();
            });
    }
    if (QLineEdit* page = CImageFrameCore::ToolbarPageBox())
        connect(page, &QLineEdit::editingFinished, this, [this, mine] {
            if (mine())
                m_core.OnPageBoxKillFocus();
        });
}

void CImageFrameWnd::OnFocusChanged(QWidget* now) {
    if (!now || FrameOf(now) != this)
        return;
    g_activeFrame = this;
    // The pane that takes the focus becomes the active one.
    if (m_core.m_pThumbView && m_core.m_pThumbView->isAncestorOf(now))
        m_core.m_splitter.SetActivePane(0);
    else if (m_core.m_pImageView && (now == m_core.m_pImageView || m_core.m_pImageView->isAncestorOf(now)))
        m_core.m_splitter.SetActivePane(1);
}

void CImageFrameWnd::ReleaseImage() {
    CImageFileView* view = m_core.m_pImageView;
    if (!view)
        return;
    bool freed = false;
    {
        std::lock_guard lock(view->PageWindow().Lock());
        if (view->PageWindow().Bitmap().IsAllocated()) {
            view->PageWindow().Bitmap().Free();
            freed = true;
        }
    }
    // Called after the lock is released; it makes the viewer drop its cached picture and repaint
    // without the page.
    if (freed)
        view->PageWindow().BitmapChanged();
}

bool CImageFrameWnd::OnCmdMsg(int id) {
    QWidget* active = m_core.m_splitter.ActivePane();
    if (active && active == m_core.m_pImageView && m_core.m_pImageView->OnCommand(id))
        return true;
    if (active && active == m_core.m_pThumbView && m_core.m_pThumbView->OnCommand(id))
        return true;
    return m_core.OnCommand(id);
}

QAction* CImageFrameWnd::Action(int id) {
    QAction* a = m_actions.value(id);
    if (!a) {
        a = new QAction(this);
        a->setData(id);
        a->setObjectName(QStringLiteral("frameCommand%1").arg(id));
        connect(a, &QAction::triggered, this, [this, id] { OnCmdMsg(id); });
        m_actions.insert(id, a);
        // An id without a rule keeps a plain action, enabled and not checkable. UpdateCommandUI
        // skips such ids too, so both places must treat them alike.
        bool enabled = true, checked = false;
        if (m_core.UpdateCommand(id, enabled, checked)) {
            a->setEnabled(enabled);
            a->setCheckable(true);
            a->setChecked(checked);
        }
    }
    return a;
}

void CImageFrameWnd::UpdateCommandUI() {
    for (auto it = m_actions.begin(); it != m_actions.end(); ++it) {
        bool enabled = true, checked = false;
        if (!m_core.UpdateCommand(it.key(), enabled, checked))
            continue;
        it.value()->setEnabled(enabled);
        it.value()->setCheckable(true);
        // setChecked does not emit triggered, so a refresh cannot run the command. It also
        // corrects the check that Qt flips by itself when the user triggers a checkable action.
        it.value()->setChecked(checked);
    }
}

// Sees the events of the whole application, so the key part first tests that the widget lies in
// this frame. Returning true swallows a key press; clicks and focus events are just observed and
// go on to their widget.
bool CImageFrameWnd::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // Activating a window moves the focus as well; only the user's own click or key counts.
    if ((type == QEvent::FocusIn &&
         static_cast<QFocusEvent*>(event)->reason() != Qt::ActiveWindowFocusReason) ||
        type == QEvent::MouseButtonPress) {
        OnUserTurnedTo(qobject_cast<QWidget*>(watched));
        return false;
    }
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || FrameOf(widget) != this)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (type == QEvent::ShortcutOverride) {
        // A key the frame takes is kept from the application's shortcuts and comes as a key press.
        if (m_core.TranslateShortcut(*key, false))
            event->accept();
        return false;
    }
    return m_core.TranslateShortcut(*key, true);
}

// Gets the wheel events the panes did not accept. Accepting them here keeps them from scrolling
// the host window.
void CImageFrameWnd::wheelEvent(QWheelEvent* event) {
    if (m_core.m_pThumbView)
        m_core.m_pThumbView->RefreshCurrentThumb();
    event->accept();
}
