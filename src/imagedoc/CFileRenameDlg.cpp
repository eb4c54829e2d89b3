/*
 * Runs the window of the file-name tool: a folder's files in a list beside a viewer that shows the
 * first selected one. A refresh fills the list and selects its first row; the selection change
 * then sets the name box, previews the file and updates the page buttons. PDF and KVD files are
 * previewed through a temporary TIFF, whose path is kept until another preview replaces it or the
 * tool closes. The viewer reports page and zoom changes back as message events, and the boxes and
 * buttons are brought in line with its state. Conversion hands the selected rows to CFileMergeRun.
 */
#include "imagedoc/CFileRenameDlg.h"

#include "base/DiskUtils.h"
#include "base/RegisteredMessages.h"
#include "base/TextNumbers.h"
#include "controls/CMyListCtrl.h"
#include "formats/CKVDDecoder.h"
#include "formats/CPDFParse.h"
#include "formats/RedBlackPlanes.h"
#include "imagedoc/CFileMergeRun.h"
#include "imagedoc/FileRenameRules.h"
#include "imagedoc/ImageDocHost.h"
#include "imaging/ImageFileInfo.h"
#include "platform/FileLock.h"
#include "platform/MessageBox.h"
#include "platform/RegisteredMessage.h"
#include "platform/ScreenFit.h"
#include "platform/StringTable.h"
#include "platform/WaitCursor.h"
#include "platform/WindowStateStore.h"
#include "viewer/CImageFileView.h"
#include "viewer/CImageFrameWnd.h"
#include "viewer/CThumbnailView.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QString Text(int id) {
    return CStringTable::Instance().Text(id);
}

// A small run-time icon: the glyph drawn centred.
QIcon GlyphIcon(const QString& glyph) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = painter.font();
    font.setPixelSize(13);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, glyph);
    return QIcon(pixmap);
}

// Percentages behind the zoom box entries, index for index with the items the constructor adds, so
// both lists must change together. 0 stands for the whole page fitted into the view.
const int kZoomItems[] = {0, 10, 25, 50, 75, 100};

} // namespace

