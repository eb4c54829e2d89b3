/*
 * Lets the user rearrange the frame's toolbars, working on the live toolbars, so closing the
 * dialog has nothing left to apply. The command list offers what can be added, the toolbar list
 * chooses the target, and the button list shows the target's entries. Handlers change the toolbar
 * first and then rebuild the lists from it. Two pairings must hold: m_bars has one toolbar per row
 * of the toolbar list, and the button list has one row per action of the current toolbar.
 */
#include "app/CToolbarCustomiseDlg.h"

#include "app/CToolbarCustomiseRules.h"
#include "app/MainFrame.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"
#include "ui_CToolbarCustomiseDlg.h"

#include <QAction>
#include <QToolBar>

namespace {
constexpr int kStrCustomise = 60007; // "ツールバーのカスタマイズ..."
constexpr int kStrAskDelete = 7953;  // "ツールバー「%1」を削除しますか？"
constexpr int kStrAskReset = 7954; // "ツールバー「%1」のボタンを既定の状態に戻しますか？"
constexpr int kStrSeparator = 7955; // "(区切り線)"

// Splits the toolbars into two kinds: the program's own can be reset but neither renamed nor
// deleted, and for the others it is the reverse.
bool IsProgramToolBar(const QToolBar* bar) {
    const int id = CMainFrame::ToolBarId(bar);
    return id == CToolbarCustomiseRules::kStandardToolBarId || id == CToolbarCustomiseRules::kImageToolBarId;
}
} // namespace

CToolbarCustomiseDlg::CToolbarCustomiseDlg(CMainFrame* frame)
    : QDialog(frame), m_frame(frame), m_ui(std::make_unique<Ui::CToolbarCustomiseDlg>()) {
    m_ui->setupUi(this);
    setWindowTitle(CToolbarCustomiseRules::PlainText(LoadResString(kStrCustomise)));

    // The commands by menu, then those of the program's toolbars that no menu holds.
    m_categories = m_frame->MenuCommands();
    QList<int> inMenus;
    for (const auto& category : m_categories)
        inMenus += category.second;
    for (QToolBar* bar : m_frame->ToolBars()) {
        if (!IsProgramToolBar(bar))
            continue;
        QList<int> own;
        // Entries with id 0 are no commands, and an id may occur twice in the defaults. Ids the
        // frame has no action for are dropped because FillCommands uses the action without testing
        // it.
        for (int id : CToolbarCustomiseRules::DefaultEntries(CMainFrame::ToolBarId(bar)))
            if (id != 0 && !inMenus.contains(id) && !own.contains(id) && m_frame->Command(id))
                own.append(id);
        if (!own.isEmpty())
            m_categories.append({bar->windowTitle(), own});
    }
    for (const auto& category : m_categories)
        m_ui->categoryList->addItem(category.first);

    // Connected after the categories are added, so filling the combo box does not trigger
    // FillCommands; the constructor calls it once at its end instead.
    connect(m_ui->categoryList, &QComboBox::currentIndexChanged, this, [this] { FillCommands(); });
    connect(m_ui->commandList, &QListWidget::currentRowChanged, this, [this] { UpdateButtons(); });
    // A double click arrives whatever the state of the add button, so that state is asked here.
    connect(m_ui->commandList, &QListWidget::itemDoubleClicked, this, [this] {
        if (m_ui->addButton->isEnabled())
            OnAdd();
    });
    connect(m_ui->buttonList, &QListWidget::currentRowChanged, this, [this] { UpdateButtons(); });
    // FillToolBars moves the current row while m_bars is only partly built; the flag keeps this
    // handler from acting on it.
    connect(m_ui->toolbarList, &QListWidget::currentRowChanged, this, [this] {
        if (m_filling)
            return;
        if (QToolBar* bar = CurrentToolBar())
            m_ui->toolbarName->setText(bar->windowTitle());
        FillEntries(-1);
    });
    connect(m_ui->toolbarList, &QListWidget::itemChanged, this, &CToolbarCustomiseDlg::OnToolBarItemChanged);
    connect(m_ui->addButton, &QPushButton::clicked, this, &CToolbarCustomiseDlg::OnAdd);
    connect(m_ui->removeButton, &QPushButton::clicked, this, &CToolbarCustomiseDlg::OnRemove);
    connect(m_ui->separatorButton, &QPushButton::clicked, this, &CToolbarCustomiseDlg::OnSeparator);
    connect(m_ui->upButton, &QPushButton::clicked, this, [this] { OnMove(-1); });
    connect(m_ui->downButton, &QPushButton::clicked, this, [this] { OnMove(1); });
    connect(m_ui->newToolbar, &QPushButton::clicked, this, &CToolbarCustomiseDlg::OnNew);
    connect(m_ui->renameToolbar, &QPushButton::clicked, this, &CToolbarCustomiseDlg::OnRename);
    connect(m_ui->deleteToolbar, &QPushButton::clicked, this, &CToolbarCustomiseDlg::OnDelete);
    connect(m_ui->resetToolbar, &QPushButton::clicked, this, &CToolbarCustomiseDlg::OnReset);
    connect(m_ui->closeButton, &QPushButton::clicked, this, &QDialog::accept);

    FillToolBars(m_frame->StandardToolBar());
    FillCommands();
}

