/*
 * Shows a scanned page in an embedded viewer, lets the user turn, clean, hatch and stamp it, and
 * records the answer that the scan thread polls for. PreparePreview loads the page file through
 * LoadPage; edits then change the viewer's bitmap while m_imageWidth, m_imageHeight and the edit
 * flags follow it, and SaveToFile writes the page back. The user's edit commands first take an
 * undo copy with BeginImageEdit and stop if there is none. OnAnswer puts the name and the confirm
 * choice in place before the answer code. The scan parameters come from ParamsInForce, which may
 * give null.
 */
#include "scanviews/CPreviewDlg.h"

#include "base/AppPaths.h"
#include "base/FileNames.h"
#include "base/RegisteredMessages.h"
#include "controls/CMyProgressCtrl.h"
#include "docparts/CInputAngleDlg.h"
#include "imaging/PageBitmap.h"
#include "platform/AtomicFileWriter.h"
#include "platform/MessageBox.h"
#include "platform/RegisteredMessage.h"
#include "platform/ScreenFit.h"
#include "platform/StringTable.h"
#include "platform/TextCodec.h"
#include "platform/View.h"
#include "platform/WaitCursor.h"
#include "platform/WindowStateStore.h"
#include "scanengine/ScanEngineHost.h"
#include "scanparam/PageSetup1.h"
#include "scanparam/PageSetup2.h"
#include "scanparam/PageSetup3.h"
#include "scanparam/ScanFormView.h"
#include "scanparam/ScanPageHost.h"
#include "scanparam/ScanPrefDoc.h"
#include "scanviews/PreviewDlgHost.h"
#include "scanviews/PreviewPageRules.h"
#include "scanviews/RotationBySizeControls.h"
#include "scanviews/ScanViewsHost.h"
#include "viewer/CImageFileView.h"
#include "viewer/CImageFrameWnd.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kTimerId = 1000;
// OnHatchTimer runs at this interval in milliseconds while the dialog is shown, so the hatch
// buttons follow a new selection within about a tenth of a second.
constexpr int kTimerMs = 100;
constexpr int kTabRightGap = 10;
// Command number handed to the viewer's OnCommand by OnStampSettings.
constexpr int kCmdStampSettings = 32827;

// Message and string ids.
constexpr int kStrCopy = 197;
constexpr int kStrDontCopy = 196;
constexpr int kStrTabSize = 513;
constexpr int kStrTabColour = 514;
constexpr int kStrTabDensity = 515;
constexpr int kMsgSortedColour = 117;
constexpr int kMsgNoDiskSpace = 2003;
constexpr int kMsgNoEditMemory = 2006;
constexpr int kMsgKvdRedBlack = 2039;
constexpr int kMsgStampOutside = 2058;
constexpr int kStrDeskewingByAngle = 4014;
constexpr int kStrDespeckling = 2206;
constexpr int kStrDeskewing = 2207;
constexpr int kStrRotating = 2208;
constexpr int kMsgNoPreviewMemory = 4015;
constexpr int kStrTitle = 4016;

// Text of the skip button in CSV-job mode, in place of the button's own text.
const QString kSkipText = QStringLiteral("スキップ");

// Control ids of the dialog.
enum : int {
    // Each number is the key under which Make registers the control and also part of its object
    // name. OnAnswer compares answer codes with the same numbers, and IdMenuDeskewByLine is in
    // addition the command the viewer receives, so a value cannot be changed for the dialog alone.
    IdViewerPlace = 1022,
    IdName = 1032,
    IdDontConfirm = 1115,
    IdSave = 1193,
    IdScanAgain = 2,
    IdSkip = 4,
    IdStop = 300,
    IdDummyOk = 1,
    IdStatus = 1017,
    IdProgress = 1001,
    IdLowerGroup = 1015,
    IdTabPlace = 1041,
    IdTabsButton = 1035,
    IdToolScroll = 32200,
    IdToolRect = 32201,
    IdToolFree = 1051,
    IdZoomIn = 32203,
    IdZoomOut = 32204,
    IdZoomBox = 1070,
    IdRotateLeft = 32300,
    IdRotateRight = 32301,
    IdRotate180 = 32302,
    IdAutoDeskew = 32303,
    IdDeskewMenu = 32304,
    IdDespeckle = 32305,
    IdDespeckleSize = 32306,
    IdHatch = 32307,
    IdHatchPattern = 1037,
    IdStamp = 32308,
    IdStampColour = 1036,
    IdStampOnScan = 1024,
    IdStampSettings = 1039,
    IdRotateBySize = 1033,
    IdRotateNext = 1034,
    IdUndo = 57643,
    IdMenuDeskewByLine = 32811,
    IdMenuDeskewByAngle = 32812,
};

// Runs parallel to the items of the zoom box: the box's index picks the percentage here, and 0
// stands for the whole page.
const int kZoomItems[] = {0, 10, 25, 50, 75, 100};

// The scan-setting pages of the dialog edit what the owner's pages edit: the parameters in force
// for the document, asked anew at every use.
class PreviewPageHost : public IScanPageHost {
public:
    // doc may be null: the pages then get no parameters and a refresh does nothing.
    explicit PreviewPageHost(CScanPrefDoc* doc) : m_doc(doc) {}
    CScanParam* GetViewScanParam() override { return m_doc ? m_doc->ParamsInForce() : nullptr; }
    void RefreshActiveView() override {
        if (m_doc)
            m_doc->RefreshActiveView();
    }

private:
    CScanPrefDoc* m_doc;
};

// Writes the page as a new file in place of target. The page goes to a sibling first (same
// extension, so the same format), which replaces the target only once it is whole: a write that
// fails leaves the page file that was there.
// Writes the viewer's page beside the target and renames it over the target only once it is
// whole: a failed write leaves the old file as it was. One message tells a failure (the viewer
// shows its own when its writer fails).
bool SaveReplacing(CImgViewer& viewer, const QString& target) {
    CAtomicFileWriter writer(target);
    if (!writer.OpenStaged()) {
        AppMessageBoxId(kMsgNoDiskSpace, MB_OK | MB_ICONERROR);
        return false;
    }
    if (!viewer.SaveImageAs(writer.TempPath()))
        return false; // the writer's destructor removes what was left of the staged file
    if (!writer.CommitStaged()) {
        AppMessageBoxId(kMsgNoDiskSpace, MB_OK | MB_ICONERROR);
        return false;
    }
    return true;
}

// Qt reports the main Enter key as Key_Return and the keypad's as Key_Enter; both count.
bool IsEnterKey(const QKeyEvent* key) {
    return key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
}

} // namespace

// Registers the widget under its id and returns it with its own type, so that a control can be
// made and put into a layout in one expression. A control made without it cannot be reached by its
// id.
template <class T> T* CPreviewDlg::Make(int id, T* widget) {
    widget->setObjectName(QStringLiteral("IDC_%1").arg(id));
    m_controls.insert(id, widget);
    return widget;
}

// The order matters: the page host must exist before BuildControls hands it to the setting pages,
// the handlers and tool tips look up controls that must be built by then, and the stored geometry
// comes last because BuildControls sets a default size.
CPreviewDlg::CPreviewDlg(CScanPrefDoc* doc, CView* ownerView, QWidget* parent)
    : QDialog(parent), m_pDoc(doc), m_pOwnerView(ownerView) {
    setModal(false);
    setSizeGripEnabled(true);
    // Closing the dialog is not an answer: its window has no close button.
    setWindowFlags((windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint) &
                   ~Qt::WindowCloseButtonHint);
    setWindowIcon(QApplication::windowIcon());
    m_pageHost = new PreviewPageHost(doc);
    BuildControls();
    ConnectHandlers();
    SetToolTips();
    CWindowStateStore(QStringLiteral("CPreviewDlg")).RestoreGeometry(this);
}

// The timer stops first, because its handler asks the viewer for the selection and the viewer is
// about to go.
CPreviewDlg::~CPreviewDlg() {
    if (m_timer)
        m_timer->stop();
    // The viewer goes while this object is still whole: it calls its owner dialog on edits.
    if (CImageFileView* view = ImageView())
        view->m_pOwnerDlg = nullptr;
    delete m_pImageFrame;
    m_pImageFrame = nullptr;
    // The pages use the host until they go; they are children and go with the dialog, after
    // this body, so the host is deleted last.
    delete m_tabs;
    // The tab widget was the parent of the three pages, so they are gone too and the host can be
    // deleted.
    m_tabs = nullptr;
    delete m_pageHost;
}

