/*
 * Builds the two panes of an image frame, thumbnail strip and page viewer, in one splitter and
 * turns the frame's commands, shortcut keys and toolbar boxes into calls on them. CreateClient
 * makes and links the panes; until it has run there is nothing for commands to reach. OnCommand
 * and TranslateShortcut carry out, while UpdateCommand reports what is enabled or checked. Page,
 * zoom, tool and per-page rotation are kept in the viewer; whether the strip is shown is kept
 * here. Toolbar widgets belong to the host and are looked up at each use.
 */
#include "viewer/CImageFrameCore.h"

#include "base/TextNumbers.h"
#include "docparts/DocPartsHost.h"
#include "viewer/CImageFileView.h"
#include "viewer/CImgViewer.h"
#include "viewer/CThumbnailView.h"
#include "viewer/ViewerFrameHost.h"
#include "viewer/ViewerHost.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>

namespace {

QWidget* Toolbar() {
    return ViewerHost().ViewerToolbar();
}

// The viewer toolbar's action of a command (null when there is none).
QAction* ToolbarAction(int id) {
    // Toolbar actions carry their command id in their data.
    if (QWidget* bar = Toolbar())
        for (QAction* a : bar->actions())
            if (a->data().toInt() == id)
                return a;
    return nullptr;
}

} // namespace

CImageFrameCore::CImageFrameCore(QWidget* frame)
    : m_pFrame(frame), m_showThumbnails(ViewerFrameHost().ShowThumbnailsAtStart()), m_splitter(frame),
      m_thumbSize(DocPartsHost().ThumbnailSize()) {
    // Hidden explicitly, the splitter stays hidden even when the frame is shown, until
    // CreateClient has filled it and calls show.
    m_splitter.hide();
}

CImageFrameCore::~CImageFrameCore() = default;

// Found by object name at any depth of the toolbar; null when either the toolbar or the box is
// missing, so callers test the result.
QComboBox* CImageFrameCore::ToolbarZoomBox() {
    QWidget* bar = Toolbar();
    return bar ? bar->findChild<QComboBox*>(QStringLiteral("zoomBox")) : nullptr;
}

QLineEdit* CImageFrameCore::ToolbarPageBox() {
    QWidget* bar = Toolbar();
    return bar ? bar->findChild<QLineEdit*>(QStringLiteral("pageBox")) : nullptr;
}

QComboBox* CImageFrameCore::ToolbarDespeckleBox() {
    QWidget* bar = Toolbar();
    return bar ? bar->findChild<QComboBox*>(QStringLiteral("despeckleSizeBox")) : nullptr;
}

// Call it once per frame, since each call adds another pair of panes. The host's starting choice,
// read in the constructor, decides whether the strip begins to load or is hidden.
bool CImageFrameCore::CreateClient() {
    m_splitter.setObjectName(QStringLiteral("imageFrameSplitter"));
    auto* view = new CImageFileView();
    auto* thumbs = new CThumbnailView();
    // Column 0 the strip, column 1 the page viewer.
    m_splitter.addWidget(thumbs);
    // The order of the addWidget calls fixes the column numbers that the stretch factor and the
    // active pane use below. The panes are made without a parent; the splitter takes ownership
    // here.
    m_splitter.addWidget(view);
    view->resize(2, 2);
    thumbs->resize(m_thumbSize.width() + 50, 50);
    // The strip gets the thumbnail width plus 50, the viewer the rest but at least 2. With
    // 128-wide thumbnails in an 800-wide frame that is 178 and 622.
    m_splitter.setSizes(
        {m_thumbSize.width() + 50, std::max(2, m_pFrame->width() - m_thumbSize.width() - 50)});
    // Gives the extra width to the viewer when the frame grows; the strip keeps its own.
    m_splitter.setStretchFactor(1, 1);
    m_splitter.show();

    m_pImageView = view;
    m_pThumbView = thumbs;
    view->m_pThumbnails = thumbs;
    thumbs->m_pImageView = view;
    // What the viewer tells its strip.
    QObject::connect(view, &CImageFileView::stripCurrentChanged, thumbs, &CThumbnailView::FollowView);
    // The page count sent with the signal is dropped. The viewport is updated because a scroll
    // area paints its content there, not on the widget itself.
    QObject::connect(view, &CImageFileView::stripRebuild, thumbs, [thumbs](int) {
        thumbs->viewport()->update();
        thumbs->RebuildThumbs();
    });
    // Pages count from 1 in the viewer and thumbnails from 0 in the strip: page 3 loads thumbnail
    // 2.
    QObject::connect(view, &CImageFileView::stripReloadThumb, thumbs,
                     [thumbs](int page) { thumbs->LoadThumb(page - 1); });
    QObject::connect(view, &CImageFileView::stripRotateCurrent, thumbs,
                     [thumbs](int quarters) { thumbs->RotateCurrentThumb(quarters * 90); });
    // Sets the size the strip already has, purely to make it lay itself out again.
    QObject::connect(view, &CImageFileView::stripRelayout, thumbs,
                     [thumbs] { thumbs->SetThumbSize(thumbs->m_thumbWidth, thumbs->m_thumbHeight); });

    thumbs->SetThumbSize(m_thumbSize.width(), m_thumbSize.height());
    if (!m_showThumbnails) {
        // A hidden column loads no pictures until it is shown.
        m_splitter.HideColumn();
        thumbs->m_stopLoading = 1;
    }
    m_splitter.SetActivePane(1);
    if (m_showThumbnails) {
        thumbs->m_stopLoading = 0;
        thumbs->m_shown = 1;
        thumbs->LoadVisibleThumbs();
    }
    return true;
}

