/*
 * Shows an image file one page at a time, with zoom, display turns and edits, by driving the
 * embedded page window m_imgViewer. A file enters through OpenFile, LoadDocument counts its pages,
 * and LoadPageIntoWindow puts one on show, for later page changes too. Commands from the actions,
 * the menus and the page window meet in OnCommand. Edits consult the owner dialog when m_pOwnerDlg
 * is set. A zoom of 0 stands for the whole page. Page and zoom changes are reported by the strip
 * signals and either to m_pNotifyWnd or to the toolbar boxes.
 */
#include "viewer/CImageFileView.h"

#include "base/DiskUtils.h"
#include "base/RegisteredMessages.h"
#include "base/StringPatternRec.h"
#include "base/TextNumbers.h"
#include "docparts/CStrAnnDlg.h"
#include "formats/ImageFileOps.h"
#include "formats/PdfPageFormatHandler.h"
#include "imaging/ImagingTypes.h"
#include "platform/MessageBox.h"
#include "platform/RegisteredMessage.h"
#include "platform/SettingsStore.h"
#include "platform/StringTable.h"
#include "platform/UiRefresh.h"
#include "platform/WaitCursor.h"
#include "viewer/EditingHost.h"
#include "viewer/ViewerHost.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QResizeEvent>
#include <QToolBar>
#include <QWheelEvent>
#include <algorithm>

namespace {

constexpr int kMsgSortedColour = 117;
constexpr int kMsgNoOpenMemory = 1011;
constexpr int kMsgStampOutside = 2058;
constexpr int kStrWholePage = 309;
// The two box ids are compared with the data of the toolbar's actions in ViewerToolbarControl,
// which is how the boxes are found.
constexpr int kZoomBox = 32205;
constexpr int kPageBox = 32208;
constexpr int kMinPageWindow = 32;
constexpr int kZoomStep = 5;

// The commands of the view and their menu texts.
struct CommandText {
    int id;
    const char* text;
};
// The constructor makes one action from each row, and TextOf serves the menus from the same rows.
// A menu id without a row would get an empty text, and an id whose action is looked up and used
// without a null check must have a row here. QMenu shows the part after a tab in its shortcut
// column; that binds no key.
constexpr CommandText kCommands[] = {
    {32203, "拡大"},
    {32204, "縮小"},
    {32100, "全体表示"},
    {32101, "10％"},
    {32102, "25％"},
    {32103, "50％"},
    {32104, "75％"},
    {32105, "100％"},
    {32106, "選択範囲に拡大"},
    {32206, "最初のページ"},
    {32207, "前のページ"},
    {32209, "次のページ"},
    {32210, "最後のページ"},
    {32300, "左へ90度回転"},
    {32301, "右へ90度回転"},
    {32302, "180度回転"},
    {32303, "自動傾き補正"},
    {32304, "手動傾き補正"},
    {32811, "水平線を指定して補正"},
    {32812, "角度を指定して補正"},
    {32816, "キャンセル"},
    {32817, "実行"},
    {32305, "ゴミ取り"},
    {32307, "網掛けを実行"},
    {32835, "黒　斜線"},
    {32836, "黒　縦線"},
    {32837, "黒　横線"},
    {32838, "赤　斜線"},
    {32839, "赤　縦線"},
    {32840, "赤　横線"},
    {32841, "黒"},
    {32843, "赤"},
    {32845, "グレー"},
    {32826, "文字入れを実行"},
    {32827, "文字入れ設定"},
    {32867, "白黒に変換"},
    {32868, "白赤に変換"},
    {32810, "削除(&D)\tDel"},
    {57634, "コピー(&C)\tCtrl+C"},
    {57635, "切り取り(&T)\tCtrl+X"},
    {57637, "貼り付け(&P)\tCtrl+V"},
    {57643, "元に戻す(&U)\tCtrl+Z"},
    {32802, "細線強調"},
    {32803, "グレー階調"},
    {32872, "高解像度表示"},
    {32874, "高解像度表示"},
    {32807, "ページ追加"},
    {32808, "ページ削除"},
    {32809, "ページ入れ替え"},
    {32813, "LPR印刷"},
    {57607, "印刷"},
    {57609, "印刷プレビュー"},
};

QString TextOf(int id) {
    for (const CommandText& c : kCommands)
        if (c.id == id)
            return QString::fromUtf8(c.text);
    return QString();
}

// The six hatch ids follow one another, so id - kHatchFirst is the owner's pattern number 0 to 5:
// the first three are black, the last three red.
constexpr int kHatchFirst = 32835;
// In the order of the owner's colour numbers: 0 black, 1 red, 2 grey. The ids lie two apart, which
// OnCommand relies on when it turns an id into a number.
constexpr int kStampColours[] = {32841, 32843, 32845};

// The page limit for adding pages of a source kind.
int PageLimitOf(int sourceKind) {
    return sourceKind == 2 ? 1 : sourceKind == 3 ? 10000 : 65535;
}

} // namespace