// Builds the controls from top to bottom, then the viewer, then the setting pages, and fills in
// the stored settings last, when the controls they go to exist. Handlers are connected later, so
// nothing set here runs one of them.
void CPreviewDlg::BuildControls() {
    resize(900, 680);
    auto* root = new QVBoxLayout(this);

    // Two top rows: the tab toggle, the tool, zoom and edit buttons; then the hatch and stamp
    // controls and the rotation of the following pages. Two rows keep the dialog narrow enough
    // for a small screen.
    auto* top = new QHBoxLayout;
    root->addLayout(top);
    auto* second = new QHBoxLayout;
    root->addLayout(second);
    // The lambda holds top by reference: once top is set to the second row further down, the same
    // lambda adds its buttons there.
    auto button = [&](int id, const QString& text, bool checkable = false) {
        auto* b = Make(id, new QToolButton(this));
        b->setText(text);
        b->setCheckable(checkable);
        top->addWidget(b);
        return b;
    };
    button(IdTabsButton, QStringLiteral("詳細設定"));
    button(IdToolScroll, QStringLiteral("↕"), true);
    button(IdToolRect, QStringLiteral("▭"), true);
    button(IdToolFree, QStringLiteral("✎"), true);
    button(IdZoomIn, QStringLiteral("＋"));
    button(IdZoomOut, QStringLiteral("－"));
    m_zoomBox = Make(IdZoomBox, new QComboBox(this));
    // The box takes typed percentages, but NoInsert keeps them out of the list. A typed value
    // added as an item would put the list out of step with kZoomItems.
    m_zoomBox->setEditable(true);
    m_zoomBox->setInsertPolicy(QComboBox::NoInsert);
    m_zoomBox->addItems({QStringLiteral("全体表示"), QStringLiteral("10%"), QStringLiteral("25%"),
                         QStringLiteral("50%"), QStringLiteral("75%"), QStringLiteral("100%")});
    top->addWidget(m_zoomBox);
    button(IdUndo, QStringLiteral("↶"));
    button(IdRotateLeft, QStringLiteral("⟲"));
    button(IdRotateRight, QStringLiteral("⟳"));
    button(IdRotate180, QStringLiteral("180"));
    button(IdAutoDeskew, QStringLiteral("⊿"));
    button(IdDeskewMenu, QStringLiteral("∠"));
    button(IdDespeckle, QStringLiteral("・"));
    auto* despeckle = Make(IdDespeckleSize, new QComboBox(this));
    top->addWidget(despeckle);
    top->addStretch(1);
    top = second;
    button(IdHatch, QStringLiteral("▤"));
    // The index is the pattern number: 0 to 2 are black, 3 to 5 red. OnHatch tells red from black
    // by that order.
    auto* hatch = Make(IdHatchPattern, new QComboBox(this));
    hatch->addItems({QStringLiteral("黒斜"), QStringLiteral("黒縦"), QStringLiteral("黒横"),
                     QStringLiteral("赤斜"), QStringLiteral("赤縦"), QStringLiteral("赤横")});
    top->addWidget(hatch);
    button(IdStamp, QStringLiteral("Ａ"));
    // The index is the colour number: 0 black, 1 red, 2 grey. OnStampText tests for 0 and 1.
    auto* stampColour = Make(IdStampColour, new QComboBox(this));
    stampColour->addItems({QStringLiteral("黒"), QStringLiteral("赤"), QStringLiteral("グレー")});
    top->addWidget(stampColour);
    top->addWidget(Make(IdStampOnScan, new QCheckBox(QStringLiteral("自動文字入れ"), this)));
    auto* settings = Make(IdStampSettings, new QPushButton(QStringLiteral("文字入れ設定"), this));
    top->addWidget(settings);
    auto* bySize = Make(IdRotateBySize, new QPushButton(QStringLiteral("サイズ別"), this));
    top->addWidget(bySize);
    // The index is the rotation mode of the scan parameters, 0 to 4, as LoadPage sets it.
    auto* rotateNext = Make(IdRotateNext, new QComboBox(this));
    rotateNext->addItems({QStringLiteral("無し"), QStringLiteral("全て 90°"), QStringLiteral("全て180°"),
                          QStringLiteral("全て270°"), QStringLiteral("サイズ別")});
    top->addWidget(rotateNext);
    top->addStretch(1);

    // Popup menu 320 of the deskew button.
    m_deskewMenu = new QMenu(this);
    // Each action carries its id as data, by which the handler in ConnectHandlers tells the two
    // apart.
    m_deskewMenu->addAction(QStringLiteral("水平線を指定して補正"))->setData(int(IdMenuDeskewByLine));
    m_deskewMenu->addAction(QStringLiteral("角度を指定して補正"))->setData(int(IdMenuDeskewByAngle));

    // Middle: the page viewer and, on its right, the tab strip with the three setting pages.
    auto* middle = new QHBoxLayout;
    middle->setSpacing(kTabRightGap);
    root->addLayout(middle, 1);
    m_viewerArea = new QWidget(this);
    auto* viewerLayout = new QVBoxLayout(m_viewerArea);
    viewerLayout->setContentsMargins(0, 0, 0, 0);
    auto* place = Make(IdViewerPlace, new QLabel(m_viewerArea));
    middle->addWidget(m_viewerArea, 1);
    // The setting pages scroll where the dialog is lower than they are, so that the dialog fits
    // a small screen with its answer buttons in sight.
    m_tabScroll = new QScrollArea(this);
    m_tabScroll->setFrameShape(QFrame::NoFrame);
    // The tab widget is resized with the scroll area; without this it would keep its own size and
    // leave room beside it unused.
    m_tabScroll->setWidgetResizable(true);
    m_tabScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tabs = Make(IdTabPlace, new QTabWidget(m_tabScroll));
    m_tabScroll->setWidget(m_tabs);
    middle->addWidget(m_tabScroll);

    // Lower row: status, progress, the "do not confirm" check and the answer buttons.
    // The answer buttons have a row of their own at the dialog's bottom right corner.
    auto* group = Make(IdLowerGroup, new QGroupBox(this));
    auto* lowerRows = new QVBoxLayout(group);
    auto* lower = new QHBoxLayout;
    auto* answerRow = new QHBoxLayout;
    lowerRows->addLayout(lower);
    lowerRows->addLayout(answerRow);
    answerRow->addStretch(1);
    root->addWidget(group);
    m_status = Make(IdStatus, new QLabel(group));
    m_status->setMinimumWidth(160);
    lower->addWidget(m_status, 1);
    m_progress = Make(IdProgress, new CMyProgressCtrl(group));
    lower->addWidget(m_progress);
    lower->addWidget(Make(IdDontConfirm, new QCheckBox(QStringLiteral("以降のビュー確認をしない"), group)));
    m_nameEdit = Make(IdName, new QLineEdit(group));
    m_nameEdit->setMinimumWidth(200);
    lower->addWidget(m_nameEdit);
    const std::pair<int, const char*> answers[] = {{IdScanAgain, "再度読み取り"},
                                                   {IdStop, "読み取り中止"},
                                                   {IdSkip, "保存しない"},
                                                   {IdSave, "保存する"}};
    for (const auto& [id, text] : answers) {
        auto* b = Make(id, new QPushButton(QString::fromUtf8(text), group));
        // Enter is the dialog's own key (see keyPressEvent), never a focused button's.
        b->setAutoDefault(false);
        answerRow->addWidget(b);
    }
    auto* dummy = Make(IdDummyOk, new QPushButton(QStringLiteral("dummyok"), group));
    dummy->setAutoDefault(false);
    dummy->hide();

    // Initialisation proper.
    m_skipButtonText = Ctl<QPushButton>(IdSkip)->text();
    m_saveButtonText = Ctl<QPushButton>(IdSave)->text();

    // The page viewer: a frame with the viewer view in the place of 1022, thumbnails hidden.
    m_pImageFrame = new CImageFrameWnd();
    // If the frame cannot be created, the rest of the dialog is still built; the methods that need
    // the viewer test ImageView for null.
    if (m_pImageFrame->Create(m_viewerArea, QRect(0, 0, 400, 300))) {
        viewerLayout->addWidget(m_pImageFrame);
        m_pImageFrame->InitialUpdateFrame();
        m_pImageFrame->m_core.ShowThumbnails(0);
        if (CImageFileView* view = ImageView()) {
            view->m_editMenu = 1;
            view->m_toolFolder = GetInstallPath();
            view->m_pOwnerDlg = this;
            view->m_pProgressCtrl = m_progress;
            view->m_pNotifyWnd = this;
            view->PageWindow().m_hostKind = 0;
        }
    }
    place->hide();

    // The three setting pages, each with the owner's parameters.
    m_page1 = new CPageSetup1(m_tabs);
    m_page2 = new CPageSetup2(m_tabs);
    m_page3 = new CPageSetup3(m_tabs);
    // The host is passed to each page here, which is why the destructor deletes the pages before
    // it.
    m_page1->Create(m_pageHost);
    m_page2->Create(m_pageHost);
    m_page3->Create(m_pageHost);
    m_tabs->addTab(m_page1, LoadResString(kStrTabSize));
    m_tabs->addTab(m_page2, LoadResString(kStrTabColour));
    m_tabs->addTab(m_page3, LoadResString(kStrTabDensity));
    // The width includes a vertical scroll bar. As the horizontal bar is switched off, a vertical
    // bar appearing later would otherwise cover the right edge of the pages with no way to scroll
    // there.
    m_tabScroll->setMinimumWidth(m_tabs->sizeHint().width() +
                                 m_tabScroll->verticalScrollBar()->sizeHint().width());
    // The strip is as high as the page shown, not as the highest of the three: the strip scrolls
    // only where that page is cut, and never into the empty room below it. The pages keep the
    // width of the widest.
    const auto fitStripToPage = [this](int shown) {
        for (int i = 0; i < m_tabs->count(); ++i) {
            QWidget* page = m_tabs->widget(i);
            QSizePolicy policy = page->sizePolicy();
            policy.setVerticalPolicy(i == shown ? QSizePolicy::Preferred : QSizePolicy::Ignored);
            page->setSizePolicy(policy);
        }
        m_tabs->updateGeometry();
    };
    connect(m_tabs, &QTabWidget::currentChanged, this, fitStripToPage);
    // Called once by hand: the first addTab had already made its page current before the signal
    // was connected.
    fitStripToPage(m_tabs->currentIndex());
    ArrangeControls();

    // Tool: scroll. Hatch pattern, stamp colour and automatic stamp from the settings.
    OnToolButton(0);
    IPreviewDlgHost& host = PreviewDlgHost();
    // The stored values are held to the items of their lists, so a stored 9 selects the last
    // pattern, 5.
    m_hatchPattern = std::clamp(host.Value(PreviewValue::HatchPattern), 0, 5);
    m_stampColor = std::clamp(host.Value(PreviewValue::StampColour), 0, 2);
    hatch->setCurrentIndex(m_hatchPattern);
    stampColour->setCurrentIndex(m_stampColor);
    Ctl<QCheckBox>(IdStampOnScan)->setChecked(host.Value(PreviewValue::StampOnScan) != 0);
    m_zoomBox->setCurrentIndex(0);
    despeckle->clear();
    // Item i - 1 reads "ixi", from 1x1 to 30x30, so the despeckle level is the index plus 1
    // wherever it is used.
    for (int i = 1; i <= 30; ++i)
        despeckle->addItem(QString::asprintf("%dx%d", i, i));
    despeckle->setCurrentIndex(0);

    m_timer = new QTimer(this);
    m_timer->setInterval(kTimerMs);
    m_timer->setObjectName(QStringLiteral("Timer%1").arg(kTimerId));
    connect(m_timer, &QTimer::timeout, this, &CPreviewDlg::OnHatchTimer);
    // The hatching buttons follow the selection only while the dialog is shown: a hidden dialog
    // has no selection to follow, and its timer would wake the idle program ten times a second.
    if (isVisible())
        m_timer->start();

    // The dialog sees the keys of its own controls first (Enter, Escape and the accelerators);
    // the viewer frame handles its own keys.
    for (QWidget* w : findChildren<QWidget*>())
        if (w != m_pImageFrame && !m_pImageFrame->isAncestorOf(w))
            w->installEventFilter(this);
}