// The order of the steps matters: the buttons must exist before the connections look them up, and
// the viewer before the closing OnRefresh, which already previews the first file. The window flags
// leave out the system close button, so the tool ends through kClose.
CFileRenameDlg::CFileRenameDlg(FileRenameSettings& settings, QWidget* parent)
    : QDialog(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMaximizeButtonHint),
      m_list(new CMyListCtrl(this)), m_folderBox(new QLineEdit(this)), m_nameBox(new QLineEdit(this)),
      m_pageBox(new QLineEdit(this)), m_zoomBox(new QComboBox(this)), m_progress(new QProgressBar(this)),
      m_placeholder(new QFrame(this)), m_settings(settings) {
    setWindowTitle(QStringLiteral("ファイル名編集"));
    setSizeGripEnabled(true);

    // Clean-up of leftovers of earlier runs.
    CleanToolWorkFolder();

    auto* grid = new QGridLayout(this);
    // Viewer toolbar (top, centred over the viewer).
    auto* bar = new QHBoxLayout;
    bar->addStretch();
    bar->addWidget(AddButton(kThumbs, QString(), 3523, QStringLiteral("▦")));
    bar->addSpacing(8);
    bar->addWidget(AddButton(kZoomIn, QString(), 3524, QStringLiteral("+")));
    bar->addWidget(AddButton(kZoomOut, QString(), 3525, QStringLiteral("−")));
    m_zoomBox->setEditable(true);
    m_zoomBox->setObjectName(QStringLiteral("1070"));
    for (const char* item : {"全体表示", "10%", "25%", "50%", "75%", "100%"})
        m_zoomBox->addItem(QString::fromUtf8(item));
    // A typed percentage must not become an item of its own: OnZoomBoxSelChange uses the item
    // index to look into kZoomItems.
    m_zoomBox->setInsertPolicy(QComboBox::NoInsert);
    bar->addWidget(m_zoomBox);
    bar->addSpacing(8);
    bar->addWidget(AddButton(kFirstPage, QString(), 3529, QStringLiteral("|◀")));
    bar->addWidget(AddButton(kPrevPage, QString(), 3530, QStringLiteral("◀")));
    m_pageBox->setAlignment(Qt::AlignCenter);
    // returnPressed is held back by Qt while the validator does not accept the text, so Enter in
    // an empty page box does nothing; losing the focus still runs the handler through eventFilter.
    m_pageBox->setValidator(new QIntValidator(0, 999999, m_pageBox));
    m_pageBox->setFixedWidth(50);
    bar->addWidget(m_pageBox);
    bar->addWidget(AddButton(kNextPage, QString(), 3531, QStringLiteral("▶")));
    bar->addWidget(AddButton(kLastPage, QString(), 3532, QStringLiteral("▶|")));
    bar->addSpacing(8);
    bar->addWidget(AddButton(kRotateLeft, QString(), 3526, QStringLiteral("↺")));
    bar->addWidget(AddButton(kRotateRight, QString(), 3527, QStringLiteral("↻")));
    bar->addWidget(AddButton(kRotate180, QString(), 3528, QStringLiteral("⟲")));
    bar->addStretch();
    grid->addLayout(bar, 0, 0);

    // Right column: close, corners, folder, list, name.
    auto* right = new QVBoxLayout;
    auto* top = new QGridLayout;
    top->addWidget(AddButton(kTopLeft, QString(), 4500, QStringLiteral("◤")), 0, 0);
    top->addWidget(AddButton(kTopRight, QString(), 4501, QStringLiteral("◥")), 0, 1);
    top->addWidget(AddButton(kBottomLeft, QString(), 4502, QStringLiteral("◣")), 1, 0);
    top->addWidget(AddButton(kBottomRight, QString(), 4503, QStringLiteral("◢")), 1, 1);
    top->setColumnStretch(2, 1);
    top->addWidget(AddButton(kClose, QStringLiteral("閉じる")), 0, 3);
    right->addLayout(top);

    auto* folderGroup = new QGroupBox(QStringLiteral("フォルダ指定"), this);
    auto* folderRow = new QHBoxLayout(folderGroup);
    folderRow->addWidget(m_folderBox);
    folderRow->addWidget(AddButton(kBrowse, QString(), 0, QStringLiteral("…")));
    right->addWidget(folderGroup);

    auto* listGroup = new QGroupBox(QStringLiteral("ファイルリスト"), this);
    auto* listBox = new QVBoxLayout(listGroup);
    listBox->addWidget(m_list, 1);
    auto* listButtons = new QHBoxLayout;
    listButtons->addWidget(AddButton(kConvert, QStringLiteral("マルチページに変換")));
    listButtons->addWidget(AddButton(kRefresh, QStringLiteral("最新の情報に更新")));
    listBox->addLayout(listButtons);
    right->addWidget(listGroup, 1);

    auto* nameGroup = new QGroupBox(QStringLiteral("ファイル名"), this);
    auto* nameRow = new QHBoxLayout(nameGroup);
    nameRow->addWidget(m_nameBox);
    nameRow->addWidget(AddButton(kRename, QStringLiteral("変更")));
    right->addWidget(nameGroup);
    m_progress->setTextVisible(false);
    m_progress->setMaximumHeight(10);
    m_progress->hide();
    right->addWidget(m_progress);
    grid->addLayout(right, 0, 1, 2, 1);

    // The placeholder takes part in the grid in place of the viewer, which is not in any layout
    // here; FitViewer copies its geometry to the viewer.
    m_placeholder->setFrameStyle(QFrame::Box | QFrame::Sunken);
    m_placeholder->setMinimumSize(300, 300);
    grid->addWidget(m_placeholder, 1, 0);
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(1, 1);
    // Its usual size, smaller on a screen that has no room for it.
    resize(FitSizeToScreen(this, QSize(960, 760)));

    m_nameBox->setMaxLength(256);

    // List: report style without header, several rows selectable.
    m_list->setColumnCount(2);
    m_list->setHeaderHidden(true);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setRootIsDecorated(false);
    m_list->header()->setStretchLastSection(false);
    // Column 1 carries the folder that FullPath reads. The very wide first column pushes it out of
    // sight, and without a stretched last section both widths stay as set.
    m_list->setColumnWidth(0, 10000);
    m_list->setColumnWidth(1, 1);

    connect(Button(kClose), &QPushButton::clicked, this, &CFileRenameDlg::OnCloseButton);
    connect(Button(kBrowse), &QPushButton::clicked, this, &CFileRenameDlg::OnBrowseFolder);
    connect(Button(kRefresh), &QPushButton::clicked, this, &CFileRenameDlg::OnRefresh);
    connect(Button(kRename), &QPushButton::clicked, this, &CFileRenameDlg::OnRename);
    connect(Button(kConvert), &QPushButton::clicked, this, &CFileRenameDlg::OnConvert);
    connect(Button(kZoomIn), &QPushButton::clicked, this, &CFileRenameDlg::OnZoomIn);
    connect(Button(kZoomOut), &QPushButton::clicked, this, &CFileRenameDlg::OnZoomOut);
    connect(Button(kRotateLeft), &QPushButton::clicked, this, &CFileRenameDlg::OnRotateLeft);
    connect(Button(kRotateRight), &QPushButton::clicked, this, &CFileRenameDlg::OnRotateRight);
    connect(Button(kRotate180), &QPushButton::clicked, this, &CFileRenameDlg::OnRotate180);
    connect(Button(kFirstPage), &QPushButton::clicked, this, &CFileRenameDlg::OnFirstPage);
    connect(Button(kPrevPage), &QPushButton::clicked, this, &CFileRenameDlg::OnPrevPage);
    connect(Button(kNextPage), &QPushButton::clicked, this, &CFileRenameDlg::OnNextPage);
    connect(Button(kLastPage), &QPushButton::clicked, this, &CFileRenameDlg::OnLastPage);
    connect(Button(kThumbs), &QPushButton::clicked, this, &CFileRenameDlg::OnToggleThumbnails);
    // Corner 1 maps to kTopLeft and corner 4 to kTopLeft + 3, so the four corner ids must follow
    // each other without a gap.
    for (int corner = 1; corner <= 4; ++corner)
        connect(Button(kTopLeft + corner - 1), &QPushButton::clicked, this,
                [this, corner] { OnShowCorner(corner); });
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, &CFileRenameDlg::OnListItemChanged);
    // activated comes from a choice by the user, not from setCurrentIndex, so UpdateZoomBox can
    // select an entry without starting this handler again.
    connect(m_zoomBox, &QComboBox::activated, this, &CFileRenameDlg::OnZoomBoxSelChange);
    // Enter in an edit box runs that box's handler; losing the focus does for the page and zoom boxes.
    connect(m_folderBox, &QLineEdit::returnPressed, this, &CFileRenameDlg::OnRefresh);
    connect(m_nameBox, &QLineEdit::returnPressed, this, &CFileRenameDlg::OnRename);
    connect(m_pageBox, &QLineEdit::returnPressed, this, &CFileRenameDlg::OnPageBoxKillFocus);
    connect(m_zoomBox->lineEdit(), &QLineEdit::returnPressed, this, &CFileRenameDlg::OnZoomBoxKillFocus);
    // One filter on the application sees the focus changes of the page and zoom boxes and the
    // keypad keys of every control of the dialog.
    qApp->installEventFilter(this);

    // Uses the same key as the saving in OnCloseButton, and comes after the default resize so that
    // a stored geometry can take its place.
    CWindowStateStore(QStringLiteral("CFileRenameDlg")).RestoreGeometry(this);

    // The page viewer over the placeholder.
    m_pViewer = new CImageFrameWnd();
    if (m_pViewer->Create(this, m_placeholder->geometry())) {
        m_pViewer->InitialUpdateFrame();
        if (CImageFileView* view = View())
            view->m_pProgressCtrl = m_progress;
    }
    // Bottom of the stacking order, so the frame cannot cover the viewer laid over the same
    // rectangle.
    m_placeholder->lower();

    EnableViewButtons(false);
    Button(kConvert)->setEnabled(false);
    m_zoomBox->setCurrentIndex(0);
    Button(kRename)->setEnabled(false);
    // From here on FitViewer may move the viewer; before this it returns without doing anything.
    m_layoutReady = true;

    // setText does not emit returnPressed, so the list has to be filled by an explicit call.
    m_folderBox->setText(m_settings.folderPath);
    OnRefresh();
}

