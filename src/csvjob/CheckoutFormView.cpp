/*
 * Shows the finished sheets of a CSV job for checkout: a list with re-check-in and LPR boxes
 * beside an image viewer, above the output type, save folder, destination and copies. The
 * form-view notification rebuilds the list from the job's check-in entries, and each row keeps its
 * entry's index as row data. Selecting a row opens its file in the viewer, whose page and zoom
 * messages come back through event() and refresh the bar. Box clicks and menu commands write
 * straight into the entries. The exits release the image and delete the run previews before they
 * switch the document to another view, and checkout first delivers the sheets.
 */
#include "csvjob/CheckoutFormView.h"

#include "base/RegisteredMessages.h"
#include "base/TextNumbers.h"
#include "controls/CDropEdit.h"
#include "controls/CXListCtrl.h"
#include "controls/ListColumns.h"
#include "csvcore/CCheckinjob.h"
#include "csvcore/CScanjob.h"
#include "csvcore/CScanjobHolder.h"
#include "csvjob/CCheckinDelivery.h"
#include "csvjob/CsvViewParts.h"
#include "csvjob/RunPreview.h"
#include "csvjob/ScanjobFormView.h"
#include "outputcore/OutputDestinations.h"
#include "platform/MessageBox.h"
#include "platform/RegisteredMessage.h"
#include "platform/WaitCursor.h"
#include "scanparam/ScanPrefDoc.h"
#include "scanviews/ScanPrefRules.h"
#include "scanviews/ScanPrefView.h"
#include "scanviews/ScanViewsHost.h"
#include "viewer/CImageFileView.h"
#include "viewer/CImageFrameWnd.h"

#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QUrl>
#include <algorithm>

namespace {

// These are string ids for AppMessageBoxId, which shows the text stored under the id.
constexpr int kMsgLeaveCsv = 3508;
// Room on either side of a viewer-bar button's text.
constexpr int kButtonTextPadding = 8;
constexpr int kMsgNoDestination = 3520;
constexpr int kMsgAbort = 3521;
constexpr int kMsgNoRecheckin = 3522;
constexpr int kMsgDeleteJob = 3533;
// Zoom percentages in the order of the zoom box's entries, where 0 stands for the whole sheet in
// view. OnZoomSelected indexes it with the chosen entry and OnZoomCommand with the command minus
// 32100, so entries, commands and this table must keep the same order.
const int kZoomItems[] = {0, 10, 25, 50, 75, 100};
// Shown by OnChangeFormView when a listed sheet with a red-black page rules out a stored KVD
// output type.
const QString kKvdRedBlack =
    QStringLiteral("スキャンジョブに赤黒画像が含まれているため、出力ファイル形式に「KVD」は指定できません。");

// Selects an entry with the combo box's signals blocked, so that bringing the form in line with
// the stored state is not taken for a choice by the user.
void SetComboIndex(QComboBox* combo, int index) {
    const QSignalBlocker block(combo);
    combo->setCurrentIndex(index);
}

} // namespace

// Only the controls are built here. The viewer waits for CreateViewer, which the initial update or
// the first form-view notification reaches.
CCheckoutFormView::CCheckoutFormView(CDocument* document, QWidget* parent) : CView(document, parent) {
    setObjectName(QStringLiteral("CCheckoutFormView"));
    BuildControls();
}

// The file named by m_shownFile is deleted with the view, whether it is a run preview or a sheet's
// own page. Code that wants the file to outlive the view has to clear m_shownFile first, as
// OnRecheckin does.
CCheckoutFormView::~CCheckoutFormView() {
    if (!m_shownFile.isEmpty() && QFileInfo(m_shownFile).isFile()) {
        // The viewer lets go of the file first, because an open file may refuse to be deleted.
        if (m_pImageFrame)
            m_pImageFrame->ReleaseImage();
        QFile::remove(m_shownFile);
    }
}

// Registers the widget in m_controls under its id, which is how the rest of the class reaches
// buttons that have no member of their own.
template <class T> T* CCheckoutFormView::Add(int id, T* widget) {
    return RegisterControl(m_controls, id, widget);
}

QPushButton* CCheckoutFormView::AddButton(int id, const QString& text, const QString& tip) {
    auto* button = Add(id, new QPushButton(text, this));
    // Without this, Enter typed in a field could press the button when the form sits inside a
    // dialog.
    button->setAutoDefault(false);
    if (!tip.isEmpty())
        button->setToolTip(tip);
    return button;
}