// The lists are connected by activated and the check boxes by clicked, which fire for the user's
// action and not for setCurrentIndex or setChecked. LoadPage, SetStampChoice and TakeViewSettings
// depend on this: they set the controls without writing settings or parameters back.
void CPreviewDlg::ConnectHandlers() {
    connect(Ctl<QPushButton>(IdSave), &QPushButton::clicked, this, [this] { OnSave(); });
    connect(Ctl<QPushButton>(IdScanAgain), &QPushButton::clicked, this, [this] { OnScanAgain(); });
    connect(Ctl<QPushButton>(IdSkip), &QPushButton::clicked, this, [this] { OnSkip(); });
    connect(Ctl<QPushButton>(IdStop), &QPushButton::clicked, this, [this] { OnStop(); });
    connect(Ctl<QToolButton>(IdTabsButton), &QToolButton::clicked, this, [this] { OnToggleTabs(); });
    connect(Ctl<QToolButton>(IdToolScroll), &QToolButton::clicked, this, [this] { OnToolButton(0); });
    connect(Ctl<QToolButton>(IdToolRect), &QToolButton::clicked, this, [this] { OnToolButton(1); });
    connect(Ctl<QToolButton>(IdToolFree), &QToolButton::clicked, this, [this] { OnToolButton(2); });
    connect(Ctl<QToolButton>(IdZoomIn), &QToolButton::clicked, this, [this] { OnZoomIn(); });
    connect(Ctl<QToolButton>(IdZoomOut), &QToolButton::clicked, this, [this] { OnZoomOut(); });
    connect(m_zoomBox, qOverload<int>(&QComboBox::activated), this, [this](int i) { OnZoomBoxSelected(i); });
    connect(Ctl<QCheckBox>(IdDontConfirm), &QCheckBox::clicked, this, [this] { OnDontConfirmClicked(); });
    // Both the member and the stored setting change, as OnStampText draws with the member and
    // ExecStrpat with the setting.
    connect(Ctl<QComboBox>(IdStampColour), qOverload<int>(&QComboBox::activated), this, [this](int i) {
        m_stampColor = i;
        PreviewDlgHost().SetValue(PreviewValue::StampColour, i);
    });
    connect(Ctl<QComboBox>(IdHatchPattern), qOverload<int>(&QComboBox::activated), this, [this](int i) {
        m_hatchPattern = i;
        PreviewDlgHost().SetValue(PreviewValue::HatchPattern, i);
    });
    connect(Ctl<QCheckBox>(IdStampOnScan), &QCheckBox::clicked, this,
            [](bool on) { PreviewDlgHost().SetValue(PreviewValue::StampOnScan, on ? 1 : 0); });
    connect(Ctl<QPushButton>(IdStampSettings), &QPushButton::clicked, this, [this] { OnStampSettings(); });
    const std::pair<int, void (CPreviewDlg::*)()> edits[] = {
        {IdAutoDeskew, &CPreviewDlg::OnAutoDeskew},
        {IdDeskewMenu, &CPreviewDlg::OnDeskewMenu},
        {IdDespeckle, &CPreviewDlg::OnDespeckle},
        {IdHatch, &CPreviewDlg::OnHatch},
        {IdStamp, &CPreviewDlg::OnStampText},
        {IdUndo, &CPreviewDlg::OnUndo},
        {IdRotateBySize, &CPreviewDlg::OnRotationBySize},
    };
    // The cast goes to QAbstractButton because the table mixes tool buttons with a push button.
    for (const auto& [id, handler] : edits)
        connect(qobject_cast<QAbstractButton*>(Control(id)), &QAbstractButton::clicked, this,
                [this, handler = handler] { (this->*handler)(); });
    // The kind counts quarter turns to the right: 1 is 90 degrees, 2 is 180, and 3 is 270, which
    // is one turn to the left.
    const std::pair<int, int> turns[] = {{IdRotateLeft, 3}, {IdRotateRight, 1}, {IdRotate180, 2}};
    for (const auto& [id, kind] : turns)
        connect(qobject_cast<QAbstractButton*>(Control(id)), &QAbstractButton::clicked, this,
                [this, kind = kind] { OnRotate(kind); });
    connect(m_deskewMenu, &QMenu::triggered, this, [this](QAction* a) {
        if (a->data().toInt() == IdMenuDeskewByLine)
            OnDeskewByLine();
        else
            DeskewByTypedAngle();
    });
    connect(Ctl<QComboBox>(IdRotateNext), qOverload<int>(&QComboBox::activated), this,
            [this](int) { OnSelchangeRotation(); });
}

// Pairs a control id with the id of its text in the string table. An id without a control is
// passed over.
void CPreviewDlg::SetToolTips() {
    const std::pair<int, int> tips[] = {
        {IdToolScroll, 4000}, {IdToolRect, 4001},   {IdZoomIn, 4002},      {IdZoomOut, 4003},
        {IdZoomBox, 4004},    {IdRotateLeft, 4005}, {IdRotateRight, 4006}, {IdRotate180, 4007},
        {IdAutoDeskew, 4008}, {IdDeskewMenu, 4009}, {IdDespeckle, 4010},   {IdDespeckleSize, 4011},
        {IdTabsButton, 4013}, {IdToolFree, 4017},   {IdStamp, 4018},       {IdHatch, 4019},
    };
    for (const auto& [id, text] : tips)
        if (QWidget* w = Control(id))
            w->setToolTip(LoadResString(text));
}

// Null while there is no frame, so callers test the result. The exception is code behind a
// successful BeginImageEdit, which has already found a view with a page.
CImageFileView* CPreviewDlg::ImageView() const {
    return m_pImageFrame ? m_pImageFrame->m_core.m_pImageView : nullptr;
}