CFileRenameDlg::~CFileRenameDlg() {
    // Keeps application-wide events from reaching the dialog while its controls are being torn
    // down.
    qApp->removeEventFilter(this);
}

// Creates a button and files it in m_buttons under its id, which as text is also its object name.
// Auto-default is switched off because a QDialog would otherwise let Enter in an edit box click a
// button as well. A tipId of 0 means no tooltip, and a button without a glyph keeps its natural
// size.
QPushButton* CFileRenameDlg::AddButton(int id, const QString& text, int tipId, const QString& glyph) {
    auto* button = new QPushButton(text, this);
    button->setObjectName(QString::number(id));
    button->setAutoDefault(false);
    button->setDefault(false);
    if (!glyph.isEmpty()) {
        button->setIcon(GlyphIcon(glyph));
        button->setFixedSize(26, 26);
    }
    if (tipId)
        button->setToolTip(Text(tipId));
    m_buttons.insert(id, button);
    return button;
}

// May be null when there is no viewer or it has no view, which is why the callers test the result
// before using it.
CImageFileView* CFileRenameDlg::View() const {
    return m_pViewer ? m_pViewer->m_core.m_pImageView : nullptr;
}

void CFileRenameDlg::FitViewer() {
    if (m_layoutReady && m_pViewer)
        m_pViewer->setGeometry(m_placeholder->geometry());
}

void CFileRenameDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // The layout places the placeholder after this event; the viewer follows it then.
    QTimer::singleShot(0, this, &CFileRenameDlg::FitViewer);
}

void CFileRenameDlg::reject() {
    // Escape never ends the tool.
}

// Close requests are refused until OnCloseButton has set m_closing, so the window cannot go
// without the clean-up and the saving of its geometry.
void CFileRenameDlg::closeEvent(QCloseEvent* event) {
    if (!m_closing)
        event->ignore();
    else
        QDialog::closeEvent(event);
}

void CFileRenameDlg::OnCloseButton() {
    if (!m_previewWorkFile.isEmpty()) {
        // The viewer is switched to a stock picture before the work file it was showing is
        // deleted.
        if (CImageFileView* view = View())
            view->ShowBitmapResource(CImageFileView::kBitmapNoImageFile);
        QFile::remove(m_previewWorkFile);
        m_previewWorkFile.clear();
    }
    CleanToolWorkFolder();
    CWindowStateStore(QStringLiteral("CFileRenameDlg")).SaveGeometry(this);
    // Must be set before accept(): closing the dialog can bring a close event, which closeEvent
    // ignores while the flag is false.
    m_closing = true;
    accept();
}