// Creates the controls under their ids, lays them out and connects them. Later code looks buttons
// up by id and uses the result unchecked, so an id that is dropped here breaks those calls.
void CCheckoutFormView::BuildControls() {
    auto* layout = new QGridLayout(this);
    m_list = Add(1005, new CXListCtrl(this));
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->SetImageList(SheetImages());
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    // The label only reserves the viewer's place in the grid. CreateViewer and resizeEvent lay the
    // image frame over its geometry.
    m_viewerPlace = Add(1016, new QLabel(this));
    m_viewerPlace->setMinimumSize(300, 200);
    m_progress = Add(1001, new QProgressBar(this));
    m_progress->hide();

    auto* viewerBar = new QHBoxLayout;
    struct Tool {
        int id;
        QString text, tip;
    };
    const Tool tools[] = {{1024, QStringLiteral("前の文書"), {}},
                          {1025, QStringLiteral("次の文書"), {}},
                          {1028, QStringLiteral("<<"), QStringLiteral("最初のページ")},
                          {1026, QStringLiteral("<"), QStringLiteral("前のページ")},
                          {1027, QStringLiteral(">"), QStringLiteral("次のページ")},
                          {1031, QStringLiteral(">>"), QStringLiteral("最後のページ")}};
    for (const Tool& t : tools)
        viewerBar->addWidget(AddButton(t.id, t.text, t.tip));
    m_pageBox = Add(1072, new QLineEdit(this));
    m_pageBox->setMaximumWidth(50);
    // Position 5 lies between ">" (1027) at 4 and ">>" (1031) at 5, so the page box ends up in the
    // middle of the page buttons.
    viewerBar->insertWidget(5, m_pageBox);
    m_zoomBox = Add(1070, new QComboBox(this));
    m_zoomBox->setEditable(true);
    // Four characters are just enough for "100%", the longest percentage the view accepts.
    m_zoomBox->lineEdit()->setMaxLength(4);
    // The order must match kZoomItems, since the handler passes on the index and not the text.
    m_zoomBox->addItems({QStringLiteral("全体表示"), QStringLiteral("10%"), QStringLiteral("25%"),
                         QStringLiteral("50%"), QStringLiteral("75%"), QStringLiteral("100%")});
    viewerBar->addWidget(m_zoomBox);
    const Tool more[] = {{32203, QStringLiteral("+"), QStringLiteral("拡大")},
                         {32204, QStringLiteral("-"), QStringLiteral("縮小")},
                         {32300, QStringLiteral("⟲"), QStringLiteral("左へ90度回転")},
                         {32301, QStringLiteral("⟳"), QStringLiteral("右へ90度回転")},
                         {32302, QStringLiteral("↻"), QStringLiteral("180度回転")},
                         {1034, QStringLiteral("左上"), {}},
                         {1035, QStringLiteral("右上"), {}},
                         {1036, QStringLiteral("左下"), {}},
                         {1037, QStringLiteral("右下"), {}},
                         {1032, QStringLiteral("▤"), QStringLiteral("サムネイル表示切替")}};
    for (const Tool& t : more)
        viewerBar->addWidget(AddButton(t.id, t.text, t.tip));
    // The bar's buttons are as wide as their short texts, so that the bar fits beside the list on
    // a small screen.
    for (int i = 0; i < viewerBar->count(); ++i)
        if (auto* b = qobject_cast<QPushButton*>(viewerBar->itemAt(i)->widget()))
            b->setMaximumWidth(
                std::max(b->fontMetrics().horizontalAdvance(b->text()) + 2 * kButtonTextPadding,
                         b->sizeHint().height()));

    m_outputType = Add(1126, new QComboBox(this));
    CScanPrefView::FillOutputTypeList(m_outputType);
    m_saveFolder = Add(1012, new CDropEdit(this));
    m_saveFolder->SetDropsAccepted(true);
    auto* browse = AddButton(1006, QStringLiteral("..."));
    auto* openFolder = AddButton(1023, QStringLiteral("..."));
    openFolder->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    m_destination = Add(1259, new QComboBox(this));
    m_copies = Add(1261, new QLineEdit(QStringLiteral("1"), this));
    // The validator lets 0 to 999 be typed, while Copies() narrows the number to 1 to 99 when it
    // is used.
    m_copies->setValidator(new QIntValidator(0, 999, m_copies));
    m_copies->setMaximumWidth(40);
    auto* checkout = AddButton(5, QStringLiteral("チェックアウト"));
    auto* recheckin = AddButton(1002, QStringLiteral("再度チェックイン"));
    auto* abort = AddButton(1004, QStringLiteral("チェックアウト中止"));

    auto* output = new QGridLayout;
    output->addWidget(new QLabel(QStringLiteral("出力ファイル形式"), this), 0, 0);
    output->addWidget(m_outputType, 0, 1);
    output->addWidget(new QLabel(QStringLiteral("保存先"), this), 1, 0);
    output->addWidget(m_saveFolder, 1, 1);
    output->addWidget(browse, 1, 2);
    output->addWidget(openFolder, 1, 3);
    output->addWidget(m_destination, 2, 1);
    output->addWidget(new QLabel(QStringLiteral("部数"), this), 2, 2);
    output->addWidget(m_copies, 2, 3);

    layout->addWidget(m_list, 0, 0, 2, 1);
    layout->addLayout(viewerBar, 0, 1);
    layout->addWidget(m_viewerPlace, 1, 1);
    layout->addWidget(m_progress, 2, 1);
    layout->addLayout(output, 2, 0);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(checkout);
    buttons->addWidget(recheckin);
    buttons->addWidget(abort);
    layout->addLayout(buttons, 3, 0, 1, 2);
    // Spare room goes to column 1 and row 1, the cell of the viewer, so enlarging the window
    // enlarges the image area.
    layout->setColumnStretch(1, 1);
    layout->setRowStretch(1, 1);

    // A box click can also arrive as a message in event(). Handling the same click twice does no
    // harm, because the handler reads the box's present state and finds nothing left to change the
    // second time.
    connect(m_list, &CXListCtrl::checkboxClicked, this, &CCheckoutFormView::OnCheckboxClicked);
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, &CCheckoutFormView::OnSelectionChanged);
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        QMenu menu(this);
        const bool lpr = ScanViewsHost().LprPrintEnabled();
        const bool selected = !m_list->selectedItems().isEmpty();
        const std::pair<int, QString> items[] = {{32856, QStringLiteral("すべてのLPRプリントをオフ")},
                                                 {32857, QStringLiteral("すべてのLPRプリントをオン")},
                                                 {32858, QStringLiteral("すべての再度チェックインをオフ")},
                                                 {32859, QStringLiteral("すべての再度チェックインをオン")},
                                                 {32860, QStringLiteral("ジョブを削除")}};
        for (const auto& [id, text] : items) {
            // The command id travels with the action, so the chosen item can be handed to
            // OnMenuCommand without comparing texts.
            QAction* a = menu.addAction(text);
            a->setData(id);
            // The two LPR commands, 32856 and 32857, need LPR printing to be enabled, and deleting
            // needs a selected row. The two re-check-in commands are always available.
            a->setEnabled((id > 32857 || lpr) && (id != 32860 || selected));
        }
        if (QAction* chosen = menu.exec(m_list->viewport()->mapToGlobal(pos)))
            OnMenuCommand(chosen->data().toInt());
    });
    // The activated signal comes only from the user's own choice, so setting the index in code
    // does not run the handler.
    connect(m_outputType, &QComboBox::activated, this, &CCheckoutFormView::OnOutputTypeChange);
    connect(m_saveFolder, &CDropEdit::folderDropped, this, &CCheckoutFormView::SetJobSaveFolder);
    connect(browse, &QPushButton::clicked, this, &CCheckoutFormView::OnBrowseFolder);
    connect(openFolder, &QPushButton::clicked, this, &CCheckoutFormView::OnOpenFolder);
    connect(checkout, &QPushButton::clicked, this, &CCheckoutFormView::OnCheckout);
    connect(recheckin, &QPushButton::clicked, this, &CCheckoutFormView::OnRecheckin);
    connect(abort, &QPushButton::clicked, this, &CCheckoutFormView::OnAbort);
    connect(qobject_cast<QPushButton*>(Control(1024)), &QPushButton::clicked, this,
            &CCheckoutFormView::OnPreviousRow);
    connect(qobject_cast<QPushButton*>(Control(1025)), &QPushButton::clicked, this,
            &CCheckoutFormView::OnNextRow);
    for (int id : {1028, 1026, 1027, 1031})
        connect(qobject_cast<QPushButton*>(Control(id)), &QPushButton::clicked, this,
                [this, id] { OnPageButton(id); });
    connect(m_zoomBox, &QComboBox::activated, this, &CCheckoutFormView::OnZoomSelected);
    connect(qobject_cast<QPushButton*>(Control(32203)), &QPushButton::clicked, this,
            [this] { OnZoomCommand(32203); });
    connect(qobject_cast<QPushButton*>(Control(32204)), &QPushButton::clicked, this,
            [this] { OnZoomCommand(32204); });
    // The value is the number of quarter turns to the right: 3 turns make the left rotation of
    // button 32300, 1 the right rotation of 32301, and 2 the half turn of 32302.
    for (int q : {3, 1, 2})
        connect(qobject_cast<QPushButton*>(Control(q == 3   ? 32300
                                                   : q == 1 ? 32301
                                                            : 32302)),
                &QPushButton::clicked, this, [this, q] { OnRotate(q); });
    // Corners 1 to 4 are top left, top right, bottom left and bottom right, on buttons 1034 to
    // 1037; corner 3, for example, is button 1036.
    for (int corner = 1; corner <= 4; ++corner)
        connect(qobject_cast<QPushButton*>(Control(1033 + corner)), &QPushButton::clicked, this,
                [this, corner] { OnCorner(corner); });
    connect(qobject_cast<QPushButton*>(Control(1032)), &QPushButton::clicked, this,
            &CCheckoutFormView::OnToggleThumbnails);
    // The numeric keypad's "+" and "-" zoom in and out (commands 33001 and 33002).
    for (const auto& [key, command] : {std::pair{Qt::Key_Plus, 33001}, std::pair{Qt::Key_Minus, 33002}}) {
        auto* shortcut = new QShortcut(QKeySequence(Qt::KeypadModifier | key), this);
        // The keys act only while the focus is in this view or one of its children, so other
        // windows keep their own use of them.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        // A structured binding cannot be captured by a lambda in C++17, so the command is copied
        // into a plain variable first.
        const int zoomCommand = command;
        connect(shortcut, &QShortcut::activated, this, [this, zoomCommand] { OnZoomCommand(zoomCommand); });
    }
    // The filter sees the keys of both edit fields before the fields do, so Enter and Escape can
    // be taken over in eventFilter.
    m_pageBox->installEventFilter(this);
    m_zoomBox->lineEdit()->installEventFilter(this);
    setAcceptDrops(true);
}