// Defined here, where the generated form class is complete, because the unique_ptr needs the full
// type to delete it.
CToolbarCustomiseDlg::~CToolbarCustomiseDlg() = default;

QToolBar* CToolbarCustomiseDlg::CurrentToolBar() const {
    const int row = m_ui->toolbarList->currentRow();
    return row >= 0 && row < m_bars.size() ? m_bars[row].data() : nullptr;
}

QList<int> CToolbarCustomiseDlg::CurrentEntryIds() const {
    QList<int> ids;
    if (QToolBar* bar = CurrentToolBar())
        for (QAction* a : bar->actions())
            ids.append(CMainFrame::EntryId(a));
    return ids;
}

// Returns 0 when no command is selected, which callers treat as nothing to add.
int CToolbarCustomiseDlg::CurrentCommand() const {
    const QListWidgetItem* item = m_ui->commandList->currentItem();
    return item ? item->data(Qt::UserRole).toInt() : 0;
}

// Pass the toolbar being renamed as the exception, so that its present name is not among the names
// taken; null gives all names.
QStringList CToolbarCustomiseDlg::ToolBarNames(const QToolBar* except) const {
    QStringList names;
    for (QToolBar* bar : m_frame->ToolBars())
        if (bar != except)
            names.append(bar->windowTitle());
    return names;
}

void CToolbarCustomiseDlg::FillToolBars(QToolBar* select) {
    // Without a choice the current toolbar stays selected. It has to be read before the list and
    // m_bars are cleared below.
    if (!select)
        select = CurrentToolBar();
    // Items join the list as they are constructed, so setting their flags and check states emits
    // itemChanged. The flag stops these signals from reaching the toolbars.
    m_filling = true;
    m_ui->toolbarList->clear();
    m_bars.clear();
    int row = 0;
    for (QToolBar* bar : m_frame->ToolBars()) {
        auto* item = new QListWidgetItem(bar->windowTitle(), m_ui->toolbarList);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        // isHidden tells only whether the toolbar itself was hidden; isVisible would also be false
        // while the frame is not shown.
        item->setCheckState(bar->isHidden() ? Qt::Unchecked : Qt::Checked);
        if (bar == select)
            row = int(m_bars.size());
        m_bars.append(bar);
    }
    m_ui->toolbarList->setCurrentRow(row);
    m_filling = false;
    // The row handler was silenced by m_filling, so the name field and the entries are brought up
    // to date here.
    if (QToolBar* bar = CurrentToolBar())
        m_ui->toolbarName->setText(bar->windowTitle());
    FillEntries(-1);
}

void CToolbarCustomiseDlg::FillCommands() {
    m_ui->commandList->clear();
    const int category = m_ui->categoryList->currentIndex();
    if (category >= 0 && category < m_categories.size()) {
        for (int id : m_categories[category].second) {
            QAction* command = m_frame->Command(id);
            auto* item = new QListWidgetItem(
                command->icon(), CToolbarCustomiseRules::PlainText(command->text()), m_ui->commandList);
            // CurrentCommand reads the id back from this role.
            item->setData(Qt::UserRole, id);
            item->setToolTip(command->statusTip());
        }
    }
    m_ui->commandList->setCurrentRow(0);
    // Called directly because an empty category selects no row and so may emit no row change.
    UpdateButtons();
}