QString CFileRenameDlg::RunFolderBrowser(const QString& start) {
    // The toolkit's own folder dialog: it has room for the status line and lets the OK button
    // follow the writability test.
    QFileDialog dlg(this, Text(4504), start);
    dlg.setObjectName(QStringLiteral("folderBrowser"));
    dlg.setFileMode(QFileDialog::Directory);
    dlg.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    auto* status = new QLabel(&dlg);
    status->setObjectName(QStringLiteral("browserStatus"));
    // Reaching into the layout and the button box works only because the native dialog is turned
    // off. If either is not found, the dialog still runs, without the status line or without the
    // control over OK.
    if (auto* grid = qobject_cast<QGridLayout*>(dlg.layout()))
        grid->addWidget(status, grid->rowCount(), 0, 1, grid->columnCount());
    auto* buttons = dlg.findChild<QDialogButtonBox*>();
    // The deferred call below may run when the button is already gone; QPointer then reads as
    // null. The status label as context likewise drops the call if the label has been destroyed.
    QPointer<QPushButton> ok = buttons ? buttons->button(QDialogButtonBox::Open) : nullptr;
    // Every folder the user moves to is shown in the status line and tested for writing under
    // the wait cursor; OK follows the test once the dialog has updated its own buttons.
    connect(&dlg, &QFileDialog::currentChanged, status, [status, ok](const QString& path) {
        status->setText(QDir::toNativeSeparators(path));
        QApplication::setOverrideCursor(Qt::WaitCursor);
        const bool writable = QFileInfo(path).isDir() && IsFolderWritable(path);
        QApplication::restoreOverrideCursor();
        QTimer::singleShot(0, status, [ok, writable] {
            if (ok)
                ok->setEnabled(writable);
        });
    });
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return QString();
    return dlg.selectedFiles().first();
}

void CFileRenameDlg::OnBrowseFolder() {
    // Only a folder the user can write to is taken; a refused one asks again.
    QString folder;
    // An empty result means cancelled and ends the loop without a test. When m_chooseFolder is
    // set, it answers in place of the dialog.
    for (;;) {
        folder = m_chooseFolder ? m_chooseFolder(this, m_currentFolder) : RunFolderBrowser(m_currentFolder);
        if (folder.isEmpty() || IsFolderWritable(folder))
            break;
    }
    if (folder.isEmpty())
        return;
    // A link chosen as folder stands for its target.
    const QString target = QFileInfo(folder).canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist; the folder is then kept as it was
    // chosen.
    m_folderBox->setText(target.isEmpty() ? folder : target);
    OnRefresh();
}

// First brings the controls to their state for an empty list, so that the early returns below
// leave nothing enabled that needs a file. Selecting the first row at the end enables what suits
// that file.
void CFileRenameDlg::OnRefresh() {
    // clear() drops the selection, which would otherwise run OnListItemChanged in the middle of
    // the reset.
    m_list->blockSignals(true);
    m_list->clear();
    m_list->blockSignals(false);
    EnableViewButtons(false);
    m_pageBox->setEnabled(false);
    m_nameBox->setEnabled(false);
    m_nameBox->clear();
    Button(kConvert)->setEnabled(false);
    Button(kRename)->setEnabled(false);

    m_currentFolder = m_folderBox->text();
    QStringList names;
    if (m_currentFolder.isEmpty() || !ListToolFiles(m_currentFolder, m_settings.kvdAvailable, names)) {
        if (CImageFileView* view = View())
            view->ShowBitmapResource(CImageFileView::kBitmapNoImageFile);
        return;
    }
    // Only a folder that could be listed is remembered; the constructor starts from this value.
    m_settings.folderPath = m_currentFolder;
    // FullPath joins the two columns without a separator, and CFileMergeRun::Source expects the
    // same ending: "/scans" is stored as "/scans/", which with "a.tif" gives "/scans/a.tif".
    QString folder = m_currentFolder;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    m_list->blockSignals(true);
    int row = 0;
    for (const QString& name : names) {
        auto* item = new QTreeWidgetItem(m_list, QStringList{name, folder});
        item->setData(0, Qt::UserRole, row++);
    }
    m_list->blockSignals(false);
    if (names.isEmpty()) {
        if (CImageFileView* view = View())
            view->ShowBitmapResource(CImageFileView::kBitmapNoImageFile);
        return;
    }
    QTreeWidgetItem* first = m_list->topLevelItem(0);
    // Signals are on again by now, and have to be: the selection made here runs OnListItemChanged,
    // which loads the preview.
    m_list->setCurrentItem(first);
    first->setSelected(true);
    m_list->scrollToItem(first);
}

// Goes by list position and not by the order of clicking: with rows 5 and 2 selected, in that
// order, the result is row 2. Null when nothing is selected.
QTreeWidgetItem* CFileRenameDlg::FirstSelectedItem() const {
    for (int i = 0; i < m_list->topLevelItemCount(); ++i)
        if (m_list->topLevelItem(i)->isSelected())
            return m_list->topLevelItem(i);
    return nullptr;
}

QString CFileRenameDlg::FullPath(const QTreeWidgetItem* item) const {
    return item->text(1) + item->text(0);
}