void CCheckoutFormView::OnInitialUpdate() {
    CView::OnInitialUpdate();
    CreateViewer();
    FillDestinations();
    m_copies->setText(QStringLiteral("1"));
    SetComboIndex(m_zoomBox, 0);
}

// Creates the image frame once. Both the initial update and OnChangeFormView call this, since
// either may come first.
void CCheckoutFormView::CreateViewer() {
    if (m_viewerMade)
        return;
    // Set before the attempt, so a frame that could not be created is not tried again. ImageView()
    // may then return null, which its callers have to allow for.
    m_viewerMade = true;
    m_pImageFrame = new CImageFrameWnd();
    if (m_pImageFrame->Create(this, m_viewerPlace->geometry())) {
        m_pImageFrame->InitialUpdateFrame();
        if (CImageFileView* view = ImageView()) {
            view->m_pProgressCtrl = m_progress;
            view->PageWindow().m_hostKind = 2;
            // Names this view as the receiver of the viewer's notifications; event() handles the
            // page and zoom messages.
            view->m_pNotifyWnd = this;
        }
    }
}

// The image frame is not part of the grid layout and has to be moved by hand. The layout has
// already placed the label when this handler runs, so its geometry is current.
void CCheckoutFormView::resizeEvent(QResizeEvent* event) {
    CView::resizeEvent(event);
    if (m_pImageFrame)
        m_pImageFrame->setGeometry(m_viewerPlace->geometry());
}

// Null until the frame exists and holds an image view, so each caller tests the result.
CImageFileView* CCheckoutFormView::ImageView() const {
    return m_pImageFrame ? m_pImageFrame->m_core.m_pImageView : nullptr;
}

CScanPrefDoc* CCheckoutFormView::Doc() const {
    return qobject_cast<CScanPrefDoc*>(GetDocument());
}

CScanjob* CCheckoutFormView::Job() const {
    return HeldJobOf(Doc());
}

CCheckinjob* CCheckoutFormView::Jobs() const {
    return CheckinJobsOf(Doc());
}

// Points into the held job itself, so a change made through it changes the job's parameters at
// once. Null when no job is held.
CScanParam* CCheckoutFormView::Params() const {
    CScanjob* job = Job();
    return job ? &job->m_scanParam : nullptr;
}