// The answer is not kept in a member, because the parameters in force can be others at the next
// call, for example in CSV-job mode. Null without a document.
CScanParam* CPreviewDlg::ParamsInForce() const {
    return m_pDoc ? m_pDoc->ParamsInForce() : nullptr;
}

bool CPreviewDlg::CsvJobMode() const {
    return m_pDoc && m_pDoc->m_csvJobMode;
}

bool CPreviewDlg::ColourCopyDocument() const {
    const CScanParam* p = ParamsInForce();
    return p && p->m_cmsDocument;
}

// Sets the state outright, without regard to earlier calls: where two calls name the same control,
// the later one decides. UpdateEditButtons is built on that.
void CPreviewDlg::SetEnabledIds(std::initializer_list<int> ids, bool enable) {
    for (int id : ids)
        if (QWidget* w = Control(id))
            w->setEnabled(enable);
}

// ---------------------------------------------------------------- layout

void CPreviewDlg::ArrangeControls() {
    if (!m_tabs || !m_page1 || !m_page2 || !m_page3)
        return;
    // The viewer takes the room the strip leaves; the layout keeps the strip 10 pixels right of
    // it, and the viewer reaches the group box's right edge while the strip is hidden.
    m_tabScroll->setVisible(PreviewDlgHost().Value(PreviewValue::TabView) != 0);
}

void CPreviewDlg::OnToggleTabs() {
    // The setting is written first because ArrangeControls reads the strip's visibility from it,
    // not from the controls.
    IPreviewDlgHost& host = PreviewDlgHost();
    host.SetValue(PreviewValue::TabView, host.Value(PreviewValue::TabView) ? 0 : 1);
    ArrangeControls();
}

// ---------------------------------------------------------------- PreviewHost: state

bool CPreviewDlg::IsPreviewVisible() const {
    return isVisible();
}

void CPreviewDlg::HidePreview() {
    hide();
}

void CPreviewDlg::ShowPreview() {
    // The dialog comes back where it was for the previous page, so that its answer buttons stay
    // at one place on the screen for the whole scan; it is never larger than the screen.
    if (!isVisible()) {
        // Comes before the size and place are set, because a change of parent can move the window.
        KeepAboveMainWindow();
        resize(FitSizeToScreen(this, size()));
        // Applies once the program has hidden the dialog before; until then the geometry restored
        // by the constructor holds.
        if (m_hasShownPos)
            move(FitFramePosToScreen(this, m_shownFramePos));
    }
    show();
    raise();
    activateWindow();
}

void CPreviewDlg::KeepAboveMainWindow() {
    // A dialog of the main window: the window manager keeps it above that window, so a click on
    // the main window while a page waits for its answer does not hide it.
    QWidget* main = m_pOwnerView ? m_pOwnerView->window() : nullptr;
    // Nothing to do without an owner view, when the view is itself the top window, or when the
    // dialog already belongs to the main window. The last test spares a reparenting at each page.
    if (!main || main == this || main == m_pOwnerView || parentWidget() == main)
        return;
    // The flags are passed on because setParent with the parent alone would drop the window flags
    // and embed the dialog in the main window.
    setParent(main, windowFlags());
}

// To be called before PreparePreview: LoadPage puts this name into the title and the name edit.
void CPreviewDlg::SetPageName(const QString& name) {
    m_pageName = name;
}

// Undoes the disabling that OnAnswer does for a repeated scan. For full colour, two controls of
// the second page are switched off again, which has to follow the general enabling.
void CPreviewDlg::EnableSettingPages(bool fullColour) {
    m_page1->EnableControls(true);
    m_page2->EnableControls(true);
    m_page3->EnableControls(true);
    if (fullColour)
        for (int id : {1046, 1047})
            if (QWidget* w = m_page2->Control(id))
                w->setEnabled(false);
}

// Also decides whether Escape has an effect, as reject tests this button.
void CPreviewDlg::EnableScanAgain(bool enable) {
    Control(IdScanAgain)->setEnabled(enable);
}

// Brings the controls and m_stampColor into line without writing the stored settings.
void CPreviewDlg::SetStampChoice(int colour, bool onScan) {
    m_stampColor = std::clamp(colour, 0, 2);
    Ctl<QComboBox>(IdStampColour)->setCurrentIndex(m_stampColor);
    Ctl<QCheckBox>(IdStampOnScan)->setChecked(onScan);
}

void CPreviewDlg::SetStatusLine(const QString& text) {
    m_status->setText(text);
}

// A snapshot for the scan's side. LoadPage clears the three flags for edited, deskewed and
// despeckled, but not the despeckle index, so the index counts only together with despeckleDone.
PreviewPageState CPreviewDlg::PageState() const {
    PreviewPageState s;
    s.pageEdited = m_pageEdited;
    s.deskewDone = m_deskewDone;
    s.despeckleDone = m_despeckleDone;
    s.despeckleIndex = m_despeckleIndex;
    s.keepConfirming = m_keepConfirming;
    return s;
}

// Switches all listed controls alike and then takes back what the copy mode, the zoom or the page
// does not allow.
void CPreviewDlg::EnableControls(bool enable) {
    SetEnabledIds({IdStop,       IdScanAgain,   IdSave,          IdSkip,        IdZoomIn,      IdZoomOut,
                   IdZoomBox,    IdDontConfirm, IdDespeckleSize, IdRotateLeft,  IdRotateRight, IdRotate180,
                   IdDeskewMenu, IdDespeckle,   IdAutoDeskew,    IdToolScroll,  IdToolRect,    IdToolFree,
                   IdHatch,      IdStamp,       IdStampColour,   IdHatchPattern},
                  enable);
    // Scanning while copying cannot scan a sheet again.
    if (const CScanParam* p = ParamsInForce(); p && p->m_copyMode != 0)
        Control(IdScanAgain)->setEnabled(false);
    // Skipped when disabling, because UpdateEditButtons switches some controls on, such as the
    // half turn, and would undo the disabling.
    if (enable) {
        UpdateZoomButtons();
        UpdateEditButtons();
    }
    UpdateAnswerButtons();
}

// CSV-job mode goes before the colour copy document. In the remaining case the texts are left as
// they are, so this does not put back a text changed earlier.
void CPreviewDlg::UpdateAnswerButtons() {
    auto* save = Ctl<QPushButton>(IdSave);
    auto* skip = Ctl<QPushButton>(IdSkip);
    if (CsvJobMode()) {
        save->setText(m_saveButtonText);
        skip->setText(kSkipText);
        return;
    }
    const CScanParam* p = ParamsInForce();
    if (p && p->m_cmsDocument) {
        save->setText(LoadResString(kStrCopy));
        skip->setText(LoadResString(kStrDontCopy));
        // In colour copying the name can be typed only where each scan gets a file of its own:
        // scans are saved and not gathered into one multipage file.
        m_nameEdit->setEnabled(!p->m_multipage && p->m_saveScans);
    }
}

// The whole-page view has the percentage 0, so zooming in is offered there too. Zooming out needs
// scroll bars: without them the page already fits.
void CPreviewDlg::UpdateZoomButtons() {
    CImageFileView* view = ImageView();
    Control(IdZoomIn)->setEnabled(view && view->m_zoomPercent < 100);
    Control(IdZoomOut)->setEnabled(view && view->HasScrollBars());
}

// ---------------------------------------------------------------- answers and names

bool CPreviewDlg::ValidateFileName(const QString& typed, QString* normalised) const {
    // The name is checked for the save folder in force, which is empty without parameters. Callers
    // use the normalised name only when the result is true.
    const CScanParam* p = ParamsInForce();
    const QString folder = p ? FromFixed(p->m_saveFolder) : QString();
    return ValidatePreviewFileName(typed, folder, CsvJobMode(), normalised);
}

void CPreviewDlg::NormalizeFileName() {
    m_nameEdit->setText(MakeValidFileName(m_nameEdit->text()));
}