// One selected row can be renamed and converted. With several the name box is locked and shows a
// fixed text, and only the conversion stays available; the preview is then that of the topmost
// selected row.
void CFileRenameDlg::OnListItemChanged() {
    m_pageBox->setText(QStringLiteral("1"));
    const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    // OnRename passes through an empty selection on its way to the next row. Returning here keeps
    // the old picture until the next file is loaded.
    if (selected.isEmpty())
        return;
    if (selected.size() == 1) {
        m_nameBox->setText(selected.first()->text(0));
        m_nameBox->setEnabled(true);
        Button(kRename)->setEnabled(true);
        Button(kConvert)->setEnabled(true);
        Button(kConvert)->setText(Text(4505));
    } else {
        m_nameBox->setText(Text(4506));
        m_nameBox->setEnabled(false);
        Button(kRename)->setEnabled(false);
        Button(kConvert)->setEnabled(true);
        Button(kConvert)->setText(Text(4507));
    }
    PreviewSelectedFile();
    UpdatePageButtons();
}

// A positive result is the id of the message to show, and 0 accepts the name. OnRename refuses any
// other value, so a negative one would refuse without a message.
int CFileRenameDlg::CheckNewFileName(const QString& newName, const QString& oldName) {
    const int id = CheckNewFileNameRule(newName, oldName);
    if (id > 0)
        AppMessageBoxId(id, MB_OK | MB_ICONWARNING);
    return id;
}

// Renames the topmost selected file and moves on to the next row, so that a series of files can be
// named one after the other. On a failure the list entry and the selection stay as they were.
void CFileRenameDlg::OnRename() {
    QTreeWidgetItem* item = FirstSelectedItem();
    if (!item)
        return;
    const QString typed = m_nameBox->text();
    const QString oldName = item->text(0);
    if (CheckNewFileName(typed, oldName) != 0) {
        // The box goes back to the name it showed before the bad entry.
        m_nameBox->setText(oldName);
        return;
    }
    // What goes to disk and into the list is the name this returns, not the typed text, so the
    // length limit and the comparison with the old name are applied to it.
    const QString newName = ForcedNewFileName(typed, oldName);
    if (newName.size() > 256) {
        AppMessageBoxId(2005, MB_OK);
        return;
    }
    // An unchanged name touches nothing on disk and simply goes on to the next row.
    if (newName != oldName) {
        // The preview lets go of the file before it moves.
        if (!RenameFileNoReplace(item->text(1) + oldName, item->text(1) + newName)) {
            AppMessageBoxId(3015, MB_OK);
            return;
        }
    }
    item->setText(0, newName);
    const int row = m_list->indexOfTopLevelItem(item);
    // Clearing first leaves the next row as the only selected one. OnListItemChanged sees the
    // empty selection, returns early, and runs again for the new row.
    m_list->clearSelection();
    if (QTreeWidgetItem* next = m_list->topLevelItem(row + 1)) {
        m_list->setCurrentItem(next);
        next->setSelected(true);
        m_list->scrollToItem(next);
    } else {
        // After the last row there is nothing to move to. NoUpdate resets the current item without
        // selecting anything, so the preview of the last file stays on show.
        m_list->setCurrentItem(nullptr, 0, QItemSelectionModel::NoUpdate);
    }
}

// Sets every view button and the zoom box to one state, whatever the file. The page box is not
// among them, so OnRefresh switches it off separately.
void CFileRenameDlg::EnableViewButtons(bool enable) {
    for (int id : {kZoomIn, kZoomOut, kRotateLeft, kRotateRight, kRotate180, kFirstPage, kPrevPage, kNextPage,
                   kLastPage, kTopLeft, kTopRight, kBottomLeft, kBottomRight, kThumbs})
        Button(id)->setEnabled(enable);
    m_zoomBox->setEnabled(enable);
}

// Receives the messages of the viewer, which PreviewSelectedFile points at this dialog. A page
// change carries the new page number in wParam; a zoom change carries nothing that is read, since
// UpdateZoomBox asks the view. The right-button message is only answered with 0.
bool CFileRenameDlg::event(QEvent* event) {
    const int type = int(event->type());
    if (type == WM_IMAGEFRAMEWND_CHANGEPAGE || type == WM_IMAGEFRAMEWND_CHANGEZOOM ||
        type == WM_IMGVIEW_RBUTTONUP) {
        // The cast relies on these three event types being sent as CMessageEvent and as no other
        // class.
        auto* message = static_cast<CMessageEvent*>(event);
        if (type == WM_IMAGEFRAMEWND_CHANGEPAGE) {
            m_pageBox->setText(QString::number(message->wParam()));
            UpdatePageButtons();
        } else if (type == WM_IMAGEFRAMEWND_CHANGEZOOM) {
            UpdateZoomBox();
        }
        message->setResult(0);
        return true;
    }
    return QDialog::event(event);
}