CImageFileView::CImageFileView(QWidget* parent) : CView(nullptr, parent), m_imgViewer(this) {
    setObjectName(QStringLiteral("imageFileView"));
    m_imgViewer.setObjectName(QStringLiteral("ctl%1").arg(kPageWindowId));
    m_imgViewer.hide();
    // The lambda reads m_pOwnerDlg at each call, so an owner set after construction is found too.
    // Without one it answers null.
    m_imgViewer.SetProgressProvider(
        [this]() -> QProgressBar* { return m_pOwnerDlg ? m_pOwnerDlg->ProgressControl() : nullptr; });
    connect(&m_imgViewer, &CImgViewer::rightButtonUp, this, &CImageFileView::OnPageWindowRightButtonUp);
    connect(&m_imgViewer, &CImgViewer::viewAreaChanged, this, &CImageFileView::OnPageWindowViewArea);
    connect(&m_imgViewer, &CImgViewer::scrolledBy, this, &CImageFileView::OnPageWindowScrolled);
    connect(&m_imgViewer, &CImgViewer::commandToParent, this, [this](int id) { OnCommand(id); });

    for (const CommandText& c : kCommands) {
        auto* action = new QAction(QString::fromUtf8(c.text), this);
        action->setObjectName(QStringLiteral("action%1").arg(c.id));
        action->setData(c.id);
        const int id = c.id;
        connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
        // The view is the parent of the actions and deletes them; m_actions holds plain pointers
        // for the look-up by id.
        m_actions.insert(c.id, action);
    }
    for (int id = kHatchFirst; id < kHatchFirst + 6; ++id)
        m_actions.value(id)->setCheckable(true);
    for (int id : kStampColours)
        m_actions.value(id)->setCheckable(true);
    for (int id : {32802, 32803, 32872, 32874})
        m_actions.value(id)->setCheckable(true);

    m_tempFolder = GetTempWorkPath();
    m_canEditImage = ViewerHost().CanEditImage() ? 1 : 0;
    m_canAddPages = m_canEditImage;
    ResetDocument();
}

CImageFileView::~CImageFileView() {
    // The files a reset deletes are deleted now.
    if (m_workPathIsTemp && !m_workPath.isEmpty())
        QFile::remove(m_workPath);
    if (!m_tempPath.isEmpty())
        QFile::remove(m_tempPath);
}

// ---------------------------------------------------------------- creation and layout

int CImageFileView::DisplayItemFromSettings() const {
    // 1 is the thin-line display and 2 the grey one, the same values that commands 32802 and 32803
    // set.
    return ViewerHost().DisplayMode() ? 1 : 2;
}

// The window exists from construction on but stays hidden until this runs. OnInitialUpdate,
// OpenFile and ShowBitmapResource all call it, whichever comes first; later calls return at once
// and leave size and display item alone.
void CImageFileView::CreatePageWindow() {
    if (m_pageWindowCreated)
        return;
    m_imgViewer.setGeometry(0, 0, std::max(width(), kMinPageWindow), std::max(height(), kMinPageWindow));
    m_imgViewer.show();
    m_displayItem = DisplayItemFromSettings();
    m_pageWindowCreated = true;
}

void CImageFileView::OnInitialUpdate() {
    CreatePageWindow();
}

void CImageFileView::resizeEvent(QResizeEvent* event) {
    CView::resizeEvent(event);
    // The page window fills the view but never gets smaller than 32 in either direction: a view of
    // 10 by 200 gets a page window of 32 by 200, cut off at the view's edge.
    m_imgViewer.setGeometry(0, 0, std::max(event->size().width(), kMinPageWindow),
                            std::max(event->size().height(), kMinPageWindow));
    emit stripCurrentChanged();
}

void CImageFileView::wheelEvent(QWheelEvent* event) {
    event->accept(); // only the page window scrolls
}

// ---------------------------------------------------------------- opening and loading

bool CImageFileView::OpenFile(const QString& displayName, const QString& path) {
    if (!m_pageWindowCreated) {
        CreatePageWindow();
        m_undoAvailable = 0;
    }
    // Tested after the window is made, so an empty path still leaves a page window on show, and a
    // file already open stays as it is.
    if (path.isEmpty())
        return false;
    // The display name (not the path) of the previous call tells whether this file is shown.
    const bool isNew = path != m_displayName;
    if (!isNew && m_currentPage == 1)
        return true;
    m_savedZoom = m_zoomPercent;
    // The context menu stays off during the load and comes back at the end of a successful one.
    // Each failing way out below leaves it off, so no menu opens over a placeholder.
    m_contextMenuEnabled = 0;
    if (isNew) {
        m_displayName = displayName;
        m_sourcePath = path;
        m_workPath = path;
        m_workPathIsTemp = 0;
        m_undoAvailable = 0;
    }
    m_currentPage = 1;
    if (!LoadDocument()) {
        // Forget the name, so that opening the same file again tries again rather than
        // answering true for a page that is not shown.
        m_displayName.clear();
        return false;
    }
    if (isNew)
        emit stripRebuild(m_pageCount);
    else
        emit stripReloadThumb(1);
    // Set after the load on purpose: LoadDocument and LoadPageIntoWindow read the 0 to tell a
    // first file, which starts at whole page, from a later one, which keeps the zoom in force.
    m_fileShown = 1;
    m_contextMenuEnabled = 1;
    return true;
}

bool CImageFileView::LoadDocument() {
    // The frame's commands follow the pages now loaded (or the failure), once this returns.
    CUiRefresh::Request();
    m_loadFailed = 0;
    {
        // The block ends the wait cursor object before the code below can open a message box.
        CWaitCursor wait;
        const int count = GetImagePageCount(m_workPath);
        // A file whose pages cannot be counted is still tried as one page, so that OpenPage finds
        // the real reason of the failure. It also keeps the rotation list from being empty.
        m_pageCount = count > 0 ? count : 1;
    }
    // Must come before LoadPageIntoWindow, which reads the entry page - 1. Display turns of the
    // file shown before are dropped here.
    m_pageRotation.assign(size_t(m_pageCount), 0);
    if (LoadPageIntoWindow(m_currentPage)) {
        UpdatePageDisplay();
        update();
        emit stripCurrentChanged();
        // First file since a reset: whole page. For a later one LoadPageIntoWindow has already put
        // the zoom and corner back.
        if (!m_fileShown) {
            m_imgViewer.SetZoom(0, false);
            m_zoomPercent = 0;
            UpdateZoomDisplay();
        }
        m_toolMode = 0;
        return true;
    }
    // m_loadFailed is 1 when memory ran out and 2 when the page check gave a reason. With 0 the
    // failure has no message of its own, and the window is left alone unless the PDF case below
    // applies.
    if (m_loadFailed) {
        ShowLoadFailure();
    } else if (m_imgViewer.m_loadResult == ImgErrNotImage && CPdfPageFormatHandler().Recognises(m_workPath)) {
        // Our PDF reader gives only pages made of images; a page with text or vector content
        // is shown as a placeholder.
        ShowBitmapResource(kBitmapCannotShowImage);
    }
    return false;
}