// ---------------------------------------------------------------- messages

bool CCheckoutFormView::event(QEvent* event) {
    const int type = static_cast<int>(event->type());
    auto* msg = dynamic_cast<CMessageEvent*>(event);
    if (msg && type == WM_CHANGE_FORMVIEW) {
        ++m_changeFormViewCount;
        OnChangeFormView();
        return true;
    }
    if (msg && type == WM_XLISTCTRL_CHECKBOX_CLICKED) {
        OnCheckboxClicked(int(msg->wParam()), int(msg->lParam()));
        return true;
    }
    if (msg && type == WM_IMAGEFRAMEWND_CHANGEPAGE) {
        // The message carries the page number, counted from 1; 0 means that there is no page and
        // empties the box.
        m_pageBox->setText(msg->wParam() ? QString::number(msg->wParam()) : QString());
        UpdatePageButtons();
        return true;
    }
    if (msg && type == WM_IMAGEFRAMEWND_CHANGEZOOM) {
        UpdateZoomBox();
        return true;
    }
    return CView::event(event);
}

// Enter and loss of focus both commit what was typed in the page or zoom box. Enter is consumed
// here, but the focus event is passed on so that the field can still finish its own handling.
bool CCheckoutFormView::eventFilter(QObject* watched, QEvent* event) {
    const bool pageBox = watched == m_pageBox;
    const bool zoomBox = watched == m_zoomBox->lineEdit();
    if ((pageBox || zoomBox) && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Escape is swallowed, so it neither changes the field nor reaches a parent that might
        // close on it.
        if (key == Qt::Key_Escape)
            return true;
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            pageBox ? OnPageBoxEntered() : OnZoomTextEntered();
            return true;
        }
    } else if ((pageBox || zoomBox) && event->type() == QEvent::FocusOut) {
        pageBox ? OnPageBoxEntered() : OnZoomTextEntered();
    }
    return CView::eventFilter(watched, event);
}

void CCheckoutFormView::dragEnterEvent(QDragEnterEvent* event) {
    AcceptFileDrag(event);
}

void CCheckoutFormView::dropEvent(QDropEvent* event) {
    OpenDroppedFiles(event);
}

// ---------------------------------------------------------------- filling

void CCheckoutFormView::FillDestinations() {
    // Refilling must not look like a choice. The selection falls back to the first destination, or
    // to none (-1) when the list is empty, which Destination() and the LPR boxes rely on.
    const QSignalBlocker block(m_destination);
    m_destination->clear();
    const IScanViewsHost& host = ScanViewsHost();
    for (const OutputDestination& d :
         ListDestinations(host.LprServers(), host.HotFolders(), host.LprPrintEnabled()))
        m_destination->addItem(d.text);
    m_destination->setCurrentIndex(m_destination->count() > 0 ? 0 : -1);
}

// Rebuilds the whole form from the job. The output type list is filled first, then the rows with
// their boxes, then the first row is selected, and only after that are the buttons set and the
// output type checked, because those steps read the rows and the viewer's state.
void CCheckoutFormView::OnChangeFormView() {
    CreateViewer();
    CScanjob* job = Job();
    CCheckinjob* jobs = Jobs();
    CScanParam* p = Params();
    // 1.
    m_list->DeleteAllRows();
    CScanPrefView::FillOutputTypeList(m_outputType);
    if (p) {
        // The stored type itself is changed, not just the combo box, so a later checkout does not
        // use a format that is not available here.
        if (p->m_outputType == kOutputKvd && !ScanViewsHost().KvdAvailable())
            p->m_outputType = kOutputTiff;
        // A stored number outside the list selects its nearest end instead of leaving the box
        // without a choice.
        SetComboIndex(m_outputType, std::clamp(int(p->m_outputType), 0, m_outputType->count() - 1));
    }
    FillDestinations();
    // 2.
    QStringList headers;
    if (job && jobs && jobs->GetCount() > 0) {
        headers << QStringLiteral("再度チェックイン") << QStringLiteral("LPRプリント")
                << QStringLiteral("保存ファイル名") << QStringLiteral("スキャン結果");
        // The number of data columns is taken from the job's first row. Its first two cells fall
        // under the fixed captions, so titles start at cell 2: five cells give captions from
        // titles 0 to 2 and seven columns in all.
        const int cells = job->m_rows.isEmpty() ? 0 : int(job->m_rows.first().size());
        for (int k = 2; k < cells; ++k)
            headers << job->m_columnTitles.value(k - 2);
    }
    m_list->setColumnCount(int(headers.size()));
    m_list->setHeaderLabels(headers);
    // 3.
    if (job && jobs) {
        for (int i = 0; i < jobs->GetCount(); ++i) {
            const tagCheckin* e = jobs->GetJob(i);
            // Entries in any other state are left out, so row numbers and entry indexes can
            // differ.
            if (!e || (e->m_state != CCheckinjob::Scanned && e->m_state != CCheckinjob::WaitRecheckin))
                continue;
            const int row = m_list->InsertRow(m_list->RowCount(), QString());
            // Cell c - 2 goes into column c, because columns 0 and 1 hold the boxes. The text this
            // puts into column 3 is then replaced by the scan result, so the order of the two
            // steps matters.
            const QStringList cells = job->m_rows.value(e->m_row);
            for (int c = 2; c < headers.size(); ++c)
                m_list->SetCellText(c, row, cells.value(c - 2));
            m_list->SetCellText(3, row, QStringLiteral("スキャン完了"));
            // Image 2 marks a sheet scanned as a multipage run, image 1 a single page.
            m_list->SetCellImage(3, row, e->m_multipageRun ? 2 : 1);
            m_list->SetCellCheck(row, 0, e->m_state == CCheckinjob::WaitRecheckin ? 1 : 0);
            m_list->SetCellCheck(row, 1, e->m_sendOutput ? 1 : 0);
            // The row keeps its entry's index: with entries 0 and 2 scanned and 1 not, rows 0 and
            // 1 carry 0 and 2. Every later access to an entry goes through this value and not
            // through the row number.
            if (xlistCellRec* cell = m_list->GetCell(row, 0))
                cell->rowData = i;
        }
    }
    // The widths above are the least each column gets; a wider caption or cell widens it.
    SetColumnWidths(m_list->header(), {100, 80, 150, 100});
    // 4.
    const bool rows = m_list->RowCount() > 0;
    if (rows) {
        m_selectedRow = 0;
        // The change of selection runs OnSelectionChanged and so opens the first sheet, which is
        // why the row data must already be in place.
        SelectRow(0);
    } else {
        ShowPlaceholder(CImageFileView::kBitmapCannotShowFile);
        m_pageBox->clear();
    }
    // 5.
    for (int id : {5, 1002, 1024, 1025, 32300, 32301, 32302, 1070, 32203, 32204, 1032})
        Control(id)->setEnabled(rows);
    CImageFileView* view = ImageView();
    // A zoom of 0 fits the whole sheet into the view and leaves no corner to scroll to.
    const bool zoomed = view && view->m_zoomPercent != 0;
    for (int id : {1034, 1035, 1036, 1037})
        Control(id)->setEnabled(rows && zoomed);
    // With a sheet shown the zoom buttons follow the zoom in force.
    if (rows)
        UpdateZoomButtons();
    // 6: the output type the listed sheets allow.
    if (p && jobs) {
        // Rows marked for re-check-in do not count, since their sheets are to be scanned again.
        // Among the others the first sheet that does not fit the stored type decides, and the type
        // falls back to TIFF.
        for (int r = 0; r < m_list->RowCount(); ++r) {
            if (m_list->GetCellCheck(r, 0) == 1)
                continue;
            const tagCheckin* e = jobs->GetJob(m_list->GetRowData(r));
            if (!e)
                continue;
            // JPEG is kept only if each counted sheet is a colour scan, a single page and free of
            // red-black pages.
            if (p->m_outputType == kOutputJpeg &&
                (!e->m_colorScan || e->m_multipageRun || e->HasRedBlackPage())) {
                p->m_outputType = kOutputTiff;
                SetComboIndex(m_outputType, kOutputTiff);
                break;
            }
            // Red-black pages rule out KVD only without the new KVD interface. Unlike the JPEG
            // case, the user is told.
            if (p->m_outputType == kOutputKvd && !ScanViewsHost().KvdNewApi() && e->HasRedBlackPage()) {
                AppMessageBox(kKvdRedBlack, MB_OK | MB_ICONERROR);
                p->m_outputType = kOutputTiff;
                SetComboIndex(m_outputType, kOutputTiff);
                break;
            }
        }
    }
    // 7.
    m_saveFolder->setText(job ? job->GetSaveFolder() : QString());
}