// Rebuilds the entries of the current toolbar and selects the given row. With -1 nothing is
// selected, and the next command or separator goes to the end.
void CToolbarCustomiseDlg::FillEntries(int select) {
    m_ui->buttonList->clear();
    if (QToolBar* bar = CurrentToolBar()) {
        for (QAction* a : bar->actions()) {
            const int id = CMainFrame::EntryId(a);
            QAction* command = id ? m_frame->Command(id) : nullptr;
            // An action without a known command still gets a row. Skipping it would shift the rows
            // against bar->actions(), which adding, removing and moving index by row.
            if (!command) {
                new QListWidgetItem(LoadResString(kStrSeparator), m_ui->buttonList);
                continue;
            }
            new QListWidgetItem(command->icon(), CToolbarCustomiseRules::PlainText(command->text()),
                                m_ui->buttonList);
        }
    }
    // Keeps the selection in range after a removal: taking out row 4 of 5 leaves 4 rows, so min(4,
    // 3) selects row 3. An emptied list gives -1.
    m_ui->buttonList->setCurrentRow(std::min(select, m_ui->buttonList->count() - 1));
    UpdateButtons();
}

// Derives the state of the buttons from the selections alone, so it has to run after every change
// of a selection or of the entries.
void CToolbarCustomiseDlg::UpdateButtons() {
    QToolBar* bar = CurrentToolBar();
    const int row = m_ui->buttonList->currentRow();
    const int count = m_ui->buttonList->count();
    const bool userBar = bar && !IsProgramToolBar(bar);
    m_ui->addButton->setEnabled(
        bar && CurrentCommand() != 0 &&
        CToolbarCustomiseRules::CanAdd(CurrentEntryIds(), CurrentCommand(), CMainFrame::ToolBarId(bar)));
    m_ui->separatorButton->setEnabled(bar != nullptr);
    m_ui->removeButton->setEnabled(bar && row >= 0);
    m_ui->upButton->setEnabled(bar && row > 0);
    m_ui->downButton->setEnabled(bar && row >= 0 && row + 1 < count);
    m_ui->renameToolbar->setEnabled(userBar);
    m_ui->deleteToolbar->setEnabled(userBar);
    m_ui->resetToolbar->setEnabled(bar && !userBar);
}

void CToolbarCustomiseDlg::OnAdd() {
    QToolBar* bar = CurrentToolBar();
    const int id = CurrentCommand();
    if (!bar || !CToolbarCustomiseRules::CanAdd(CurrentEntryIds(), id, CMainFrame::ToolBarId(bar)))
        return;
    QAction* entry = m_frame->ToolBarEntry(bar, id);
    if (!entry)
        return;
    // After the chosen entry, or at the end.
    const QList<QAction*> entries = bar->actions();
    const int row = m_ui->buttonList->currentRow();
    const int at = row >= 0 ? row + 1 : int(entries.size());
    // With row 1 selected, at is 2 and the entry goes before the old entry 2. Past the end,
    // value() gives null and insertAction appends.
    bar->insertAction(entries.value(at, nullptr), entry);
    m_frame->UpdateCommandUI();
    FillEntries(at);
}

void CToolbarCustomiseDlg::OnRemove() {
    QToolBar* bar = CurrentToolBar();
    const int row = m_ui->buttonList->currentRow();
    if (!bar || row < 0 || row >= bar->actions().size())
        return;
    QAction* entry = bar->actions().at(row);
    // removeAction only detaches. A command's action lives on, while a separator made by
    // insertSeparator is a child of this toolbar and would otherwise linger until the toolbar
    // goes.
    bar->removeAction(entry);
    if (entry->isSeparator() && entry->parent() == bar)
        delete entry; // a separator belongs to its place on the toolbar
    // The same row now holds the following entry, so repeated clicks remove one entry after
    // another.
    FillEntries(row);
}

void CToolbarCustomiseDlg::OnSeparator() {
    QToolBar* bar = CurrentToolBar();
    if (!bar)
        return;
    const QList<QAction*> entries = bar->actions();
    const int row = m_ui->buttonList->currentRow();
    const int at = row >= 0 ? row + 1 : int(entries.size());
    bar->insertSeparator(entries.value(at, nullptr));
    FillEntries(at);
}