// Expects 0 or 1 and answers 1 either way. An unchanged state returns early, so thumbnails are not
// loaded again. The stored value also drives the check mark of command 32310.
int CImageFrameCore::ShowThumbnails(int show) {
    if (show == m_showThumbnails)
        return 1;
    m_showThumbnails = show;
    if (show) {
        m_splitter.ShowColumn();
        if (m_pThumbView) {
            m_pThumbView->m_stopLoading = 0;
            m_pThumbView->m_shown = 1;
            m_pThumbView->LoadVisibleThumbs();
        }
    } else {
        m_splitter.HideColumn();
        if (m_pThumbView)
            m_pThumbView->m_stopLoading = 1;
    }
    if (QWidget* main = ViewerFrameHost().MainWindow())
        main->update();
    return 1;
}

bool CImageFrameCore::HasSelection() const {
    return m_pImageView && m_pImageView->PageWindow().Selection() != nullptr;
}

// True means the frame claims the key. With execute false nothing runs, so a ShortcutOverride can
// be answered before the matching KeyPress arrives. The Ctrl keys are claimed only while their
// command is possible and otherwise pass on to whoever has the focus.
bool CImageFrameCore::TranslateShortcut(const QKeyEvent& event, bool execute) {
    if (event.type() != QEvent::KeyPress && event.type() != QEvent::ShortcutOverride)
        return false;
    const bool ctrl = event.modifiers() & Qt::ControlModifier;
    const int key = event.key();
    CImageFileView* view = m_pImageView;
    // Uses view without a test, so each condition that leads here must check it first.
    auto run = [&](int id) {
        if (execute)
            view->OnCommand(id);
        return true;
    };
    if (ctrl && key == Qt::Key_C && view && HasSelection())
        return run(57634);
    if (ctrl && key == Qt::Key_X && view && HasSelection())
        return run(57635);
    if (ctrl && key == Qt::Key_V && view && view->CanPaste())
        return run(57637);
    if (ctrl && key == Qt::Key_Z && view && view->m_undoAvailable) {
        if (execute)
            view->Undo();
        return true;
    }
    // Claimed even when there is no selection to act on, unlike the Ctrl keys above; the keypad
    // keys below behave the same way.
    if (key == Qt::Key_Backspace || key == Qt::Key_Delete) {
        if (view && HasSelection() && execute)
            view->OnCommand(32810);
        return true;
    }
    // Plus and minus on the main keyboard lack this modifier and are not claimed.
    const bool keypad = event.modifiers() & Qt::KeypadModifier;
    if (keypad && key == Qt::Key_Plus) {
        if (view && view->CanZoomIn() && execute)
            view->ZoomIn();
        return true;
    }
    if (keypad && key == Qt::Key_Minus) {
        if (view && view->HasScrollBars() && execute)
            view->ZoomOut();
        return true;
    }
    return false;
}