// Records an answer if the file name passes the check. If it does not, the document's current name
// returns to the edit, the edit gets the focus and no answer is set, so the scan thread goes on
// waiting. Stop goes through the same check as the other answers.
void CPreviewDlg::OnAnswer(int code) {
    if (code == IdScanAgain) {
        m_page1->EnableControls(false);
        m_page2->EnableControls(false);
        m_page3->EnableControls(false);
        SetEnabledIds({IdRotateLeft, IdRotateRight, IdRotate180, IdDeskewMenu, IdAutoDeskew, IdDespeckle,
                       IdToolScroll, IdToolRect, IdZoomIn, IdZoomOut, IdDespeckleSize, IdZoomBox, IdToolFree,
                       IdHatch, IdStamp, IdStampColour, IdHatchPattern},
                      false);
    }
    // A second Stop while the first is still waiting for the scan thread records nothing.
    if (code == IdStop && m_answer.Answered() && m_answer.Code() == IdStop)
        return;
    QString name;
    if (!ValidateFileName(m_nameEdit->text(), &name)) {
        m_nameEdit->setText(m_pDoc ? m_pDoc->GetCurrentFileName() : QString());
        m_nameEdit->setFocus();
        return;
    }
    m_nameEdit->setText(name);
    // The mark covers the stretch until the answer word is set, so that a Stop arriving within
    // another Stop returns without recording.
    if (code == IdStop) {
        if (m_stopRunning)
            return;
        m_stopRunning = 1;
    }
    // The name and the "keep confirming" choice go first; the answer word last, so the polling
    // scan thread never sees "answered" before they are in place.
    m_keepConfirming = Ctl<QCheckBox>(IdDontConfirm)->isChecked() ? 0 : 1;
    if (m_pDoc)
        m_pDoc->SetCurrentFileName(name);
    m_answer.Set(code);
    if (code == IdStop)
        m_stopRunning = 0;
    // Of all codes only 1 hides the dialog here; with the others it stays up after the answer.
    if (code == 1)
        hide();
}

// The focus mark is cleared before the check, so that a focus change during the check does not
// start it a second time through eventFilter. A refused name is replaced by the document's current
// one, and the edit gets both focus and mark back.
void CPreviewDlg::OnNameEditLeft() {
    m_nameEditFocus = 0;
    QString name;
    if (ValidateFileName(m_nameEdit->text(), &name)) {
        m_nameEdit->setText(name);
        return;
    }
    m_nameEdit->setText(m_pDoc ? m_pDoc->GetCurrentFileName() : QString());
    m_nameEditFocus = 1;
    m_nameEdit->setFocus();
}

// The box says "do not confirm" and the parameter says "preview", so the value is inverted:
// checked stores 0. It is stored only when the active view is the scan settings or the colour copy
// form, and not in CSV-job mode.
void CPreviewDlg::OnDontConfirmClicked() {
    if (!m_pDoc || CsvJobMode())
        return;
    const FormViewKind kind = GetFormViewKind(m_pDoc->m_pActiveView);
    if (kind != FormViewKind::ScanSettings && kind != FormViewKind::ColourCopy)
        return;
    CScanParam* p = ParamsInForce();
    if (!p)
        return;
    p->m_preview = Ctl<QCheckBox>(IdDontConfirm)->isChecked() ? 0 : 1;
    // The view shows its preview check box from the parameters.
    m_pDoc->RefreshActiveView();
}

void CPreviewDlg::OnStampSettings() {
    // The viewer's own stamp-settings command edits the scan stamp record and stores it.
    if (CImageFileView* view = ImageView())
        view->OnCommand(kCmdStampSettings);
}

// ---------------------------------------------------------------- keys

bool CPreviewDlg::FocusIn(const QWidget* control) const {
    const QWidget* focus = QApplication::focusWidget();
    // A focused child of the control counts as the control, as with the inner widgets of a
    // composite one.
    return focus && (focus == control || control->isAncestorOf(focus));
}

// Enter in the name edit does nothing, so finishing a name does not save the page by accident. In
// the zoom box it applies the typed value; elsewhere it saves if the installation is set so.
void CPreviewDlg::OnEnterKey() {
    if (FocusIn(m_nameEdit))
        return;
    if (FocusIn(m_zoomBox)) {
        ApplyTypedZoom();
        return;
    }
    // The installation value is read again at every use; Save acts only while it is offered.
    if (GetOnPreviewEnterKeyForSave() && Control(IdSave)->isEnabled() && Control(IdSave)->isVisible())
        OnSave();
}