void CToolbarCustomiseDlg::OnMove(int step) {
    QToolBar* bar = CurrentToolBar();
    const int row = m_ui->buttonList->currentRow();
    const QList<QAction*> entries = bar ? bar->actions() : QList<QAction*>();
    const int to = row + step;
    // Without a toolbar the entries are empty, so this test also returns before bar is used.
    if (row < 0 || row >= entries.size() || to < 0 || to >= entries.size())
        return;
    // Before the entry now at the new place (moving down: before the one after it).
    QAction* before = step < 0 ? entries[to] : entries.value(to + 1, nullptr);
    // insertAction takes an action already on the toolbar out of its old place first. With A, B,
    // C, moving A down gives to = 1 and inserts it before C, so the result is B, A, C.
    bar->insertAction(before, entries[row]);
    m_frame->UpdateCommandUI();
    FillEntries(to);
}

void CToolbarCustomiseDlg::OnNew() {
    QString name = m_ui->toolbarName->text().trimmed();
    const QStringList names = ToolBarNames(nullptr);
    // A name the user did not change, or none, gives the next free default name.
    if (name.isEmpty() || (CurrentToolBar() && name == CurrentToolBar()->windowTitle()))
        name = CToolbarCustomiseRules::NewName(names);
    // A result other than 0 is the id of the message to show; the dialog stays open with the name
    // field focused for another try.
    if (const int problem = CToolbarCustomiseRules::NameProblem(name, names)) {
        AppMessageBoxId(problem, MB_OK | MB_ICONWARNING, name,
                        QString::number(CToolbarCustomiseRules::kMaxNameBytes));
        m_ui->toolbarName->setFocus();
        return;
    }
    QToolBar* bar = m_frame->CreateUserToolBar(name);
    FillToolBars(bar);
}

void CToolbarCustomiseDlg::OnRename() {
    QToolBar* bar = CurrentToolBar();
    if (!bar || IsProgramToolBar(bar))
        return;
    const QString name = m_ui->toolbarName->text().trimmed();
    if (const int problem = CToolbarCustomiseRules::NameProblem(name, ToolBarNames(bar))) {
        AppMessageBoxId(problem, MB_OK | MB_ICONWARNING, name,
                        QString::number(CToolbarCustomiseRules::kMaxNameBytes));
        m_ui->toolbarName->setFocus();
        return;
    }
    m_frame->RenameUserToolBar(bar, name);
    // Rebuilds the list so that it shows the new name, with the same toolbar selected.
    FillToolBars(bar);
}

void CToolbarCustomiseDlg::OnDelete() {
    QToolBar* bar = CurrentToolBar();
    if (!bar || IsProgramToolBar(bar))
        return;
    // The second button, No, is the default, so pressing Enter deletes nothing.
    if (AppMessageBoxId(kStrAskDelete, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, bar->windowTitle()) !=
        IDYES)
        return;
    // Read before the deletion, because FillToolBars rebuilds the list.
    const int row = m_ui->toolbarList->currentRow();
    m_frame->DeleteUserToolBar(bar);
    // Selects the toolbar above the deleted one: after row 3, row 2. For row 0, value(-1) gives
    // null and FillToolBars chooses for itself.
    FillToolBars(m_frame->ToolBars().value(row - 1, nullptr));
}

void CToolbarCustomiseDlg::OnReset() {
    QToolBar* bar = CurrentToolBar();
    if (!bar || !IsProgramToolBar(bar))
        return;
    if (AppMessageBoxId(kStrAskReset, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, bar->windowTitle()) !=
        IDYES)
        return;
    m_frame->ResetToolBar(bar);
    // Only the entries are rebuilt; the toolbar list and its selection stay as they are.
    FillEntries(-1);
}

void CToolbarCustomiseDlg::OnToolBarItemChanged(QListWidgetItem* item) {
    // Changes made while the list is being filled are not the user's and must not show or hide a
    // toolbar.
    if (m_filling)
        return;
    const int row = m_ui->toolbarList->row(item);
    QToolBar* bar = row >= 0 && row < m_bars.size() ? m_bars[row].data() : nullptr;
    if (bar)
        bar->setVisible(item->checkState() == Qt::Checked);
}