// ---------------------------------------------------------------- rows and the viewer

void CCheckoutFormView::SelectRow(int row) {
    // Selects a row through the list, whose selection signal does the rest: OnSelectionChanged
    // stores m_selectedRow and shows the sheet. A row that does not exist is ignored, and a row
    // already selected gives no signal.
    QTreeWidgetItem* item = m_list->topLevelItem(row);
    if (!item)
        return;
    m_list->setCurrentItem(item);
    item->setSelected(true);
    m_list->scrollToItem(item);
}

void CCheckoutFormView::OnSelectionChanged() {
    const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    if (selected.isEmpty()) {
        ShowPlaceholder(CImageFileView::kBitmapCannotShowFile);
        return;
    }
    m_selectedRow = m_list->indexOfTopLevelItem(selected.first());
    ShowRow(m_selectedRow);
}

void CCheckoutFormView::ShowPlaceholder(int bitmap) {
    if (CImageFileView* view = ImageView())
        view->ShowBitmapResource(bitmap);
    // Cleared before the two updates, which take an empty name as "nothing shown" and switch the
    // page and zoom controls off. The next ShowRow then opens its file afresh.
    m_shownFile.clear();
    UpdatePageButtons();
    UpdateZoomButtons();
}

// Opens the file of the row's entry in the viewer, and leaves everything as it is when there is no
// entry or no viewer. A file already shown is not opened again; only the corner and the buttons
// are brought up to date.
void CCheckoutFormView::ShowRow(int row) {
    CCheckinjob* jobs = Jobs();
    tagCheckin* e = jobs ? jobs->GetJob(m_list->GetRowData(row)) : nullptr;
    CImageFileView* view = ImageView();
    if (!e || !view)
        return;
    CWaitCursor wait;
    // 1, 2: a multipage run is shown from its "multi" preview.
    QString file = e->GetLastPageFile();
    if (e->m_multipageRun) {
        // The preview is built when the run is first shown and its name is kept in the entry for
        // the next time. If building fails the name stays empty, so the viewer shows the "cannot
        // open" picture and the next selection tries again.
        if (e->m_previewFile.isEmpty() && !e->m_runPages.isEmpty()) {
            const QString name = RunPreviewName(e->m_runPages.first());
            if (BuildRunPreview(*e, name))
                e->m_previewFile = name;
        }
        file = e->m_previewFile;
    }
    // 3.
    if (file != m_shownFile || file.isEmpty()) {
        // The zoom in force is read before the old image is released and set again after the new
        // one is open, so that it carries over from sheet to sheet.
        const int zoom = std::clamp(view->m_zoomPercent, 0, 100);
        m_pImageFrame->ReleaseImage();
        view->m_pProgressCtrl = m_progress;
        view->PageWindow().m_hostKind = 2;
        view->m_pNotifyWnd = this;
        const bool opened = !file.isEmpty() && view->OpenFile(QString(), file);
        if (!opened)
            view->ShowBitmapResource(CImageFileView::kBitmapCannotOpenFile);
        else
            view->SetZoomPercent(zoom);
        // Remembered even when opening failed, so a failed file is not tried again while its name
        // stays the same.
        m_shownFile = file;
        m_pageBox->setText(opened ? QStringLiteral("1") : QString());
    }
    // The corner chosen last applies to each sheet shown, so the same part of every sheet can be
    // compared. At zoom 0 there is nothing to scroll.
    if (m_scrollCorner && view->m_zoomPercent != 0)
        view->ScrollToCorner(m_scrollCorner);
    UpdateZoomBox();
    UpdatePageButtons();
}