void CImageFileView::ShowLoadFailure() {
    // The message has to come first: ShowBitmapResource resets the document, which clears both
    // paths and m_loadFailed. The source path is preferred because the work path may be a
    // temporary copy the user does not know.
    if (m_loadFailed == 2)
        AppMessageBox(m_imgViewer.m_pageCheck.Message(m_sourcePath.isEmpty() ? m_workPath : m_sourcePath),
                      MB_OK | MB_ICONERROR);
    else
        AppMessageBoxId(kMsgNoOpenMemory, MB_OK | MB_ICONERROR);
    ShowBitmapResource(kBitmapCannotShowFile);
}

// Puts a page into the window and takes over its size, depth and resolution. On failure the page
// number and these values stay those of the page before, and m_loadFailed tells the caller whether
// there is something to report; showing it is left to the caller.
bool CImageFileView::LoadPageIntoWindow(int page) {
    if (page <= 0 || page > m_pageCount)
        return false;
    // The undo state belongs to the page being left. It is cleared before the load, so a page
    // change that fails loses it as well.
    if (page != m_currentPage)
        m_undoAvailable = 0;
    // Read before OpenPage, while the scroll position still belongs to the old page.
    const int corner = GetScrollCorner();
    bool loaded = false;
    {
        CWaitCursor wait;
        loaded = m_imgViewer.OpenPage(m_workPath, page);
    }
    if (!loaded) {
        if (m_imgViewer.m_loadResult == ImgErrNoMemory)
            m_loadFailed = 1;
        else if (!m_imgViewer.m_pageCheck.Reason().isEmpty())
            m_loadFailed = 2;
        return false;
    }
    // Noted before the turn below and put back afterwards, because a viewAreaChanged signal during
    // the turn would make OnPageWindowViewArea overwrite m_zoomPercent.
    m_savedZoom = m_zoomPercent;
    m_pageResolution = m_imgViewer.m_xResolution;
    m_pageBits = m_imgViewer.m_bitsPerPixel;
    // The window's sizes are compared as 64-bit numbers; a larger one is held at the highest int
    // instead of wrapping to a negative length, which would pass the length tests in
    // CanEditCommand.
    m_pageHeight = int(std::min<int64_t>(m_imgViewer.m_height, INT32_MAX));
    m_pageWidth = int(std::min<int64_t>(m_imgViewer.m_width, INT32_MAX));
    m_currentPage = page;
    // The page comes from the file unturned, so the quarter turns made earlier with RotateView are
    // applied again as one angle: 3 stored turns give 270 degrees. m_rotating keeps RotateView out
    // meanwhile.
    if (const int turns = m_pageRotation[size_t(page - 1)]; turns != 0 && !m_rotating) {
        m_rotating = 1;
        m_imgViewer.RotatePerspective(turns * 90);
        m_rotating = 0;
    }
    if (m_fileShown) {
        m_zoomPercent = m_savedZoom;
        // At whole page there is nothing to scroll, so the corner matters just for a fixed zoom.
        if (m_zoomPercent != 0)
            ScrollToCorner(corner);
    }
    return true;
}

// Typed numbers outside the document go to its nearest end: with 5 pages, 0 leads to page 1 and 12
// to page 5. True means that the input was taken, not that the page loaded, since GoToPage reports
// its own failures and its result is dropped.
bool CImageFileView::GoToTypedPage(const QString& text) {
    if (!m_fileShown || m_pageCount < 1)
        return false;
    const int page = std::clamp(LeadingNumber(text), 1, m_pageCount);
    if (page != m_currentPage)
        GoToPage(page);
    return true;
}

bool CImageFileView::GoToPage(int page) {
    if (page == m_currentPage)
        return true;
    if (!m_fileShown)
        m_undoAvailable = 0;
    // Cleared here because LoadPageIntoWindow sets it on some failures and never clears it; an old
    // value would bring up the wrong message.
    m_loadFailed = 0;
    if (!LoadPageIntoWindow(page)) {
        if (m_loadFailed)
            ShowLoadFailure();
        return false;
    }
    UpdatePageDisplay();
    update();
    emit stripCurrentChanged();
    m_currentPage = page;
    const int corner = GetScrollCorner();
    if (m_fileShown && m_savedZoom != 0)
        ScrollToCorner(corner);
    return true;
}

bool CImageFileView::ShowBitmapResource(int id) {
    m_contextMenuEnabled = 0;
    // Loaded before anything is reset, so a missing picture leaves the open file and its paths in
    // place.
    const QImage image(QStringLiteral(":/bitmaps/%1.png").arg(id));
    if (image.isNull())
        return false;
    CreatePageWindow();
    // The reset comes before SetBitmap and the strip is emptied with a count of 0, so the
    // placeholder belongs to no file: commands that test the work path or the page count then do
    // nothing or are refused.
    ResetDocument();
    emit stripRebuild(0);
    m_imgViewer.SetBitmap(image);
    return true;
}

void CImageFileView::ResetDocument() {
    CUiRefresh::Request(); // the frame's commands follow the empty view
    m_displayName.clear();
    m_sourcePath.clear();
    // The work file is deleted just when this view marked it as temporary; otherwise m_workPath is
    // the path given to OpenFile, that is, the user's own file. Clearing path and flag afterwards
    // keeps the destructor from deleting again.
    if (m_workPathIsTemp && !m_workPath.isEmpty())
        QFile::remove(m_workPath);
    // No file is open after a reset, whoever owned the file shown.
    m_workPath.clear();
    m_workPathIsTemp = 0;
    if (!m_tempPath.isEmpty()) {
        QFile::remove(m_tempPath);
        m_tempPath.clear();
    }
    m_tempFolder.clear();
    m_pageCount = 0;
    m_currentPage = 0;
    m_toolMode = 0;
    m_undoAvailable = 0;
    m_canAddPages = 0;
    m_rotating = 0;
    m_fileShown = 0;
    m_loadFailed = 0;
    m_pageRotation.clear();
    m_displayItem = DisplayItemFromSettings();
}