// Turns what is shown, not the file; quarters are clockwise. Does nothing while the viewer is
// already turning.
void CImageFrameCore::RotateView(int quarters) {
    CImageFileView* view = m_pImageView;
    if (!view || view->m_rotating)
        return;
    const int page = view->m_currentPage;
    // The sum is kept within 0 to 3: a page at 3 quarters turned by 2 more gives 5 % 4 = 1, so 90
    // degrees. This needs a non-negative argument, which is why a left turn is passed as 3 and not
    // -1. The range test covers page 0, when no page is shown.
    if (page >= 1 && page <= int(view->m_pageRotation.size()))
        view->m_pageRotation[size_t(page - 1)] = (view->m_pageRotation[size_t(page - 1)] + quarters) % 4;
    view->PageWindow().RotatePerspective(quarters * 90);
    if (m_pThumbView)
        m_pThumbView->RotateCurrentThumb(quarters * 90);
}

// The buttons are set even when the mode is unchanged: clicking a checked action unchecks it, and
// this puts the mark back.
void CImageFrameCore::SetTool(int mode) {
    CImageFileView* view = m_pImageView;
    if (view && view->m_toolMode != mode) {
        view->m_toolMode = mode;
        view->PageWindow().m_tool = mode;
    }
    // The toolbar's two check-group buttons follow.
    if (QAction* scroll = ToolbarAction(32200)) {
        // Must come first, because Qt ignores setChecked on an action that is not checkable.
        scroll->setCheckable(true);
        scroll->setChecked(mode == 0);
    }
    if (QAction* select = ToolbarAction(32201)) {
        select->setCheckable(true);
        select->setChecked(mode == 1);
    }
}

// True means the id is known, not that something happened: without a viewer, its commands are
// still accepted.
bool CImageFrameCore::OnCommand(int id) {
    CImageFileView* view = m_pImageView;
    switch (id) {
    case 32100:
    case 32101:
    case 32102:
    case 32103:
    case 32104:
    case 32105:
    case 32106:
    case 32203:
    case 32204:
    case 32206:
    case 32207:
    case 32209:
    case 32210:
    case 32802:
    case 32803:
    case 32810:
    case 32811:
    case 57634:
    case 57635:
    case 57637:
    case 57643:
        if (view)
            view->OnCommand(id);
        return true;
    case 32300:
        // Three quarters clockwise, which is one quarter to the left.
        RotateView(3);
        return true;
    case 32301:
        RotateView(1);
        return true;
    case 32302:
        RotateView(2);
        return true;
    case 32303:
        if (view)
            view->AutoDeskew();
        return true;
    case 32304: {
        // Menu 320: the two ways of manual deskewing; its commands come back to the frame.
        QMenu menu(m_pFrame);
        menu.setObjectName(QStringLiteral("menu320"));
        const std::pair<int, const char*> items[] = {{32811, "水平線を指定して補正"},
                                                     {32812, "角度を指定して補正"}};
        for (const auto& item : items) {
            const int cmd = item.first;
            QAction* a = menu.addAction(QString::fromUtf8(item.second));
            QObject::connect(a, &QAction::triggered, m_pFrame, [this, cmd] { OnCommand(cmd); });
        }
        // Blocks until the menu closes, so the menu can live on the stack; a chosen entry
        // re-enters OnCommand through the connection above.
        menu.exec(QCursor::pos());
        return true;
    }
    case 32305:
        if (view) {
            QComboBox* box = ToolbarDespeckleBox();
            // Levels start at 1: the first entry of the box gives 1, as does a missing box.
            view->Despeckle((box ? box->currentIndex() : 0) + 1);
        }
        return true;
    case 32200:
        SetTool(0);
        return true;
    case 32201:
        SetTool(1);
        return true;
    case 32804:
        if (m_pThumbView)
            m_pThumbView->SetThumbSize(64, 64);
        return true;
    case 32805:
        if (m_pThumbView)
            m_pThumbView->SetThumbSize(128, 128);
        return true;
    case 32806:
        if (m_pThumbView)
            m_pThumbView->SetThumbSize(192, 192);
        return true;
    case 32310:
        ShowThumbnails(m_showThumbnails ? 0 : 1);
        return true;
    case 32807:
    case 32808:
    case 32809:
    case 32812:
        return true;
    default:
        return false;
    }
}