// Focus changes are only observed: the event goes on to the control, which still needs it. A
// keypad plus or minus that zooms is consumed, so it is not typed into the page or zoom box as
// well.
bool CFileRenameDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut) {
        if (watched == m_pageBox)
            OnPageBoxKillFocus();
        else if (watched == m_zoomBox->lineEdit())
            OnZoomBoxKillFocus();
    } else if (event->type() == QEvent::KeyPress && isActiveWindow()) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Qt passes a key to the window object before the widget. That object is no QWidget, so
        // the cast gives null and the press is not counted there; one press zooms once.
        auto* widget = qobject_cast<QWidget*>(watched);
        // Plus and minus of the main keyboard lack this modifier and stay ordinary characters.
        const bool keypad = key->modifiers() & Qt::KeypadModifier;
        if (keypad && widget && isAncestorOf(widget) &&
            (key->key() == Qt::Key_Plus || key->key() == Qt::Key_Minus)) {
            QWidget* focus = QApplication::focusWidget();
            // Both characters can be part of a file or folder name, so in these two boxes the
            // keypad types as usual.
            if (focus != m_nameBox && focus != m_folderBox) {
                if (key->key() == Qt::Key_Plus)
                    OnZoomIn();
                else
                    OnZoomOut();
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

// ---- preview ----

void CFileRenameDlg::SetViewControlsForFile(bool shown) {
    // The general switch comes first and UpdateZoomButtons and UpdatePageButtons then narrow it
    // down to the zoom and page in force. The corner buttons are left to UpdateZoomButtons when a
    // file is shown.
    for (int id : {kRotateLeft, kRotateRight, kRotate180, kZoomIn, kZoomOut, kThumbs})
        Button(id)->setEnabled(shown);
    m_zoomBox->setEnabled(shown);
    if (shown) {
        UpdateZoomButtons();
        UpdatePageButtons();
    } else {
        for (int id :
             {kFirstPage, kPrevPage, kNextPage, kLastPage, kTopLeft, kTopRight, kBottomLeft, kBottomRight})
            Button(id)->setEnabled(false);
        m_pageBox->setEnabled(false);
    }
}

// Picks what the viewer is to read: `load` is the file itself for TIFF and JPEG, or a work TIFF
// made from a PDF or KVD. If `load` is still empty at the end, the stock picture named by
// `picture` appears instead and the view controls are switched off.
void CFileRenameDlg::PreviewSelectedFile() {
    CImageFileView* view = View();
    if (!view)
        return;
    CWaitCursor wait;
    // The old work file is put aside because the viewer may still be showing it. From here
    // m_previewWorkFile names only a file made by this call, and the old one is removed at the
    // end.
    const QString previous = m_previewWorkFile;
    m_previewWorkFile.clear();
    QTreeWidgetItem* item = FirstSelectedItem();
    if (!item) {
        if (!previous.isEmpty())
            QFile::remove(previous);
        return;
    }
    const QString path = FullPath(item);
    const QString ext = path.right(4).toLower();

    QString load;
    int picture = CImageFileView::kBitmapCannotShowImage;
    // A file another program or an open document holds is not read, nor is anything but a
    // regular file (reading a named pipe or a device would hold the window).
    if (!QFileInfo(path).isFile() || !QFileInfo(path).isReadable() || CFileLock::IsHeldElsewhere(path)) {
        picture = CImageFileView::kBitmapCannotOpenFile;
    } else if (ext == QLatin1String(".tif") || ext == QLatin1String(".jpg")) {
        load = path;
    } else if (ext == QLatin1String(".pdf")) {
        CImageFileInfo info;
        if (ReadImageFileInfo(path, 1, false, info) == ImgOk) {
            // The PDF itself is the fallback: `load` changes to the work TIFF only once the
            // conversion has succeeded, otherwise the viewer is given the PDF.
            load = path;
            CPDFParse pdf(path, true);
            const QString work = CreateToolWorkFile();
            if (pdf.IsValid() && !work.isEmpty()) {
                // The reserved name only serves as a stem. For a reserve "x" the pages go to
                // "x.tif" and a separate red plane to "x.tif.br.tif"; the reserve itself is no
                // longer needed.
                const QString tiff = work + QStringLiteral(".tif");
                QFile::remove(work);
                if (pdf.SaveAsTIFF(tiff)) {
                    const QString red = tiff + QStringLiteral(".br.tif");
                    if (QFile::exists(red)) {
                        MergeRedPlaneFile(tiff, red);
                        QFile::remove(red);
                    }
                    load = tiff;
                    m_previewWorkFile = tiff;
                } else {
                    QFile::remove(tiff);
                }
            } else if (!work.isEmpty()) {
                QFile::remove(work);
            }
        }
    } else if (ext == QLatin1String(".kvd")) {
        const QString work = CreateToolWorkFile();
        if (!work.isEmpty()) {
            const QString tiff = work + QStringLiteral(".tif");
            QFile::remove(work);
            KVDCONVERTER::CKVDDecoder decoder;
            // The decoder reports a start with the total (0), steps with a position (1) and the
            // end (2). The call blocks the event loop, so repaint() draws the bar at once where
            // update() would have to wait.
            const int result = decoder.DecodeToTIFF(path, tiff, [this](int type, int position, int count) {
                if (type == 0) {
                    m_progress->setRange(0, count);
                    m_progress->setValue(0);
                    m_progress->show();
                } else if (type == 1 && position > 0) {
                    m_progress->setValue(position);
                    m_progress->repaint();
                } else if (type == 2) {
                    m_progress->hide();
                    m_progress->setValue(0);
                }
            });
            // Anything but 0 is a failure: a partly written TIFF is deleted, and the empty `load`
            // leads to the stock picture.
            if (result == 0) {
                load = tiff;
                m_previewWorkFile = tiff;
            } else {
                QFile::remove(tiff);
            }
        }
    }

    if (load.isEmpty()) {
        view->ShowBitmapResource(picture);
        SetViewControlsForFile(false);
    } else {
        // Read before the new file is opened and set again afterwards, so the zoom carries over
        // from file to file. Values outside the range are pulled in: -1 becomes 0 and 150 becomes
        // 100.
        const int zoom = std::clamp(view->m_zoomPercent, 0, 100);
        m_progress->show();
        view->PageWindow().m_hostKind = 1;
        // Set before OpenFile, so that a page or zoom message sent during loading already reaches
        // event().
        view->m_pNotifyWnd = this;
        if (view->OpenFile(path, load)) {
            view->SetZoomPercent(zoom);
            // Scrolls after the zoom is set, because the position of a corner depends on the size
            // of the picture. 0 means that no corner has been chosen.
            if (m_corner)
                view->ScrollToCorner(m_corner);
            SetViewControlsForFile(true);
        } else {
            view->ShowBitmapResource(CImageFileView::kBitmapCannotShowFile);
            SetViewControlsForFile(false);
        }
        m_progress->hide();
    }
    // The previous work file goes once the viewer has let go of it.
    if (!previous.isEmpty() && previous != m_previewWorkFile)
        QFile::remove(previous);
}

// Shows the zoom the view really has: 0 selects the first entry, and any other value is written as
// text, such as "37%", whether or not it is in the list. Neither way emits activated.
void CFileRenameDlg::UpdateZoomBox() {
    CImageFileView* view = View();
    if (!view)
        return;
    if (view->m_zoomPercent == 0)
        m_zoomBox->setCurrentIndex(0);
    else
        m_zoomBox->setEditText(QString::asprintf("%d%%", view->m_zoomPercent));
    UpdateZoomButtons();
}

// Zooming in ends at 100 and zooming out at 0. At 0 the whole page is in view, so the corner
// buttons have nothing to scroll to and are off as well; at 100 only the zoom-in button is off.
void CFileRenameDlg::UpdateZoomButtons() {
    CImageFileView* view = View();
    const int zoom = view ? view->m_zoomPercent : 0;
    const bool shown = view && view->m_fileShown;
    Button(kZoomIn)->setEnabled(shown && zoom < 100);
    for (int id : {kZoomOut, kTopLeft, kTopRight, kBottomLeft, kBottomRight})
        Button(id)->setEnabled(shown && zoom != 0);
}

// Without a shown file the count is taken as 0, which like a single page turns everything off. Of
// three pages, page 1 enables only next and last, page 2 all four, and page 3 only first and
// previous.
void CFileRenameDlg::UpdatePageButtons() {
    CImageFileView* view = View();
    const int n = view && view->m_fileShown ? view->m_pageCount : 0;
    const int c = view ? view->m_currentPage : 0;
    Button(kFirstPage)->setEnabled(n > 1 && c > 1);
    Button(kPrevPage)->setEnabled(n > 1 && c > 1);
    Button(kNextPage)->setEnabled(n > 1 && c != n);
    Button(kLastPage)->setEnabled(n > 1 && c != n);
    m_pageBox->setEnabled(n > 1);
}

void CFileRenameDlg::OnZoomIn() {
    if (CImageFileView* view = View(); view && view->m_fileShown) {
        view->ZoomIn();
        UpdateZoomBox();
    }
}

void CFileRenameDlg::OnZoomOut() {
    if (CImageFileView* view = View(); view && view->m_fileShown) {
        view->ZoomOut();
        UpdateZoomBox();
    }
}

void CFileRenameDlg::OnZoomBoxSelChange() {
    CImageFileView* view = View();
    const int index = m_zoomBox->currentIndex();
    if (!view || index < 0 || index >= int(std::size(kZoomItems)))
        return;
    // The bare number stands in the box while the view changes, so that OnZoomBoxKillFocus, should
    // it run in between, reads the chosen value; the first entry has no number in its own text.
    // UpdateZoomBox then puts the normal display back.
    m_zoomBox->setEditText(QString::number(kZoomItems[index]));
    view->SetZoomPercent(kZoomItems[index]);
    UpdateZoomBox();
    m_zoomBox->setFocus();
}

void CFileRenameDlg::OnZoomBoxKillFocus() {
    CImageFileView* view = View();
    if (!view || !view->m_fileShown)
        return;
    // Only the number at the front counts, so the "75%" written by UpdateZoomBox reads back as 75.
    // A typed 250 is cut to 100, and a negative result leaves the zoom alone; in each case the box
    // is rewritten with the zoom in force.
    const int typed = LeadingNumber(m_zoomBox->currentText());
    if (typed >= 0)
        view->SetZoomPercent(std::min(typed, 100));
    UpdateZoomBox();
}

void CFileRenameDlg::OnFirstPage() {
    if (CImageFileView* view = View()) {
        view->GoToPage(1);
        // As in the other page handlers, the box is filled from the view and not from the
        // requested number, so it stays right if the view does not make the move.
        m_pageBox->setText(QString::number(view->m_currentPage));
        UpdatePageButtons();
    }
}

void CFileRenameDlg::OnPrevPage() {
    if (CImageFileView* view = View()) {
        // No range check here: UpdatePageButtons has switched the button off on page 1, and
        // OnNextPage relies on the same for the last page.
        view->GoToPage(view->m_currentPage - 1);
        m_pageBox->setText(QString::number(view->m_currentPage));
        UpdatePageButtons();
    }
}

void CFileRenameDlg::OnNextPage() {
    if (CImageFileView* view = View()) {
        view->GoToPage(view->m_currentPage + 1);
        m_pageBox->setText(QString::number(view->m_currentPage));
        UpdatePageButtons();
    }
}

void CFileRenameDlg::OnLastPage() {
    if (CImageFileView* view = View()) {
        view->GoToPage(view->m_pageCount);
        m_pageBox->setText(QString::number(view->m_currentPage));
        UpdatePageButtons();
    }
}

// Runs both on Enter and when the box loses the focus. If the view does not take the typed text,
// the box and the buttons stay as they are.
void CFileRenameDlg::OnPageBoxKillFocus() {
    CImageFileView* view = View();
    if (!view || !view->GoToTypedPage(m_pageBox->text()))
        return;
    m_pageBox->setText(QString::number(view->m_currentPage));
    UpdatePageButtons();
}

// Takes clockwise quarter turns. A click that arrives while a rotation is still running is dropped
// rather than queued.
void CFileRenameDlg::RotateView(int quarters) {
    CImageFileView* view = View();
    if (!view || view->m_rotating || !view->m_fileShown)
        return;
    CWaitCursor wait;
    view->RotateView(quarters);
}

void CFileRenameDlg::OnRotateLeft() {
    // Three quarter turns clockwise, 270 degrees, come to the same as one to the left.
    RotateView(3);
}

void CFileRenameDlg::OnRotateRight() {
    RotateView(1);
}

void CFileRenameDlg::OnRotate180() {
    RotateView(2);
}

void CFileRenameDlg::OnShowCorner(int corner) {
    CImageFileView* view = View();
    if (!view || !view->m_fileShown)
        return;
    view->ScrollToCorner(corner);
    // Remembered so that PreviewSelectedFile scrolls the next file to the same corner.
    m_corner = corner;
}

void CFileRenameDlg::OnToggleThumbnails() {
    // The setting flips even without a viewer, so the choice is kept in the shared settings in any
    // case.
    m_settings.enableThumbs = m_settings.enableThumbs ? 0 : 1;
    if (m_pViewer)
        m_pViewer->m_core.ShowThumbnails(m_settings.enableThumbs);
}

// Collects the selected rows from top to bottom, whatever the order of clicking; CFileMergeRun
// appends pages in this order, so the list decides the page order of the target.
void CFileRenameDlg::OnConvert() {
    std::vector<CFileMergeRun::Source> sources;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = m_list->topLevelItem(i);
        if (item->isSelected())
            sources.push_back({item->text(1), item->text(0)});
    }
    if (sources.empty())
        return;
    const bool oneFile = sources.size() == 1;
    ImageSaveAsRequest request;
    // Filter text and extension are added in pairs, which keeps the two lists matching index for
    // index.
    auto offer = [&request](int textId, const char* ext) {
        request.filters << QStringLiteral("%1 (*.%2)").arg(Text(textId), QLatin1String(ext));
        request.extensions << QLatin1String(ext);
    };
    offer(500, "tif");
    offer(501, "pdf");
    // A JPEG holds one page, so it is offered for a single source only. Whether that source itself
    // has several pages is tested later, in CFileMergeRun::ConvertSource.
    if (oneFile)
        offer(503, "jpg");
    if (m_settings.kvdAvailable)
        offer(502, "kvd");
    request.initialFilter = 1;
    // The folder of the last conversion, which CFileMergeRun::Run stores in the settings.
    request.initialPath = m_settings.convertFolderPath;
    request.jpegLayout = oneFile;
    request.title = Text(oneFile ? 4509 : 4508);
    IImageDocHost* host = ImageDocHost();
    // Without a host the target is empty, which ends the conversion just like a cancelled dialog.
    const QString target = host ? host->RunSaveAsDialog(request) : QString();
    if (target.isEmpty())
        return;
    CFileMergeRun run(m_settings);
    // Run reports its failures to the user itself, so the outcome is not looked at here. The list
    // is not read again either: a new file in this folder shows up with the next OnRefresh.
    run.Run(sources, target, this);
}