// Installed on the dialog's own widgets but not on the viewer frame and its children. It settles
// three things before a control sees the event: Enter and Escape, the viewer's shortcuts, and the
// checks due when the name edit or the zoom box is left.
bool CPreviewDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (IsEnterKey(key) || key->key() == Qt::Key_Escape) {
            // Handled and swallowed here, so that a focused list or edit cannot use the key for
            // itself first.
            keyPressEvent(key);
            return true;
        }
        // The viewer's keys (Ctrl+C, X, V, Z, Delete, Backspace, keypad + and -) apply while no
        // text field has the focus: the name edit, the zoom box and the setting pages' edits
        // keep their own editing keys.
        const QWidget* focus = QApplication::focusWidget();
        const bool typing =
            qobject_cast<const QLineEdit*>(focus) || qobject_cast<const QAbstractSpinBox*>(focus);
        if (!typing && m_pImageFrame && m_pImageFrame->m_core.TranslateShortcut(*key))
            return true;
    } else if (event->type() == QEvent::FocusIn) {
        if (watched == m_nameEdit)
            m_nameEditFocus = 1;
        else if (watched == m_zoomBox || watched == m_zoomBox->lineEdit())
            m_zoomEditFocus = 1;
    } else if (event->type() == QEvent::FocusOut) {
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        // A popup or a window switch is no leaving of the control.
        if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason) {
            // The mark is tested so that leaving is handled once for each entry, although focus
            // events may come more than once.
            if (watched == m_nameEdit && m_nameEditFocus)
                OnNameEditLeft();
            else if ((watched == m_zoomBox || watched == m_zoomBox->lineEdit()) && m_zoomEditFocus) {
                // Cleared before the zoom is applied, since that changes the box and must not lead
                // back here.
                m_zoomEditFocus = 0;
                ApplyTypedZoom();
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Enter is not passed to QDialog, which would click the default button, and Escape goes through
// the dialog's own reject.
void CPreviewDlg::keyPressEvent(QKeyEvent* event) {
    if (IsEnterKey(event)) {
        OnEnterKey();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        reject();
        return;
    }
    QDialog::keyPressEvent(event);
}

// QDialog::reject is not called, so Escape by itself does not close the dialog and leave the scan
// without an answer.
void CPreviewDlg::reject() {
    // Escape scans the sheet again, but only while that answer is offered.
    if (Control(IdScanAgain)->isEnabled())
        OnScanAgain();
}

// QDialog::accept is not called either. A value being typed in the zoom box or the name edit is
// taken over instead.
void CPreviewDlg::accept() {
    // The template's default button never closes the dialog.
    if (FocusIn(m_zoomBox))
        ApplyTypedZoom();
    else if (FocusIn(m_nameEdit))
        OnNameEditLeft();
}

// A close request from the window manager is refused, because the scan is waiting for one of the
// answer buttons.
void CPreviewDlg::closeEvent(QCloseEvent* event) {
    event->ignore();
}

void CPreviewDlg::showEvent(QShowEvent* event) {
    if (m_timer) {
        // Run once at once, so that the hatch buttons are right from the start and not only after
        // the first interval.
        OnHatchTimer();
        m_timer->start();
    }
    QDialog::showEvent(event);
}

void CPreviewDlg::hideEvent(QHideEvent* event) {
    if (m_timer)
        m_timer->stop();
    // A spontaneous hide comes from the window system, such as minimising. Only a hide by the
    // program sets the place where ShowPreview puts the dialog for the next page.
    if (!event->spontaneous()) {
        m_shownFramePos = pos();
        m_hasShownPos = true;
    }
    CWindowStateStore(QStringLiteral("CPreviewDlg")).SaveGeometry(this);
    QDialog::hideEvent(event);
}

// The event number is compared here by hand, outside a switch. It brings the zoom box and buttons
// into line when the zoom changed in the viewer and not through the dialog.
bool CPreviewDlg::event(QEvent* event) {
    if (int(event->type()) == WM_IMAGEFRAMEWND_CHANGEZOOM) {
        ShowZoom();
        UpdateZoomButtons();
        return true;
    }
    return QDialog::event(event);
}

// ---------------------------------------------------------------- zoom and tools

void CPreviewDlg::SetZoom(int percent) {
    // 0 asks for the whole page, and a negative value leaves the viewer's zoom alone.
    m_zoom = percent;
    CImageFileView* view = ImageView();
    if (view && percent >= 0)
        view->SetZoomPercent(percent);
    // If the page has no scroll bars at the new zoom it already fits, and the view changes to
    // whole page: 10% on a small page ends with m_zoom at 0 and the first item of the box.
    if (view && percent != 0 && view->HasScrollBars())
        ShowZoom();
    else
        ZoomWholePage();
    UpdateZoomButtons();
}

// The viewer is called only if it is not at 0 yet, which spares it a needless change.
void CPreviewDlg::ZoomWholePage() {
    m_zoom = 0;
    if (CImageFileView* view = ImageView(); view && view->m_zoomPercent != 0)
        view->SetZoomPercent(0);
    m_zoomBox->setCurrentIndex(0);
}

void CPreviewDlg::ShowZoom() {
    const CImageFileView* view = ImageView();
    const int zoom = view ? view->m_zoomPercent : 0;
    if (zoom > 0) {
        // The selection is cleared before the text is set, because setCurrentIndex replaces the
        // text of an editable box. A zoom of 33 then shows as "33%" without belonging to an item.
        m_zoomBox->setCurrentIndex(-1);
        m_zoomBox->setEditText(QString::asprintf("%d%%", zoom));
    } else {
        m_zoomBox->setCurrentIndex(0);
    }
}

void CPreviewDlg::OnZoomBoxSelected(int index) {
    if (index >= 0 && index < int(std::size(kZoomItems)))
        SetZoom(kZoomItems[index]);
}

// A text equal to an item counts as that item. Otherwise a trailing % is dropped and the number
// held to 0..100: "33%" gives 33, "150" gives 100, and a text that is no whole number gives 0, the
// whole page.
void CPreviewDlg::ApplyTypedZoom() {
    QString text = m_zoomBox->currentText().trimmed();
    const int item = m_zoomBox->findText(text);
    if (item >= 0) {
        OnZoomBoxSelected(item);
        return;
    }
    if (text.endsWith(u'%'))
        text.chop(1);
    bool ok = false;
    const int typed = text.trimmed().toInt(&ok);
    SetZoom(ok ? std::clamp(typed, 0, 100) : 0);
}

// Has no effect while the name edit is marked as having the focus; OnZoomOut keeps the same rule.
void CPreviewDlg::OnZoomIn() {
    if (m_nameEditFocus)
        return;
    if (CImageFileView* view = ImageView())
        view->ZoomIn();
    ShowZoom();
    UpdateZoomButtons();
}

void CPreviewDlg::OnZoomOut() {
    if (m_nameEditFocus)
        return;
    const CImageFileView* view = ImageView();
    const int zoom = view ? view->m_zoomPercent : 0;
    if (zoom > 0) {
        // Steps of five: 100 becomes 95, and 5 or less becomes 0, the whole page. At 0 there is
        // nothing to lower.
        const int lowered = zoom - 5;
        SetZoom(lowered > 0 ? lowered : 0);
    }
    UpdateZoomButtons();
}

// Copies the settings of the scan form into the dialog; GiveViewSettings is the way back, and the
// two must cover the same controls. The numbers are those of IdDontConfirm, IdRotateNext and
// IdRotateBySize. A control the form does not have is null and is passed over.
void CPreviewDlg::TakeViewSettings(const ViewSettings& view) {
    if (auto* box = Ctl<QCheckBox>(1115); box && view.preview)
        box->setChecked(!view.preview->isChecked());
    if (auto* combo = Ctl<QComboBox>(1034); combo && view.rotation) {
        combo->setCurrentIndex(view.rotation->currentIndex());
        combo->setEnabled(view.rotation->isEnabled());
    }
    if (QWidget* button = Control(1033); button && view.sizeButton)
        button->setEnabled(view.sizeButton->isEnabled());
    if (m_page1 && view.page1)
        m_page1->CopyStateFrom(*view.page1);
    if (m_page2 && view.page2)
        m_page2->CopyStateFrom(*view.page2);
    if (m_page3 && view.page3)
        m_page3->CopyStateFrom(*view.page3);
}

// The confirm box is inverted here as in TakeViewSettings: a checked "do not confirm" clears the
// form's preview box. Besides the values, the enabled states of the rotation controls go along.
void CPreviewDlg::GiveViewSettings(const ViewSettings& view) const {
    if (auto* box = Ctl<QCheckBox>(1115); box && view.preview)
        view.preview->setChecked(!box->isChecked());
    if (auto* combo = Ctl<QComboBox>(1034); combo && view.rotation) {
        view.rotation->setCurrentIndex(combo->currentIndex());
        view.rotation->setEnabled(combo->isEnabled());
    }
    if (QWidget* button = Control(1033); button && view.sizeButton)
        view.sizeButton->setEnabled(button->isEnabled());
    if (m_page1 && view.page1)
        view.page1->CopyStateFrom(*m_page1);
    if (m_page2 && view.page2)
        view.page2->CopyStateFrom(*m_page2);
    if (m_page3 && view.page3)
        view.page3->CopyStateFrom(*m_page3);
}

// LoadPage has already set the whole page, so with that setting on there is nothing left to zoom.
void CPreviewDlg::ApplyInitialView() {
    IPreviewDlgHost& host = PreviewDlgHost();
    if (!host.Value(PreviewValue::ShowWholePage)) {
        SetZoom(host.Value(PreviewValue::InitialScale));
        // The stored positions 0 to 3 become the corner numbers 1 to 4; any other value leaves the
        // scroll position alone. The zoom is set before, since it decides what can be scrolled.
        const int position = host.Value(PreviewValue::InitialPosition);
        if (CImageFileView* view = ImageView(); view && position >= 0 && position <= 3)
            view->ScrollToCorner(position + 1);
    }
    UpdateZoomButtons();
}

// tool is the index in this list: 0 scroll, 1 rectangle, 2 free. The buttons are checkable one by
// one, so all three are set anew; a second click on the active one would otherwise leave none
// checked.
void CPreviewDlg::OnToolButton(int tool) {
    const int ids[] = {IdToolScroll, IdToolRect, IdToolFree};
    for (int i = 0; i < 3; ++i)
        Ctl<QToolButton>(ids[i])->setChecked(i == tool);
    m_toolMode = tool;
    if (CImageFileView* view = ImageView(); view && view->PageWindow().m_tool != tool) {
        view->PageWindow().m_tool = tool;
        view->m_toolMode = tool;
    }
}

// Asks the viewer for its selection at each tick and offers the hatch controls only while there is
// one.
void CPreviewDlg::OnHatchTimer() {
    const CImageFileView* view = ImageView();
    const bool selected = view && view->PageWindow().Selection() != nullptr;
    SetEnabledIds({IdHatch, IdHatchPattern}, selected);
}

// ---------------------------------------------------------------- editing host

int CPreviewDlg::BeginImageEdit() {
    CWaitCursor wait;
    m_pageEdited = 1;
    CImageFileView* view = ImageView();
    // Without a page there is nothing to copy or edit.
    if (!view || !view->PageWindow().HasBitmap())
        return 0;
    // The result is nonzero only if the copy for undo was made, and the edit commands go no
    // further without it. A set m_undoCopySeam is called in place of the viewer's copy.
    view->m_undoAvailable = m_undoCopySeam ? m_undoCopySeam() : view->PageWindow().SaveUndoImage();
    return view->m_undoAvailable;
}

void CPreviewDlg::UpdateEditButtons() {
    const CImageFileView* view = ImageView();
    // Both sides are tested because a quarter turn exchanges them: each must be allowed as the
    // other.
    const bool quarterTurns = m_imageWidth <= kMaxRotatableSide && m_imageHeight <= kMaxRotatableSide;
    // The calls build on each other: automatic deskewing is switched on with the general group,
    // then off again for a page that is neither one-bit nor palette colour, and without a loaded
    // page further controls go off last.
    SetEnabledIds({IdRotateLeft, IdRotateRight}, quarterTurns);
    SetEnabledIds({IdRotate180, IdDeskewMenu, IdAutoDeskew}, true);
    const bool redBlack = view && (view->m_pageBits <= 1 || view->PageWindow().IsPaletteColor());
    SetEnabledIds({IdDespeckle, IdDespeckleSize, IdAutoDeskew}, redBlack);
    if (!m_pageLoaded)
        SetEnabledIds({IdDeskewMenu, IdZoomOut, IdZoomIn, IdToolScroll, IdToolRect, IdDespeckleSize,
                       IdZoomBox, IdToolFree, IdHatch, IdStamp, IdStampColour, IdHatchPattern},
                      false);
}

void CPreviewDlg::DeskewByTypedAngle() {
    CInputAngleDlg angleDlg(this);
    angleDlg.m_angleText = QStringLiteral("0.00");
    if (angleDlg.exec() != QDialog::Accepted)
        return;
    // The dialog keeps a text that is no number as "0.00": either way nothing is turned.
    bool isNumber = false;
    const double angle = angleDlg.m_angleText.toDouble(&isNumber);
    if (!isNumber || angle == 0.0)
        return;
    SetStatusLine(LoadResString(kStrDeskewingByAngle));
    if (BeginImageEdit()) {
        m_pageEdited = 1;
        // Set only once the undo copy exists, so a turn that was given up for want of memory is
        // not reported by PageState.
        m_deskewDone = 1;
        ImageView()->PageWindow().RotateByAngle(angle);
    }
    SetStatusLine(QString());
}

// Held to the list's six patterns. The stored setting is not touched; only a choice by the user in
// the list writes it.
void CPreviewDlg::SetHatchPattern(int pattern) {
    m_hatchPattern = std::clamp(pattern, 0, 5);
    Ctl<QComboBox>(IdHatchPattern)->setCurrentIndex(m_hatchPattern);
}

void CPreviewDlg::SetStampColor(int colour) {
    m_stampColor = std::clamp(colour, 0, 2);
    Ctl<QComboBox>(IdStampColour)->setCurrentIndex(m_stampColor);
}

// Counted from 0, so the size in the list is one more: index 2 is 3x3.
int CPreviewDlg::DespeckleIndex() const {
    return Ctl<QComboBox>(IdDespeckleSize)->currentIndex();
}

QProgressBar* CPreviewDlg::ProgressControl() const {
    return m_progress;
}

QString CPreviewDlg::PageFileName() const {
    return m_nameEdit->text();
}

bool CPreviewDlg::CollateInForce() const {
    const CScanParam* p = ParamsInForce();
    return p && p->m_collate;
}

bool CPreviewDlg::ReverseOrderInForce() const {
    const CScanParam* p = ParamsInForce();
    return p && p->m_reverseOrder;
}

// ---------------------------------------------------------------- page requests

int CPreviewDlg::PreparePreview(const QString& pagePath) {
    // Set at each page, because the mode may have changed since the last one.
    Ctl<QPushButton>(IdSkip)->setText(CsvJobMode() ? kSkipText : m_skipButtonText);
    m_pageFile = pagePath;
    LoadPage();
    // Returned whether or not the page could be opened; m_pageLoaded holds the outcome.
    return 1;
}

// Clears the state of the previous page before it opens the new one, so that a failed load cannot
// leave old sizes or edit flags behind. An empty path returns early and changes only the status
// line.
void CPreviewDlg::LoadPage() {
    SetStatusLine(QStringLiteral(" "));
    if (m_pageFile.isEmpty())
        return;
    const CScanParam* p = ParamsInForce();
    // The name cannot be edited in CSV-job mode, nor with multipage output, where one file takes
    // several pages.
    m_nameEdit->setEnabled(!CsvJobMode() && !(p && p->m_multipage));
    // The rotation of the following pages as the parameters in force hold it.
    if (p)
        Ctl<QComboBox>(IdRotateNext)->setCurrentIndex(std::clamp(int(p->m_rotationMode), 0, 4));
    CWaitCursor wait;
    m_pageEdited = m_deskewDone = m_despeckleDone = 0;
    setWindowTitle(LoadResString(kStrTitle) + m_pageName);
    m_nameEdit->setText(m_pageName);
    m_imageWidth = m_imageHeight = 0;
    // Set in advance and taken back at the end if the page cannot be opened.
    m_pageLoaded = 1;
    CImageFileView* view = ImageView();
    bool opened = false;
    if (view) {
        view->m_outputExtension = p ? p->GetOutputExtension() : QString();
        view->PageWindow().m_hostKind = 0;
        view->m_pNotifyWnd = this;
        // Page files may come back under the same name: the page is always read anew.
        view->ResetDocument();
        opened = view->OpenFile(m_pageFile, m_pageFile);
        if (opened) {
            m_imageWidth = view->m_pageWidth;
            m_imageHeight = view->m_pageHeight;
        }
    }
    // A page that opens with a width or height of 0 is treated like one that did not open.
    if (opened && m_imageWidth != 0 && m_imageHeight != 0) {
        // Starts from the whole page, drops the regions drawn on the page before, and only then
        // applies the stored zoom and corner.
        ZoomWholePage();
        view->PageWindow().DeleteRegions();
        ApplyInitialView();
        if (isVisible())
            Control(IdSave)->setFocus();
        UpdateEditButtons();
        return;
    }
    m_pageLoaded = 0;
    m_imageWidth = m_imageHeight = 0;
    AppMessageBoxId(kMsgNoPreviewMemory, MB_OK, m_pageName);
}

int CPreviewDlg::DisposePreview() {
    if (CImageFileView* view = ImageView()) {
        view->ResetDocument();
        m_pImageFrame->ReleaseImage();
    }
    // From here on SaveToFile and ExecResize refuse, until the next page is loaded.
    m_pageLoaded = 0;
    return 1;
}

// Takes the place of a click on Save: the name in the edit goes through MakeValidFileName and the
// dialog is hidden before OnSave runs.
int CPreviewDlg::RequestSave() {
    NormalizeFileName();
    hide();
    OnSave();
    return 1;
}

// Returns 1 when the page has replaced the file at path, and 0 after a failure. width and height
// may be null; they receive the size after all turns and corrections, which can differ from the
// size at loading.
int CPreviewDlg::SaveToFile(const QString& path, int* width, int* height) {
    m_saveTarget = path;
    CImageFileView* view = ImageView();
    bool saved = false;
    if (!view || !m_pageLoaded)
        AppMessageBoxId(kMsgNoDiskSpace, MB_OK | MB_ICONERROR); // no page to write back
    else
        saved = SaveReplacing(view->PageWindow(), m_saveTarget);
    if (!saved)
        return 0; // the caller's width and height stay as they were
    if (width)
        *width = m_imageWidth;
    if (height)
        *height = m_imageHeight;
    return 1;
}

// Does the work of the three Exec requests without an undo copy. A page wider than
// kMaxCleanableWidth is left as it is. Despeckling comes before deskewing when both are asked for.
void CPreviewDlg::CleanPage(bool despeckle, bool deskew) {
    SetStatusLine(QStringLiteral(" "));
    CImageFileView* view = ImageView();
    if (!view || m_imageWidth > kMaxCleanableWidth)
        return;
    if (despeckle) {
        SetStatusLine(LoadResString(kStrDespeckling));
        view->Despeckle(m_despeckleLevel);
    }
    if (deskew) {
        SetStatusLine(LoadResString(kStrDeskewing));
        view->AutoDeskew();
    }
    SetStatusLine(QString());
}

int CPreviewDlg::ExecDespeckleAutoDeskew(int sizeIndex) {
    m_pageEdited = 1;
    // Held to the 30 items of the list: index 4 selects 5x5 and gives level 5, and 40 is treated
    // as 29.
    const int index = std::clamp(sizeIndex, 0, 29);
    Ctl<QComboBox>(IdDespeckleSize)->setCurrentIndex(index);
    m_despeckleLevel = index + 1;
    CleanPage(true, true);
    return 1;
}

int CPreviewDlg::ExecDespeckle(int sizeIndex) {
    m_pageEdited = 1;
    const int index = std::clamp(sizeIndex, 0, 29);
    Ctl<QComboBox>(IdDespeckleSize)->setCurrentIndex(index);
    m_despeckleLevel = index + 1;
    CleanPage(true, false);
    return 1;
}

// Marks the page as edited but leaves m_deskewDone alone, which the user's own deskew commands
// set.
int CPreviewDlg::ExecAutoDeskew() {
    m_pageEdited = 1;
    CleanPage(false, true);
    return 1;
}

void CPreviewDlg::RotateShownPage(int angle) {
    // Angles other than 90, 180 and 270 give kind 0, and the page is not turned.
    const int kind = angle == 90 ? 1 : angle == 180 ? 2 : angle == 270 ? 3 : 0;
    if (kind != 0)
        TurnPage(kind);
}

// Turns the bitmap and keeps the stored size in step. OnRotate calls it for the user, with an undo
// copy taken before, and RotateShownPage for the scan. If m_rotateSeam is set it is called in
// place of the viewer's own turn.
void CPreviewDlg::TurnPage(int kind) {
    SetStatusLine(LoadResString(kStrRotating));
    if (CImageFileView* view = ImageView()) {
        if (!(m_rotateSeam ? m_rotateSeam(kind) : view->RotatePage(kind))) {
            AppMessageBoxId(kMsgNoEditMemory, MB_OK | MB_ICONERROR);
            OnUndo();
        } else if (kind != 2) {
            // A quarter turn makes a page of 3307 x 4677 one of 4677 x 3307; a half turn, kind 2,
            // keeps the sides.
            std::swap(m_imageWidth, m_imageHeight);
        }
    }
    SetStatusLine(QString());
}

int CPreviewDlg::ExecRotate(int angle) {
    m_pageEdited = 1;
    RotateShownPage(angle);
    return 1;
}

// Scales the page to its corrected standard size. Returns 0, with the page and the caller's
// numbers unchanged, when there is no loaded page or no correction is found for its size.
int CPreviewDlg::ExecResize(int* width, int* height) {
    const CScanParam* p = ParamsInForce();
    CImageFileView* view = ImageView();
    if (!p || !view || !m_pageLoaded)
        return 0;
    int w = 0;
    int h = 0;
    if (!FindStandardSizeCorrection(*p, ScanEngineHost().Settings().stdSizes, m_imageWidth, m_imageHeight, &w,
                                    &h))
        return 0;
    // The call needs the old size as well as the new one, so the members are updated only after
    // it.
    view->PageWindow().ScaleToCanvas(w, h, m_imageWidth, m_imageHeight);
    m_pageEdited = 1;
    m_correctedWidth = w;
    m_correctedHeight = h;
    m_imageWidth = w;
    m_imageHeight = h;
    if (width)
        *width = w;
    if (height)
        *height = h;
    return 1;
}

// Cuts or widens the page to the canvas that ComputeMarginCanvas derives from size, margins and
// rotation. The request is recorded and 1 returned even when no canvas results and the page stays
// as it is.
int CPreviewDlg::ExecCorrectSize(int width, int height, int left, int right, int top, int bottom,
                                 int rotation) {
    m_correctionRequest = {width, height, left, right, top, bottom, rotation};
    m_pageEdited = 1;
    MarginCanvas canvas;
    CImageFileView* view = ImageView();
    // A canvas without width or height would leave no page: it stays as it is.
    if (!view || !ComputeMarginCanvas(width, height, left, right, top, bottom, rotation, &canvas))
        return 1;
    view->PageWindow().TrimAndPad(canvas.width, canvas.height, canvas.x, canvas.y, width, height);
    m_imageWidth = canvas.width;
    m_imageHeight = canvas.height;
    return 1;
}

// Stamps the page for the scan without showing a message. The result and drawn say different
// things: a text that does not fit is undone and gives 0, while a drawing that failed for another
// reason is undone too but gives 1 with drawn at 0. The caller has to look at both. Without a
// viewer both are 0.
int CPreviewDlg::ExecStrpat(int* drawn) {
    m_stampDrawn = 0;
    m_stampFits = 0;
    CImageFileView* view = ImageView();
    if (view) {
        BeginImageEdit();
        const CScanParam* p = ParamsInForce();
        const QString value = m_nameEdit->text() + (p ? p->GetOutputExtension() : QString());
        // The colour comes from the stored setting, not from m_stampColor, and is held to the
        // three colours there are.
        const int colour = std::clamp(PreviewDlgHost().Value(PreviewValue::StampColour), 0, 2);
        int overflow = 0;
        m_stampDrawn = view->PageWindow().StampText(overflow, colour, value) ? 1 : 0;
        if (overflow || !m_stampDrawn)
            view->Undo();
        if (overflow) {
            m_stampFits = 0;
        } else {
            m_stampFits = 1;
            m_pageEdited = 1;
        }
    }
    if (drawn)
        *drawn = m_stampDrawn;
    return m_stampFits;
}

// ---------------------------------------------------------------- edit commands

bool CPreviewDlg::SortInForce() const {
    // Either setting is enough to make OnHatch and OnStampText refuse colour.
    return CollateInForce() || ReverseOrderInForce();
}

// True when colour mode 0 or 1 meets .kvd output and the new interface is not in use. Without
// parameters blackWhite is false, so p is not used further.
bool CPreviewDlg::RedRefusedForKvd() const {
    const CScanParam* p = ParamsInForce();
    const bool blackWhite = p && (p->m_colorMode == 0 || p->m_colorMode == 1);
    return blackWhite && p->GetOutputExtension().contains(QStringLiteral(".kvd"), Qt::CaseInsensitive) &&
           !ScanViewsHost().KvdNewApi();
}

// Without an undo copy there is no turn, because TurnPage falls back on undo when the turn fails.
void CPreviewDlg::OnRotate(int kind) {
    if (!BeginImageEdit())
        return;
    TurnPage(kind);
}

void CPreviewDlg::OnAutoDeskew() {
    if (!BeginImageEdit())
        return;
    SetStatusLine(QStringLiteral(" "));
    // The same width limit as in CleanPage.
    if (m_imageWidth <= kMaxCleanableWidth) {
        SetStatusLine(LoadResString(kStrDeskewing));
        ImageView()->AutoDeskew();
        SetStatusLine(QString());
    }
    m_pageEdited = 1;
    m_deskewDone = 1;
}

void CPreviewDlg::OnDeskewMenu() {
    // popup returns at once; the choice arrives later through the menu's triggered signal.
    m_deskewMenu->popup(QCursor::pos());
}

void CPreviewDlg::OnDeskewByLine() {
    // The viewer knows this command by the same number as the menu, so the id is passed on
    // unchanged.
    if (CImageFileView* view = ImageView())
        view->OnCommand(IdMenuDeskewByLine);
}

void CPreviewDlg::OnDespeckle() {
    if (!BeginImageEdit())
        return;
    m_pageEdited = 1;
    m_despeckleDone = 1;
    // An empty selection, -1, becomes 0. The index is kept for PageState, while the viewer gets
    // the level, which is one higher.
    m_despeckleIndex = std::clamp(Ctl<QComboBox>(IdDespeckleSize)->currentIndex(), 0, 29);
    SetStatusLine(LoadResString(kStrDespeckling));
    if (!ImageView()->Despeckle(m_despeckleIndex + 1))
        AppMessageBoxId(kMsgNoEditMemory, MB_OK | MB_ICONERROR);
    SetStatusLine(QString());
}

// Both refusals come before BeginImageEdit, so a refused pattern costs no undo copy and does not
// mark the page as edited. Only the red patterns, 3 to 5, can be refused.
void CPreviewDlg::OnHatch() {
    const bool red = m_hatchPattern >= 3;
    if (red && SortInForce()) {
        AppMessageBoxId(kMsgSortedColour, MB_OK | MB_ICONERROR);
        return;
    }
    if (red && RedRefusedForKvd()) {
        AppMessageBoxId(kMsgKvdRedBlack, MB_OK | MB_ICONERROR);
        return;
    }
    if (!BeginImageEdit())
        return;
    // A shading that failed may have been partly drawn, so the copy taken just before is brought
    // back.
    if (!ImageView()->PageWindow().ShadeRegions(m_hatchPattern)) {
        AppMessageBoxId(kMsgNoEditMemory, MB_OK | MB_ICONERROR);
        OnUndo();
    }
}

void CPreviewDlg::OnStampText() {
    // Sorting refuses both red and grey, whereas the .kvd rule below refuses red alone.
    if (m_stampColor != 0 && SortInForce()) {
        AppMessageBoxId(kMsgSortedColour, MB_OK | MB_ICONERROR);
        return;
    }
    if (m_stampColor == 1 && RedRefusedForKvd()) {
        AppMessageBoxId(kMsgKvdRedBlack, MB_OK | MB_ICONERROR);
        return;
    }
    if (!BeginImageEdit())
        return;
    const CScanParam* p = ParamsInForce();
    // The stamp receives the name as it stands in the edit together with the output extension, so
    // a name typed a moment ago is the one used.
    const QString value = m_nameEdit->text() + (p ? p->GetOutputExtension() : QString());
    int overflow = 0;
    const bool drawn = ImageView()->PageWindow().StampText(overflow, m_stampColor, value);
    if (overflow || !drawn) {
        if (overflow)
            AppMessageBoxId(kMsgStampOutside, MB_OK);
        else
            AppMessageBoxId(kMsgNoEditMemory, MB_OK | MB_ICONERROR);
        OnUndo();
        return;
    }
    UpdateEditButtons();
}

// Serves the undo button and also the edit commands, which call it to restore the page when their
// work fails.
void CPreviewDlg::OnUndo() {
    CWaitCursor wait;
    CImageFileView* view = ImageView();
    if (view && view->Undo()) {
        // A quarter turn exchanged the sizes: the restored page has its own again.
        std::lock_guard lock(view->PageWindow().Lock());
        // Width and height are read from the restored bitmap while its lock is held, and only if
        // it is allocated; otherwise the stored sizes stay.
        const CPageBitmap& page = view->PageWindow().Bitmap();
        if (page.IsAllocated()) {
            m_imageWidth = int(page.Width());
            m_imageHeight = int(page.Height());
        }
    }
    UpdateEditButtons();
}

QComboBox* CPreviewDlg::ViewRotationList() const {
    // The cast gives null when the active view is not a scan form, so callers must be ready for no
    // list.
    auto* form = m_pDoc ? dynamic_cast<IScanFormView*>(m_pDoc->m_pActiveView.data()) : nullptr;
    return form ? form->RotationList() : nullptr;
}

// The form's list is passed along with the dialog's own, as both show the rotation of the
// following pages.
void CPreviewDlg::OnSelchangeRotation() {
    RotationBySizeControls::OnSelchangeRotation(ParamsInForce(), Ctl<QComboBox>(IdRotateNext),
                                                ViewRotationList(), this);
}

void CPreviewDlg::OnRotationBySize() {
    // In CSV-job mode the job's parameters change; the view's list shows the document's own.
    RotationBySizeControls::OnRotationBySize(ParamsInForce(), Ctl<QComboBox>(IdRotateNext),
                                             CsvJobMode() ? nullptr : ViewRotationList(), this);
}