// ---------------------------------------------------------------- zoom

void CImageFileView::ApplyFixedZoom(int percent) {
    // A percent at which the page shows no scroll bar falls back to 0, since the whole page is
    // visible then. Asking for 10 on a page that fits at 10 therefore ends with m_zoomPercent 0,
    // and callers must read the member rather than assume their value. The display is left to the
    // caller, through UpdateZoomDisplay.
    m_zoomPercent = percent;
    m_imgViewer.SetZoom(percent, false);
    if (percent != 0 && HasNoScrollBars()) {
        m_imgViewer.SetZoom(0, false);
        m_zoomPercent = 0;
    }
}

// Returns the zoom now in force, which may be 0 although another percent was asked for, or -1 for
// a value outside 0..100, with nothing changed: 150 gives -1.
int CImageFileView::SetZoomPercent(int percent) {
    if (percent > 100 || percent < 0)
        return -1;
    ApplyFixedZoom(percent);
    UpdateZoomDisplay();
    return m_zoomPercent;
}

void CImageFileView::ZoomIn() {
    // From whole page the next step is the smallest multiple of 5 that makes a scroll bar appear,
    // found by trying them in the window. If bars first show at 35, the steps 5 to 30 are passed
    // over and 35 stays set.
    if (m_zoomPercent == 0) {
        int found = 0;
        for (int z = kZoomStep; z <= 100 && !found; z += kZoomStep) {
            m_imgViewer.SetZoom(z, false);
            if (!HasNoScrollBars())
                found = z;
        }
        // No step up to 100 needed a bar, and the loop has left the window at 100, so whole page
        // is set again.
        if (!found)
            m_imgViewer.SetZoom(0, false);
        m_zoomPercent = found;
    } else if (m_zoomPercent < 100) {
        // The limit matters for a zoom that is no multiple of 5, as the zoom rectangle may leave:
        // 98 becomes 100, not 103.
        ApplyFixedZoom(std::min(m_zoomPercent + kZoomStep, 100));
    }
    UpdateZoomDisplay();
}

void CImageFileView::ZoomOut() {
    if (m_zoomPercent == 0) {
        ApplyFixedZoom(1); // stays only for a page that needs a bar even at 1 %
    } else {
        // 38 becomes 33, while 5 becomes 0 and so whole page. ApplyFixedZoom also ends at whole
        // page as soon as the bars are gone, so zooming out does not shrink the page below the
        // window.
        const int z = m_zoomPercent - kZoomStep;
        if (z <= 0) {
            m_imgViewer.SetZoom(0, false);
            m_zoomPercent = 0;
        } else {
            ApplyFixedZoom(z);
        }
    }
    UpdateZoomDisplay();
}

// Finds the widget by the id stored as data of its toolbar action. Null when the host has no
// toolbar or no action carries the id.
QWidget* CImageFileView::ViewerToolbarControl(int id) const {
    auto* toolbar = qobject_cast<QToolBar*>(ViewerHost().ViewerToolbar());
    if (!toolbar)
        return nullptr;
    for (QAction* action : toolbar->actions())
        if (action->data().toInt() == id)
            return toolbar->widgetForAction(action);
    return nullptr;
}

namespace {
// A null control, as ViewerToolbarControl may give, is ignored, because qobject_cast passes null
// on. A combo box that is not editable changes just when the text is one of its entries.
void ShowText(QWidget* control, const QString& text) {
    if (auto* combo = qobject_cast<QComboBox*>(control)) {
        if (combo->isEditable())
            combo->setEditText(text);
        else
            combo->setCurrentText(text);
    } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        edit->setText(text);
    }
}
} // namespace

void CImageFileView::UpdateZoomDisplay() {
    const QString text =
        m_zoomPercent == 0 ? LoadResString(kStrWholePage) : QString::asprintf("%d%%", m_zoomPercent);
    emit stripCurrentChanged();
    // The zoom goes to one place: to the notify window as a number when there is one, else to the
    // toolbar box as text. UpdatePageDisplay chooses in the same way.
    if (m_pNotifyWnd)
        SendRegisteredMessage(m_pNotifyWnd, WM_IMAGEFRAMEWND_CHANGEZOOM, quintptr(m_zoomPercent), 0);
    else
        ShowText(ViewerToolbarControl(kZoomBox), text);
}

void CImageFileView::UpdatePageDisplay() {
    if (m_pNotifyWnd)
        SendRegisteredMessage(m_pNotifyWnd, WM_IMAGEFRAMEWND_CHANGEPAGE, quintptr(m_currentPage),
                              qintptr(m_pageCount));
    else
        ShowText(ViewerToolbarControl(kPageBox), QString::number(m_currentPage));
}

bool CImageFileView::HasNoScrollBars() const {
    return !m_imgViewer.HasHorizontalBar() && !m_imgViewer.HasVerticalBar();
}

// A placeholder picture may have bars too, but the work path is empty then and the answer is
// false.
bool CImageFileView::HasScrollBars() const {
    return !m_workPath.isEmpty() && !HasNoScrollBars();
}

// Whole page counts as 0 and so passes, even for a small page on which ZoomIn finds no step and
// stays at whole page.
bool CImageFileView::CanZoomIn() const {
    return !m_workPath.isEmpty() && m_zoomPercent < 100;
}

// ---------------------------------------------------------------- scrolling