// Deletes the stored run previews and forgets their names, so ShowRow would build them again. The
// image is released first, since the viewer may hold one of these files open. The scanned pages
// themselves are not touched.
void CCheckoutFormView::DropPreviews() {
    if (m_pImageFrame)
        m_pImageFrame->ReleaseImage();
    if (CImageFileView* view = ImageView())
        view->ShowBitmapResource(CImageFileView::kBitmapCannotShowFile);
    CCheckinjob* jobs = Jobs();
    for (int i = 0; jobs && i < jobs->GetCount(); ++i) {
        tagCheckin* e = jobs->GetJob(i);
        if (e && !e->m_previewFile.isEmpty()) {
            QFile::remove(e->m_previewFile);
            e->m_previewFile.clear();
        }
    }
}

// Sets the page controls from the viewer's page, counted from 1. On page 1 of 3 only the next and
// last buttons are on; with a single page, or nothing shown, both counts keep everything off, the
// page box included.
void CCheckoutFormView::UpdatePageButtons() {
    CImageFileView* view = ImageView();
    const bool shown = view && view->m_fileShown && !m_shownFile.isEmpty();
    const int n = shown ? view->m_pageCount : 0;
    const int c = shown ? view->m_currentPage : 0;
    Control(1028)->setEnabled(n > 1 && c > 1);
    Control(1026)->setEnabled(n > 1 && c > 1);
    Control(1027)->setEnabled(n > 1 && c != n);
    Control(1031)->setEnabled(n > 1 && c != n);
    m_pageBox->setEnabled(n > 1);
}

void CCheckoutFormView::UpdateZoomBox() {
    CImageFileView* view = ImageView();
    if (!view)
        return;
    if (view->m_zoomPercent == 0)
        SetComboIndex(m_zoomBox, 0);
    else
        m_zoomBox->setEditText(QString::asprintf("%d%%", view->m_zoomPercent));
    UpdateZoomButtons();
}

// Zooming in stops at 100 percent. Zooming out and the corners need a zoom other than 0. With no
// file shown all of them are off and the box returns to the whole-sheet entry.
void CCheckoutFormView::UpdateZoomButtons() {
    CImageFileView* view = ImageView();
    const bool shown = view && view->m_fileShown && !m_shownFile.isEmpty();
    const int zoom = view ? view->m_zoomPercent : 0;
    m_zoomBox->setEnabled(shown);
    if (!shown)
        SetComboIndex(m_zoomBox, 0);
    Control(32203)->setEnabled(shown && zoom < 100);
    for (int id : {32204, 1034, 1035, 1036, 1037})
        Control(id)->setEnabled(shown && zoom != 0);
}

// Only the selection is moved here; m_selectedRow follows through OnSelectionChanged. At the first
// row nothing happens.
void CCheckoutFormView::OnPreviousRow() {
    if (m_selectedRow > 0)
        SelectRow(m_selectedRow - 1);
}

void CCheckoutFormView::OnNextRow() {
    if (m_selectedRow + 1 < m_list->RowCount())
        SelectRow(m_selectedRow + 1);
}

void CCheckoutFormView::OnPageButton(int id) {
    CImageFileView* view = ImageView();
    if (!view || !view->m_fileShown)
        return;
    const int c = view->m_currentPage, n = view->m_pageCount;
    // Starts as the current page, so a button that cannot move any further leaves it unchanged and
    // no page is loaded.
    int page = c;
    if (id == 1026 && c > 1)
        page = c - 1;
    else if (id == 1027 && c < n)
        page = c + 1;
    else if (id == 1028)
        page = 1;
    else if (id == 1031)
        page = n;
    if (page != c)
        view->GoToPage(page);
    // The viewer's own page number is written back, which also replaces anything typed but not
    // entered.
    m_pageBox->setText(QString::number(view->m_currentPage));
    UpdatePageButtons();
}

void CCheckoutFormView::OnPageBoxEntered() {
    CImageFileView* view = ImageView();
    // A text the viewer does not accept as a page is left in the box and the page stays.
    if (!view || !view->GoToTypedPage(m_pageBox->text()))
        return;
    m_pageBox->setText(QString::number(view->m_currentPage));
    UpdatePageButtons();
}

void CCheckoutFormView::OnZoomSelected(int index) {
    CImageFileView* view = ImageView();
    if (!view || index < 0 || index >= int(std::size(kZoomItems)))
        return;
    // Entry 2, for example, gives 25 percent. UpdateZoomBox then shows the zoom the viewer really
    // took.
    view->SetZoomPercent(kZoomItems[index]);
    UpdateZoomBox();
    m_zoomBox->setFocus();
}

void CCheckoutFormView::OnZoomTextEntered() {
    CImageFileView* view = ImageView();
    if (!view || !view->m_fileShown)
        return;
    // Typed values are held between 0 and 100: 250 becomes 100, and 0 shows the whole sheet.
    const int typed = std::clamp(LeadingNumber(m_zoomBox->currentText()), 0, 100);
    view->SetZoomPercent(typed);
    UpdateZoomBox();
}