// Starts from enabled and unchecked, and each case changes only what differs. False means the id
// is not handled here.
bool CImageFrameCore::UpdateCommand(int id, bool& enabled, bool& checked) const {
    const CImageFileView* view = m_pImageView;
    checked = false;
    enabled = true;
    switch (id) {
    case 32810:
    case 57634:
        enabled = view && HasSelection();
        return true;
    case 32201:
        checked = view && view->m_toolMode == 1;
        return true;
    case 32200:
        checked = view && view->m_toolMode == 0;
        return true;
    case 32807:
        enabled = view && view->CanAddPage();
        return true;
    case 32808:
    case 32809:
        enabled = view && view->m_canAddPages && view->m_pageCount > 1;
        return true;
    case 57643:
        enabled = view && view->m_undoAvailable;
        return true;
    case 57635:
        enabled = HasSelection();
        return true;
    case 57637:
        enabled = view && view->CanPaste();
        return true;
    case 32203:
        enabled = view && view->CanZoomIn();
        return true;
    case 32204:
        enabled = view && view->HasScrollBars();
        return true;
    case 32106:
        enabled = view && !view->m_workPath.isEmpty();
        return true;
    case 32802:
    case 32803:
        checked = view && view->m_displayItem == (id == 32802 ? 1 : 2);
        return true;
    case 32804:
    case 32805:
    case 32806:
        // Compares the width alone; a strip of some other width leaves all three sizes unchecked.
        checked = m_pThumbView && m_pThumbView->m_thumbWidth == (id == 32804 ? 64 : id == 32805 ? 128 : 192);
        return true;
    case 32310:
        checked = m_showThumbnails != 0;
        return true;
    case 32206:
    case 32207:
    case 32208:
    case 32209:
    case 32210:
        enabled = view && view->m_pageCount > 1;
        return true;
    case 32205:
        return true;
    default:
        // Ids in this range without a case above are decided by the viewer; those outside it, such
        // as 32100, are refused.
        if (id < 32200 || id > 32812)
            return false;
        enabled = view ? view->CanEditCommand(id) : m_pThumbView != nullptr;
        return true;
    }
}

// The table follows the order of the box entries, 0 being the whole page: index 3 gives 50
// percent. Index -1, for no box or no choice, is ignored.
void CImageFrameCore::OnZoomBoxSelChange() {
    QComboBox* box = ToolbarZoomBox();
    const int index = box ? box->currentIndex() : -1;
    static const int zoom[] = {0, 10, 25, 50, 75, 100};
    if (!m_pImageView || index < 0 || index > 5)
        return;
    m_pImageView->SetZoomPercent(zoom[index]);
}

// Takes the number typed at the start of the text. Anything above 100 is cut to 100 here, because
// SetZoomPercent refuses larger values; 0 means the whole page and negative numbers are ignored.
void CImageFrameCore::OnZoomBoxKillFocus() {
    QComboBox* box = ToolbarZoomBox();
    if (!m_pImageView || !box)
        return;
    const int value = LeadingNumber(box->currentText());
    if (value > 100)
        m_pImageView->SetZoomPercent(100);
    else if (value >= 0)
        m_pImageView->SetZoomPercent(value);
}

void CImageFrameCore::OnPageBoxKillFocus() {
    QLineEdit* box = ToolbarPageBox();
    if (!m_pImageView || !box)
        return;
    int page = LeadingNumber(box->text());
    // The lower limit comes before the upper one, so without pages the result is 0 and not 1. In a
    // file of 12 pages, 0 becomes 1 and 99 becomes 12.
    if (page <= 0)
        page = 1;
    if (page > m_pImageView->m_pageCount)
        page = m_pImageView->m_pageCount;
    // No page change is needed, but the typed text may differ from the number used, so the box is
    // rewritten: 99 on the last of 12 pages turns back into 12.
    if (page == m_pImageView->m_currentPage)
        box->setText(QString::number(page));
    else
        m_pImageView->GoToPage(page);
}