int CImageFileView::GetScrollCorner() const {
    // 1 is top left, 2 top right, 3 bottom left, 4 bottom right and 0 anywhere else. The left
    // corners are tested before the right ones, which decides for a page without sideways
    // scrolling: maxX is 0 there, and the answers are 1 at the top and 3 at the bottom.
    const QPoint pos = m_imgViewer.ScrollPosition();
    const int maxX = m_imgViewer.m_maxScrollX, maxY = m_imgViewer.m_maxScrollY;
    if (pos.y() == 0 && pos.x() == 0)
        return 1;
    if (pos.y() == 0 && pos.x() == maxX)
        return 2;
    if (pos.y() == maxY && pos.x() == 0)
        return 3;
    if (pos.y() == maxY && pos.x() == maxX)
        return 4;
    return 0;
}

int CImageFileView::ScrollToCorner(int corner) {
    // 0, the answer of GetScrollCorner away from the corners, leaves the position alone; the strip
    // is told all the same.
    if (corner >= 1 && corner <= 4) {
        const bool right = corner == 2 || corner == 4;
        const bool bottom = corner == 3 || corner == 4;
        m_imgViewer.SetScrollPosition(right ? m_imgViewer.m_maxScrollX : 0,
                                      bottom ? m_imgViewer.m_maxScrollY : 0);
        m_imgViewer.viewport()->update();
    }
    emit stripCurrentChanged();
    return 1;
}

bool CImageFileView::GetViewArea(QRect* area) const {
    if (!area)
        return false;
    *area = m_imgViewer.GetVisibleRect();
    return true;
}

// ---------------------------------------------------------------- page edits

QString CImageFileView::ToolPath() const {
    return m_toolFolder.isEmpty() ? QString() : m_toolFolder + QStringLiteral("/tolvex");
}

// Works through RotateBitmap and notes nothing in m_pageRotation, unlike RotateView. Takes 1 to 3
// clockwise quarters; 0 and a full turn are refused.
bool CImageFileView::RotatePage(int quarters) {
    if (quarters < 1 || quarters > 3)
        return false;
    CWaitCursor wait;
    return m_imgViewer.RotateBitmap(quarters * 90);
}

bool CImageFileView::AutoDeskew() {
    CWaitCursor wait;
    return m_imgViewer.AutoDeskew(ToolPath());
}

bool CImageFileView::Despeckle(int level) {
    CWaitCursor wait;
    return m_imgViewer.Despeckle(level, ToolPath());
}

// A success uses up m_undoAvailable and lets the owner refresh its buttons. A failure keeps the
// flag, so the command can be tried again.
bool CImageFileView::Undo() {
    if (!m_undoAvailable)
        return false;
    bool undone = false;
    {
        CWaitCursor wait;
        undone = m_imgViewer.Undo();
    }
    if (undone) {
        m_undoAvailable = 0;
        if (m_pOwnerDlg)
            m_pOwnerDlg->UpdateEditButtons();
    }
    return undone;
}

// Turns the display of the current page and remembers the turn for the next time the page is
// loaded. m_rotating makes a call that arrives during a turn do nothing, so the stored turns and
// the picture cannot drift apart.
void CImageFileView::RotateView(int quarters) {
    if (m_rotating || m_currentPage < 1 || m_currentPage > int(m_pageRotation.size()))
        return;
    m_rotating = 1;
    int& turns = m_pageRotation[size_t(m_currentPage - 1)];
    // The sum is kept within 0..3: 3 stored quarters and 3 more give 6 % 4 = 2. The window gets
    // just the new quarters, because it already shows the earlier ones.
    turns = (turns + quarters) % 4;
    m_imgViewer.RotatePerspective(quarters * 90);
    emit stripRotateCurrent(quarters);
    m_rotating = 0;
}

// ---------------------------------------------------------------- page-window notices

void CImageFileView::OnPageWindowViewArea(int zoom) {
    // The window has already changed its zoom here, so the value is taken over without calling
    // SetZoom again.
    m_zoomPercent = zoom;
    emit stripCurrentChanged();
    UpdateZoomDisplay();
}

void CImageFileView::OnPageWindowScrolled() {
    emit stripCurrentChanged();
}

void CImageFileView::OnPageWindowRightButtonUp() {
    if (!m_contextMenuEnabled)
        return;
    // The notify window hears of the click before the menu is built, so what it changes in reply
    // is seen by PrepareContextMenu.
    if (m_pNotifyWnd)
        SendRegisteredMessage(m_pNotifyWnd, WM_IMGVIEW_RBUTTONUP, 0, 0);
    PrepareContextMenu();
    // popup returns at once, so the menu has to live in a member; a local one would be destroyed
    // before the user could choose.
    m_contextMenu->popup(QCursor::pos());
}

// ---------------------------------------------------------------- commands

QAction* CImageFileView::CommandAction(int id) const {
    return m_actions.value(id, nullptr);
}

bool CImageFileView::HasSelection() const {
    return m_imgViewer.Selection() != nullptr;
}

// Limits that depend on the page: some edits need a page of 1 bit per pixel, some a length within
// kMaxEditLength. A quarter turn swaps width and height, so both are tested for it, while the half
// turn has no length limit. Commands not listed pass once editing is allowed at all.
bool CImageFileView::CanEditCommand(int id) const {
    if (!m_canEditImage)
        return false;
    switch (id) {
    case 32201:
    case 32302:
        return m_pageBits == 1;
    case 32300:
    case 32301:
        return m_pageBits == 1 && m_pageWidth <= kMaxEditLength && m_pageHeight <= kMaxEditLength;
    case 32303:
    case 32305:
    case 32306:
        return m_pageBits == 1 && m_pageWidth <= kMaxEditLength;
    case 32304:
    case 32811:
    case 32812:
        return m_pageWidth <= kMaxEditLength;
    default:
        return true;
    }
}

bool CImageFileView::CanAddPage() const {
    // Tests the count after the addition: with source kind 2 and one page, 2 <= 1 fails; with kind
    // 3, going from 9999 to 10000 is still accepted.
    return m_canAddPages && m_pageCount + 1 <= PageLimitOf(m_sourceKind);
}