// Serves the zoom buttons (32203, 32204), the keypad keys (33001, 33002) and the fixed steps 32100
// to 32105. A command that cannot act, such as zooming in at 100 percent, still refreshes the box.
void CCheckoutFormView::OnZoomCommand(int command) {
    CImageFileView* view = ImageView();
    if (!view || !view->m_fileShown)
        return;
    if ((command == 32203 || command == 33001) && view->m_zoomPercent < 100)
        view->ZoomIn();
    else if ((command == 32204 || command == 33002) && view->HasScrollBars())
        view->ZoomOut();
    else if (command >= 32100 && command <= 32105) {
        // The offset from 32100 is the index in kZoomItems, so 32102 sets 25 percent.
        view->SetZoomPercent(kZoomItems[command - 32100]);
        // Choosing the whole sheet also forgets the corner, so later sheets are no longer scrolled
        // to it.
        if (command == 32100)
            m_scrollCorner = 0;
    }
    UpdateZoomBox();
}

void CCheckoutFormView::OnRotate(int quarters) {
    if (CImageFileView* view = ImageView(); view && view->m_fileShown)
        view->RotateView(quarters);
}

void CCheckoutFormView::OnCorner(int corner) {
    // Stored even if the view cannot scroll now, because ShowRow uses it for the sheets shown
    // later.
    m_scrollCorner = corner;
    if (CImageFileView* view = ImageView(); view && view->m_fileShown && view->m_zoomPercent != 0)
        view->ScrollToCorner(corner);
}

void CCheckoutFormView::OnToggleThumbnails() {
    if (!m_pImageFrame)
        return;
    CImageFrameCore& core = m_pImageFrame->m_core;
    core.ShowThumbnails(core.m_showThumbnails ? 0 : 1);
}

// ---------------------------------------------------------------- boxes, menu, output type

void CCheckoutFormView::OnCheckboxClicked(int row, int column) {
    CCheckinjob* jobs = Jobs();
    tagCheckin* e = jobs ? jobs->GetJob(m_list->GetRowData(row)) : nullptr;
    if (!e)
        return;
    // The list has already changed the box, so this is the new state.
    const bool checked = m_list->GetCellCheck(row, column) == 1;
    if (column == 0) {
        if (!checked) {
            // The state and the m_recheckin flag always change together, here as in the menu
            // commands, and must keep agreeing.
            e->m_state = CCheckinjob::Scanned;
            e->m_recheckin = 0;
        } else if (e->m_state == CCheckinjob::Scanned) {
            e->m_state = CCheckinjob::WaitRecheckin;
            e->m_recheckin = 1;
        }
    } else if (column == 1) {
        if (m_destination->count() > 0) {
            e->m_sendOutput = checked ? 1 : 0;
        } else if (checked) {
            AppMessageBoxId(kMsgNoDestination, MB_OK | MB_ICONERROR);
            // Without a destination the check is taken back, so the box keeps matching the entry,
            // which was not changed.
            m_list->SetCellCheck(row, 1, 0);
        }
    }
}