bool CImageFileView::CanPaste() const {
    const QMimeData* data = QApplication::clipboard()->mimeData();
    // An image is pasted into the selection, so both are needed. mimeData can be null, hence the
    // first test.
    return data && data->hasImage() && HasSelection();
}

// Tells the owner that the page is about to be changed. A guarded edit goes on just when the owner
// answers other than 0; an unguarded one goes on whatever the answer, but the owner is still told.
// Without an owner nobody can refuse.
bool CImageFileView::BeginEdit(bool guarded) {
    if (!m_pOwnerDlg)
        return true;
    const int answer = m_pOwnerDlg->BeginImageEdit();
    return !guarded || answer != 0;
}

// True means refused, with the message already shown. Callers ask this before BeginEdit, so a
// refused command does not announce an edit to the owner that never happens.
bool CImageFileView::SortRuleRefuses() {
    if (!m_pOwnerDlg || !(m_pOwnerDlg->CollateInForce() || m_pOwnerDlg->ReverseOrderInForce()))
        return false;
    AppMessageBoxId(kMsgSortedColour, MB_OK | MB_ICONERROR);
    return true;
}

void CImageFileView::OnRotateCommand(int degrees) {
    // The same command does two things: without an owner it turns the display, with one it edits
    // the page, provided the owner agrees.
    if (!m_pOwnerDlg) {
        RotateView(degrees / 90);
        return;
    }
    if (!BeginEdit(true))
        return;
    RotatePage(degrees / 90);
}

void CImageFileView::OnHatch() {
    if (!m_pOwnerDlg)
        return; // the pattern is the owner's
    CWaitCursor wait;
    const int pattern = m_pOwnerDlg->HatchPattern();
    // Patterns 3 to 5 are the red ones and fall under the sort rule; the black ones 0 to 2 pass.
    // Command 32839, for example, sets pattern 4 and is tested.
    if (pattern > 2 && SortRuleRefuses())
        return;
    BeginEdit(false);
    m_imgViewer.ShadeRegions(pattern);
}

void CImageFileView::OnStampText() {
    if (!m_pOwnerDlg)
        return; // the colour and the file name are the owner's
    CWaitCursor wait;
    const int colour = m_pOwnerDlg->StampColor();
    // Red (1) and grey (2) both count as colour for the sort rule; black (0) does not.
    if (colour != 0 && SortRuleRefuses())
        return;
    BeginEdit(false);
    int overflow = 0;
    m_imgViewer.StampText(overflow, colour, m_pOwnerDlg->PageFileName());
    // Reported after StampText has run, so this is a notice and not a question.
    if (overflow)
        AppMessageBoxId(kMsgStampOutside, MB_OK);
}

void CImageFileView::OnStampSettings() {
    // The dialog works on a copy, so when Run answers false neither the host nor the stored
    // settings change. Otherwise both are written: the host's record is what the next call here
    // starts from, the store keeps it beyond the run.
    StringPatternRec record = ViewerHost().ScanStampPattern();
    if (!CStrAnnDlg::Run(this, record))
        return;
    ViewerHost().SetScanStampPattern(record);
    CSettingsStore().PutBinary(QStringLiteral("Settings"), QStringLiteral("StringPatternRecScan"),
                               StringPatternRecToBytes(record));
}

void CImageFileView::OnWhiteRed() {
    CWaitCursor wait;
    // Unlike hatching and stamping, the conversion needs nothing from the owner, so it runs
    // without one; just the sort rule and the notice of the edit drop out.
    if (m_pOwnerDlg) {
        if (SortRuleRefuses())
            return;
        BeginEdit(false);
    }
    m_imgViewer.ConvertToWhiteRed();
}

void CImageFileView::OnHighResDisplay() {
    // The setting is held by the viewer host for each host kind, not by this view. Just this
    // view's page window is repainted here.
    const int kind = m_imgViewer.m_hostKind;
    ViewerHost().SetDisplayHighRes(kind, !ViewerHost().DisplayHighRes(kind));
    m_imgViewer.viewport()->update();
}

void CImageFileView::OnHighResThumbs() {
    const int kind = m_imgViewer.m_hostKind;
    // Thumbnails have this setting for host kinds 1 and 2; for others the command leaves
    // everything unchanged.
    if (kind != 1 && kind != 2)
        return;
    ViewerHost().SetDisplayHighResThumb(kind, !ViewerHost().DisplayHighResThumb(kind));
    emit stripRelayout();
}

void CImageFileView::ShowDeskewChoices() {
    // Held in a member for the same reason as the context menu. Assigning a new one deletes the
    // menu of the previous call.
    m_deskewChoices = std::make_unique<QMenu>();
    m_deskewChoices->setObjectName(QStringLiteral("menu320"));
    for (int id : {32811, 32812}) {
        QAction* item = m_deskewChoices->addAction(TextOf(id));
        item->setObjectName(QStringLiteral("menuItem%1").arg(id));
        connect(item, &QAction::triggered, this, [this, id] { OnCommand(id); });
    }
    m_deskewChoices->popup(QCursor::pos());
}

// Qt flips a checkable action when it is clicked, so choosing the pattern already in force would
// uncheck it. Setting all the marks again from the real state leaves exactly the current one
// checked. Without an owner the hatch and colour marks are not touched, as the state is the
// owner's.
void CImageFileView::UpdateActionChecks() {
    if (m_pOwnerDlg) {
        for (int i = 0; i < 6; ++i)
            m_actions.value(kHatchFirst + i)->setChecked(m_pOwnerDlg->HatchPattern() == i);
        for (int i = 0; i < 3; ++i)
            m_actions.value(kStampColours[i])->setChecked(m_pOwnerDlg->StampColor() == i);
    }
    m_actions.value(32802)->setChecked(m_displayItem != 2);
    m_actions.value(32803)->setChecked(m_displayItem == 2);
    m_actions.value(32872)->setChecked(ViewerHost().DisplayHighRes(m_imgViewer.m_hostKind));
    m_actions.value(32874)->setChecked(ViewerHost().DisplayHighResThumb(m_imgViewer.m_hostKind));
}