// Deletes the selected sheet, or sets or clears one box in all rows. The bulk commands change both
// the box and the entry, and skip rows that already have the wanted state.
void CCheckoutFormView::OnMenuCommand(int command) {
    CCheckinjob* jobs = Jobs();
    CScanPrefDoc* doc = Doc();
    if (!jobs || !doc)
        return;
    if (command == 32860) {
        const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
        if (selected.isEmpty())
            return;
        if (AppMessageBoxId(kMsgDeleteJob, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
            return;
        // The entry index is read from the row data now, before the list is rebuilt.
        const int entry = m_list->GetRowData(m_list->indexOfTopLevelItem(selected.first()));
        // The viewer lets go of the sheet's file before it is deleted.
        m_pImageFrame->ReleaseImage();
        if (CImageFileView* view = ImageView())
            view->ShowBitmapResource(CImageFileView::kBitmapCannotShowFile);
        m_shownFile.clear();
        jobs->RemoveJob(entry);
        // Removing an entry can shift the indexes of those after it, so the row data are renewed
        // by rebuilding the list.
        OnChangeFormView();
        return;
    }
    if (command == 32857 && m_destination->count() == 0) {
        // Every box would need a destination, as one box does.
        AppMessageBoxId(kMsgNoDestination, MB_OK | MB_ICONERROR);
        return;
    }
    for (int r = 0; r < m_list->RowCount(); ++r) {
        tagCheckin* e = jobs->GetJob(m_list->GetRowData(r));
        if (!e)
            continue;
        const int lpr = m_list->GetCellCheck(r, 1), again = m_list->GetCellCheck(r, 0);
        if (command == 32856 && lpr == 1) {
            m_list->SetCellCheck(r, 1, 0);
            e->m_sendOutput = 0;
        } else if (command == 32857 && lpr != 1) {
            m_list->SetCellCheck(r, 1, 1);
            e->m_sendOutput = 1;
        } else if (command == 32858 && again == 1) {
            m_list->SetCellCheck(r, 0, 0);
            e->m_state = CCheckinjob::Scanned;
            e->m_recheckin = 0;
        } else if (command == 32859 && again != 1) {
            m_list->SetCellCheck(r, 0, 1);
            e->m_state = CCheckinjob::WaitRecheckin;
            e->m_recheckin = 1;
        }
    }
}

// Stores the chosen type only if every sheet not marked for re-check-in allows it. The first one
// that does not puts the box back to the stored type, without a message, and leaves the job
// unchanged.
void CCheckoutFormView::OnOutputTypeChange() {
    CScanParam* p = Params();
    CCheckinjob* jobs = Jobs();
    if (!p || !jobs)
        return;
    const int choice = m_outputType->currentIndex();
    for (int r = 0; r < m_list->RowCount(); ++r) {
        if (m_list->GetCellCheck(r, 0) == 1)
            continue;
        const tagCheckin* e = jobs->GetJob(m_list->GetRowData(r));
        if (!e)
            continue;
        const bool jpegRefused =
            choice == kOutputJpeg && (!e->m_colorScan || e->m_multipageRun || e->HasRedBlackPage());
        const bool kvdRefused = choice == kOutputKvd && !ScanViewsHost().KvdNewApi() && e->HasRedBlackPage();
        if (jpegRefused || kvdRefused) {
            SetComboIndex(m_outputType, p->m_outputType);
            return;
        }
    }
    p->m_outputType = choice;
}

// ---------------------------------------------------------------- save folder

void CCheckoutFormView::OnBrowseFolder() {
    const QString chosen = CScanjobFormView::ChooseSaveFolder(this, m_saveFolder->text());
    // An empty result means that no folder was chosen, and the old one is kept.
    if (chosen.isEmpty())
        return;
    // A folder the job cannot hold whole, or whose paths would be too long, is refused before
    // it is taken: the folder stays as it was.
    if (!CheckJobSaveFolder(chosen, ScannedSheets()))
        return;
    if (CScanjob* job = Job())
        job->SetSaveFolder(chosen);
    m_saveFolder->setText(chosen);
}

void CCheckoutFormView::OnOpenFolder() {
    CScanjobFormView::OpenFolder(m_saveFolder->text());
}

// Takes a folder dropped on the field. A refused path is replaced in the field by the job's own
// folder, and an accepted one is read back from the job, so the field shows what the job holds.
void CCheckoutFormView::SetJobSaveFolder(const QString& path) {
    CScanjob* job = Job();
    if (!job)
        return;
    // A path the 260-byte field cannot hold is refused rather than cut, as is one that would make
    // a sheet's path too long.
    if (!CheckJobSaveFolder(path, ScannedSheets())) {
        m_saveFolder->setText(job->GetSaveFolder());
        return;
    }
    job->SetSaveFolder(path);
    m_saveFolder->setText(job->GetSaveFolder());
}

// Lists the sheets a checkout would save, for the path checks. Those waiting for re-check-in are
// left out, and the row is counted from 1, so the sheet of row 0 is given as 1.
QList<SavedSheet> CCheckoutFormView::ScannedSheets() const {
    QList<SavedSheet> sheets;
    if (CCheckinjob* jobs = Jobs()) {
        for (int i = 0; i < jobs->GetCount(); ++i) {
            const tagCheckin* e = jobs->GetJob(i);
            if (e && e->m_state == CCheckinjob::Scanned)
                sheets.append({e->m_row + 1, e->m_saveName});
        }
    }
    return sheets;
}

// Tests the folder in the field without a message: it must fit the job's folder field, and no
// sheet's save name may make its path too long. A negative index means that no such name was
// found.
bool CCheckoutFormView::CheckSavePathLengths() const {
    QStringList names;
    for (const SavedSheet& s : ScannedSheets())
        names << s.saveName;
    return FitsSaveFolderField(m_saveFolder->text()) && FirstTooLongName(m_saveFolder->text(), names) < 0;
}

// ---------------------------------------------------------------- the exits

int CCheckoutFormView::Copies() const {
    // An entry of 0 gives 1 copy and 250 gives 99.
    return std::clamp(LeadingNumber(m_copies->text()), 1, 99);
}

int CCheckoutFormView::Destination() const {
    // An empty list names no destination (index 0 would name the first configured one).
    return m_destination->count() > 0 ? std::max(0, m_destination->currentIndex()) : -1;
}

// Delivers the sheets and returns to the job list. Nothing is deleted or stored until the folder
// has passed its check, and if the delivery reports failure the view stays open with the job still
// held.
void CCheckoutFormView::OnCheckout() {
    CScanPrefDoc* doc = Doc();
    CScanjob* job = Job();
    CCheckinjob* jobs = Jobs();
    if (!doc || !job || !jobs)
        return;
    // 1: the folder as typed, checked before anything is written; results go nowhere else.
    if (!CheckJobSaveFolder(m_saveFolder->text(), ScannedSheets()))
        return;
    // 2, 3.
    CWaitCursor wait;
    // Previews exist only for this viewer, so they are removed before the delivery starts.
    DropPreviews();
    if (m_saveFolder->text() != job->GetSaveFolder())
        job->SetSaveFolder(m_saveFolder->text());
    // 4, 5.
    if (!CCheckinDelivery(*doc, *job, *jobs).ProcessCheckinJobs(Destination(), Copies()))
        return;
    LeaveToJobList();
}

// Switches to the job list first and then deletes the file shown last. Members are still used
// after the switch, so ShowScanjobView must not destroy this view before it returns.
void CCheckoutFormView::LeaveToJobList() {
    if (CScanPrefDoc* doc = Doc())
        doc->ShowScanjobView();
    if (!m_shownFile.isEmpty())
        QFile::remove(m_shownFile);
    // Cleared so that the destructor does not try to delete the file again.
    m_shownFile.clear();
}

// Leaves for the job list without delivering anything, after a question whose default answer is
// No.
void CCheckoutFormView::OnAbort() {
    CScanPrefDoc* doc = Doc();
    if (!doc)
        return;
    if (AppMessageBoxId(kMsgAbort, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return;
    DropPreviews();
    LeaveToJobList();
}

// Goes back to the check-in view in its second-scan mode, provided at least one sheet is marked;
// otherwise a message says so and the view stays.
void CCheckoutFormView::OnRecheckin() {
    CScanPrefDoc* doc = Doc();
    CCheckinjob* jobs = Jobs();
    if (!doc || !jobs)
        return;
    if (jobs->CountRecheckinJobs() == 0) {
        AppMessageBoxId(kMsgNoRecheckin, MB_OK | MB_ICONERROR);
        return;
    }
    DropPreviews();
    doc->ShowCheckinViewRescan();
    // The name is dropped without deleting the file, because it may be a sheet's own page that the
    // job still needs. The destructor would otherwise delete it.
    m_shownFile.clear();
}

// Asks before it leaves for the settings view; without a document nothing is asked. The previews
// go first, while the job's entries can still name them.
void CCheckoutFormView::OnLeaveCsvMode() {
    CScanPrefDoc* doc = Doc();
    if (!doc || AppMessageBoxId(kMsgLeaveCsv, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return;
    DropPreviews();
    doc->ShowSettingsView();
}