// True means that the id is known here, even if the command had nothing to do or was refused;
// false leaves it to the caller.
bool CImageFileView::OnCommand(int id) {
    switch (id) {
    case 32203:
        ZoomIn();
        break;
    case 32204:
        ZoomOut();
        break;
    case 32100:
        SetZoomPercent(0);
        break;
    case 32101:
    case 32102:
    case 32103:
    case 32104:
    case 32105: {
        static const int zooms[] = {10, 25, 50, 75, 100};
        // The five ids follow one another and index the table: 32103 gives entry 2, which is 50.
        SetZoomPercent(zooms[id - 32101]);
        break;
    }
    case 32106:
        m_imgViewer.ArmZoomRect(); // the page window shows the cross cursor while armed
        break;
    // After a reset both the page count and the current page are 0, and the tests of the four page
    // commands then all fail, so none reaches GoToPage without a file.
    case 32206:
        if (m_pageCount >= 1)
            GoToPage(1);
        break;
    case 32207:
        if (m_currentPage > 1)
            GoToPage(m_currentPage - 1);
        break;
    case 32209:
        if (m_currentPage + 1 <= m_pageCount)
            GoToPage(m_currentPage + 1);
        break;
    case 32210:
        if (m_pageCount >= 1)
            GoToPage(m_pageCount);
        break;
    case 32300:
        // Turns are counted clockwise, so 90 degrees to the left is 270, or three quarters.
        OnRotateCommand(270);
        break;
    case 32301:
        OnRotateCommand(90);
        break;
    case 32302:
        OnRotateCommand(180);
        break;
    case 32303:
        if (m_pOwnerDlg && BeginEdit(true))
            AutoDeskew();
        break;
    case 32304:
        ShowDeskewChoices();
        break;
    case 32811:
        // The ends of an earlier line are wiped before a new one is drawn, so that DeskewByLine
        // does not work from them. The line is armed here, used by 32817 and given up by 32816.
        std::fill(std::begin(m_imgViewer.m_line), std::end(m_imgViewer.m_line), 0);
        m_imgViewer.ArmDeskewLine();
        break;
    case 32812:
        if (m_pOwnerDlg)
            m_pOwnerDlg->DeskewByTypedAngle();
        break;
    case 32817:
        if (m_pOwnerDlg) {
            CWaitCursor wait;
            if (BeginEdit(true))
                m_imgViewer.DeskewByLine();
        }
        break;
    case 32816:
        m_imgViewer.EndDeskewLine();
        break;
    case 32305:
        // The owner's index starts at 0 and the level at 1, so index 0 gives level 1.
        if (m_pOwnerDlg && BeginEdit(true))
            Despeckle(m_pOwnerDlg->DespeckleIndex() + 1);
        break;
    case 32307:
        OnHatch();
        break;
    case 32835:
    case 32836:
    case 32837:
    case 32838:
    case 32839:
    case 32840:
        if (m_pOwnerDlg)
            m_pOwnerDlg->SetHatchPattern(id - kHatchFirst);
        UpdateActionChecks();
        break;
    case 32841:
    case 32843:
    case 32845:
        // The ids lie two apart: 32845 gives (32845 - 32841) / 2 = 2, grey.
        if (m_pOwnerDlg)
            m_pOwnerDlg->SetStampColor((id - 32841) / 2);
        UpdateActionChecks();
        break;
    case 32826:
        OnStampText();
        break;
    case 32827:
        OnStampSettings();
        break;
    case 32867: {
        CWaitCursor wait;
        // No sort rule here, unlike the white and red conversion, since black and white brings no
        // colour onto the page.
        BeginEdit(false);
        m_imgViewer.ConvertToBW();
        break;
    }
    case 32868:
        OnWhiteRed();
        break;
    case 32810: {
        CWaitCursor wait;
        BeginEdit(false);
        m_imgViewer.ClearSelection();
        break;
    }
    case 57634: {
        CWaitCursor wait;
        // Copying leaves the page as it is, so the owner is not told of an edit, as it is for
        // cutting and pasting.
        m_imgViewer.CopySelection();
        break;
    }
    case 57635: {
        CWaitCursor wait;
        BeginEdit(false);
        m_imgViewer.CutSelection();
        break;
    }
    case 57637: {
        CWaitCursor wait;
        BeginEdit(false);
        m_imgViewer.PasteClipboard();
        break;
    }
    case 57643:
        Undo();
        break;
    case 32802:
    case 32803:
        // The two members change together: m_displayItem feeds the check marks, m_paintMode the
        // painting. Setting one alone would make the menu disagree with the picture.
        m_displayItem = id == 32802 ? 1 : 2;
        m_imgViewer.m_paintMode = id == 32802 ? CImgViewer::PaintThinLine : CImgViewer::PaintGrey;
        m_imgViewer.viewport()->update();
        UpdateActionChecks();
        break;
    case 32872:
        OnHighResDisplay();
        UpdateActionChecks();
        break;
    case 32874:
        OnHighResThumbs();
        UpdateActionChecks();
        break;
    case 32807:
    case 32808:
    case 32809:
    case 32813:
    case 57607:
    case 57609:
        break; // page add, delete, swap and the print commands do nothing in this view
    default:
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- context menus

void CImageFileView::PrepareContextMenu() {
    // The menu is built anew for each click, so its states are those of this moment. m_editMenu
    // decides between the editing entries and the page navigation; the zoom, turning and display
    // entries are in both.
    const int menuId = m_editMenu ? kMenuEdit : kMenuView;
    m_contextMenu = std::make_unique<QMenu>();
    m_contextMenu->setObjectName(QStringLiteral("menu%1").arg(menuId));
    // Look-up by id for the states set below. An id that was not added gives null, so entries of
    // the edit menu may be addressed only under m_editMenu.
    QHash<int, QAction*> items;
    auto item = [this, &items](QMenu* menu, int id) {
        QAction* a = menu->addAction(TextOf(id));
        a->setObjectName(QStringLiteral("menuItem%1").arg(id));
        connect(a, &QAction::triggered, this, [this, id] { OnCommand(id); });
        items.insert(id, a);
        return a;
    };
    auto submenu = [](QMenu* parent, const char* title) {
        QMenu* m = parent->addMenu(QString::fromUtf8(title));
        m->setObjectName(QString::fromUtf8(title));
        return m;
    };
    QMenu* top = m_contextMenu.get();
    item(top, 32203);
    item(top, 32204);
    QMenu* zoom = submenu(top, "倍率");
    for (int id : {32100, 32101, 32102, 32103, 32104, 32105})
        item(zoom, id);
    item(top, 32106);
    top->addSeparator();
    QMenu* image = submenu(top, "イメージ処理");
    item(image, 32300);
    item(image, 32301);
    item(image, 32302);
    if (m_editMenu) {
        image->addSeparator();
        item(image, 32303);
        QMenu* manual = submenu(image, "手動傾き補正");
        item(manual, 32811);
        item(manual, 32812);
        image->addSeparator();
        item(image, 32305);
    }
    QMenu* shading = submenu(top, "濃淡表示");
    item(shading, 32802);
    item(shading, 32803);
    // Separators count as entries: this one has index 7, and whatever is added next gets index 8,
    // which is addressed by position further down. Adding or removing a top-level entry above this
    // line would shift it.
    top->addSeparator();
    QMenu* hatchPatterns = nullptr;
    QMenu* stampColours = nullptr;
    if (m_editMenu) {
        item(top, 57643);
        top->addSeparator();
        QMenu* hatch = submenu(top, "網掛け");
        item(hatch, 32307);
        hatchPatterns = submenu(hatch, "網掛けパターン指定");
        for (int id = kHatchFirst; id < kHatchFirst + 6; ++id)
            item(hatchPatterns, id);
        QMenu* stamp = submenu(top, "文字入れ");
        item(stamp, 32826);
        stamp->addSeparator();
        stampColours = submenu(stamp, "文字色");
        for (int id : kStampColours)
            item(stampColours, id);
        item(stamp, 32827);
        QMenu* colours = submenu(top, "色変換");
        item(colours, 32867);
        item(colours, 32868);
        top->addSeparator();
        item(top, 57635);
        item(top, 57634);
        item(top, 57637);
        item(top, 32810);
    } else {
        QMenu* pages = submenu(top, "ページ移動");
        for (int id : {32206, 32207, 32209, 32210})
            item(pages, id);
    }
    top->addSeparator();
    item(top, 32872);

    items.value(32203)->setEnabled(m_zoomPercent < 100);
    // At whole page there is nothing left to zoom out to.
    items.value(32204)->setEnabled(m_zoomPercent != 0);
    // The ninth entry: page navigation in 380, the undo item in 379 (set again below).
    if (m_pageCount == 1)
        top->actions().at(8)->setEnabled(false);
    items.value(32802)->setCheckable(true);
    items.value(32803)->setCheckable(true);
    items.value(32802)->setChecked(m_displayItem != 2);
    items.value(32803)->setChecked(m_displayItem == 2);
    const bool selection = HasSelection();
    if (m_editMenu) {
        items.value(57643)->setEnabled(m_undoAvailable != 0);
        items.value(57634)->setEnabled(selection);
        items.value(57635)->setEnabled(selection);
        items.value(32810)->setEnabled(selection);
        items.value(57637)->setEnabled(CanPaste());
    }
    if (m_editMenu && m_pOwnerDlg) {
        // KVD output without the new interface is treated as unable to take red: it disables the
        // red hatches, the red stamp and the white and red conversion, while black and grey stay
        // available.
        const bool oldKvd = m_outputExtension.contains(QStringLiteral(".kvd")) && !ViewerHost().KvdNewApi();
        const int pattern = m_pOwnerDlg->HatchPattern();
        const int colour = m_pOwnerDlg->StampColor();
        // Hatching needs a selected area, whereas the stamp below can be used without one.
        items.value(32307)->setEnabled(selection && !(pattern > 2 && oldKvd));
        const QList<QAction*> patterns = hatchPatterns->actions();
        // The position in the submenu is the pattern number, because the items were added in the
        // order of their ids: pattern 4 checks the fifth item, 32839. The colour submenu works the
        // same way with kStampColours.
        for (int i = 0; i < patterns.size(); ++i) {
            patterns[i]->setCheckable(true);
            patterns[i]->setChecked(i == pattern);
        }
        items.value(32826)->setEnabled(!(colour == 1 && oldKvd));
        const QList<QAction*> stampItems = stampColours->actions();
        for (int i = 0; i < stampItems.size(); ++i) {
            stampItems[i]->setCheckable(true);
            stampItems[i]->setChecked(i == colour);
        }
        items.value(32867)->setEnabled(selection && m_imgViewer.CanConvertToBW());
        items.value(32868)->setEnabled(selection && m_imgViewer.CanConvertToWhiteRed() && !oldKvd);
        const bool canDeskew = m_imgViewer.CanDeskew();
        items.value(32303)->setEnabled(canDeskew);
        items.value(32305)->setEnabled(canDeskew);
        // A quarter turn exchanges width and height, so both have to fit. The half turn is not
        // limited and stays enabled.
        const bool fits = m_pageWidth <= kMaxEditLength && m_pageHeight <= kMaxEditLength;
        items.value(32300)->setEnabled(fits);
        items.value(32301)->setEnabled(fits);
    }
    items.value(32872)->setCheckable(true);
    items.value(32872)->setChecked(ViewerHost().DisplayHighRes(m_imgViewer.m_hostKind));
}
