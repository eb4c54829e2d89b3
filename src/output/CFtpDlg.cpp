/*
 * Edits a fixed table of print servers through a list and three edit fields that show the current
 * row. Text moves both ways: choosing a row loads the fields, and leaving a field, leaving the
 * row, pressing Enter or pressing OK writes them back to the cells. Paste and delete change fields
 * and cells together, and raise m_rewriting so that the signal handlers stay out of the way
 * meanwhile. OK turns the cells into fresh records and replaces the old ones only when each row
 * fits and, with printing switched on, at least one server is named.
 */
#include "output/CFtpDlg.h"

#include "controls/CByteLengthValidator.h"
#include "controls/ListColumns.h"
#include "output/OutputDialogWidgets.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"
#include "platform/TextCodec.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <cstring>

namespace {
// These are logical columns. The user may drag the headers into another order, but item() still
// goes by these numbers.
enum Column { Number = 0, Server = 1, Queue = 2, Alias = 3 };

} // namespace

CFtpDlg::CFtpDlg(int enabled, const std::vector<divFTPserverList>& rows, QWidget* parent)
    : QDialog(parent), m_enabled(enabled), m_rows(rows) {
    // Fewer rows are padded with empty ones and surplus rows are dropped, so that the loops over
    // kRows can index the vector without a further check.
    m_rows.resize(kRows, divFTPserverList{});
    setWindowTitle(QStringLiteral("LPR設定"));
    setWindowIcon(QApplication::windowIcon());

    m_enable = new QCheckBox(QStringLiteral("LPRプリントを行う"), this);
    m_group = new QGroupBox(QStringLiteral("LPRプリントサーバ"), this);
    m_list = new QTableWidget(kRows, 4, m_group);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->horizontalHeader()->setSectionsMovable(true);
    m_list->verticalHeader()->hide();
    m_list->setHorizontalHeaderLabels(
        {LoadResString(135), LoadResString(136), LoadResString(137), LoadResString(138)});
    FitColumnsToContents(m_list->horizontalHeader());
    // Every column in view when the dialog opens, the alias column included.
    const int textWidth = m_list->fontMetrics().horizontalAdvance(QString(16, u'W'));
    int listWidth = 0;
    for (int c = 0; c < m_list->columnCount(); ++c) {
        const bool named = c == Server || c == Queue || c == Alias;
        listWidth += std::max(m_list->horizontalHeader()->sectionSizeHint(c), named ? textWidth : 0);
    }
    m_list->setMinimumWidth(listWidth + m_list->verticalScrollBar()->sizeHint().width() +
                            2 * m_list->frameWidth());
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    for (int n = 0; n < kRows; ++n) {
        m_list->setItem(n, Number, ReadOnlyCell(QString::number(n + 1)));
        m_list->setItem(n, Server, ReadOnlyCell(FromFixed(m_rows[n].serverName)));
        m_list->setItem(n, Queue, ReadOnlyCell(FromFixed(m_rows[n].queueName)));
        m_list->setItem(n, Alias, ReadOnlyCell(FromFixed(m_rows[n].aliasName)));
    }
    m_server = new QLineEdit(m_group);
    m_queue = new QLineEdit(m_group);
    m_alias = new QLineEdit(m_group);
    // Each edit takes what its field of the record holds.
    CByteLengthValidator::Apply(m_server, TextFieldBytes(TextField::LprServer));
    CByteLengthValidator::Apply(m_queue, TextFieldBytes(TextField::LprQueue));
    CByteLengthValidator::Apply(m_alias, TextFieldBytes(TextField::LprAlias));

    auto* form = new QGridLayout(m_group);
    form->addWidget(m_list, 0, 0, 1, 2);
    form->addWidget(new QLabel(QStringLiteral("サーバー名（IPアドレス）"), m_group), 1, 0);
    form->addWidget(m_server, 1, 1);
    form->addWidget(new QLabel(QStringLiteral("プリントキュー"), m_group), 2, 0);
    form->addWidget(m_queue, 2, 1);
    form->addWidget(new QLabel(QStringLiteral("エイリアス名"), m_group), 3, 0);
    form->addWidget(m_alias, 3, 1);

    // This call also supplies m_ok, so it has to come before the connections to that button.
    QPushButton* cancel = LayOutSwitchedRows(this, m_enable, m_group, m_ok);

    m_copy = new QAction(QStringLiteral("コピー"), this);
    m_paste = new QAction(QStringLiteral("貼り付け"), this);
    m_delete = new QAction(QStringLiteral("削除"), this);
    connect(m_copy, &QAction::triggered, this, &CFtpDlg::OnCopy);
    connect(m_paste, &QAction::triggered, this, &CFtpDlg::OnPaste);
    connect(m_delete, &QAction::triggered, this, &CFtpDlg::OnDelete);
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        if (m_list->currentRow() < 0)
            return;
        // The state is worked out just before the menu opens, as it depends on the current row and
        // on whether a row was copied.
        UpdateMenuState();
        QMenu menu(this);
        menu.addAction(m_copy);
        menu.addAction(m_paste);
        menu.addSeparator();
        menu.addAction(m_delete);
        menu.exec(m_list->viewport()->mapToGlobal(pos));
    });
    connect(m_list, &QTableWidget::currentCellChanged, this, [this](int row, int, int previous, int) {
        // During a paste or delete the fields and the row numbers are in flux; writing back here
        // could put text into the wrong row.
        if (m_rewriting)
            return;
        if (previous >= 0 && previous != row) {
            // The edits belong to the row being left.
            m_list->item(previous, Server)->setText(m_server->text());
            m_list->item(previous, Queue)->setText(m_queue->text());
            m_list->item(previous, Alias)->setText(m_alias->text());
        }
        // When the list is switched off, row is -1: the row being left has been saved above, and
        // ShowRow ignores the -1.
        ShowRow(row);
    });
    // editingFinished comes on Enter and on loss of focus, so the cell is up to date before
    // another control acts on it.
    connect(m_server, &QLineEdit::editingFinished, this, [this] { WriteEdit(Server, m_server->text()); });
    connect(m_queue, &QLineEdit::editingFinished, this, [this] { WriteEdit(Queue, m_queue->text()); });
    connect(m_alias, &QLineEdit::editingFinished, this, [this] { WriteEdit(Alias, m_alias->text()); });
    connect(m_enable, &QCheckBox::clicked, this, &CFtpDlg::OnEnableClicked);
    connect(m_ok, &QPushButton::clicked, this, &CFtpDlg::OnOk);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    // setChecked does not raise clicked, so OnEnableClicked does not run here and the controls
    // have to be set explicitly.
    m_enable->setChecked(m_enabled != 0);
    SetControlsEnabled(m_enabled != 0);
    ShowRow(0);
    if (m_enabled) {
        m_list->setCurrentCell(0, Number);
        m_list->setFocus();
    }
}

bool CFtpDlg::Run(QWidget* parent, int& enabled, std::vector<divFTPserverList>& rows) {
    return RunSwitchedRowsDialog<CFtpDlg>(parent, enabled, rows);
}

void CFtpDlg::SetControlsEnabled(bool on) {
    m_group->setEnabled(on);
}

void CFtpDlg::ShowRow(int row) {
    // Covers the -1 that stands for no current row. Within the range each cell must exist, since
    // its item is used without a null check; the constructor and OnDelete see to that.
    if (row < 0 || row >= kRows)
        return;
    m_server->setText(m_list->item(row, Server)->text());
    m_queue->setText(m_list->item(row, Queue)->text());
    m_alias->setText(m_list->item(row, Alias)->text());
}

void CFtpDlg::WriteEdit(int column, const QString& text) {
    const int row = m_list->currentRow();
    // With no row selected there is no cell to write to, and the text stays in the field only.
    if (row >= 0 && !m_rewriting)
        m_list->item(row, column)->setText(text);
}

void CFtpDlg::WriteAllEdits() {
    const int row = m_list->currentRow();
    if (row < 0)
        return;
    m_list->item(row, Server)->setText(m_server->text());
    m_list->item(row, Queue)->setText(m_queue->text());
    m_list->item(row, Alias)->setText(m_alias->text());
    m_list->scrollToItem(m_list->item(row, Number));
}

// Enter stores the fields in the current row and goes no further. Passed on to QDialog, it would
// press the default button and could close the dialog in the middle of an entry.
void CFtpDlg::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        WriteAllEdits();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CFtpDlg::OnEnableClicked() {
    m_enabled = m_enable->isChecked() ? 1 : 0;
    if (m_enabled) {
        // Switching on starts at the first row, and the change of current cell loads its texts
        // into the fields.
        m_list->setCurrentCell(0, Number);
    } else {
        m_list->clearSelection();
        // clearSelection leaves the current cell in place, so it is reset separately; the other
        // methods take a current row of -1 as nothing chosen.
        m_list->setCurrentCell(-1, -1);
    }
    SetControlsEnabled(m_enabled != 0);
}

void CFtpDlg::UpdateMenuState() {
    const int row = m_list->currentRow();
    m_paste->setEnabled(m_hasClip && row >= 0);
    // A row without a server name cannot be copied, even if its queue or alias is filled in.
    m_copy->setEnabled(row >= 0 && !m_list->item(row, Server)->text().isEmpty());
    m_delete->setEnabled(row >= 0);
}

void CFtpDlg::OnCopy() {
    const int row = m_list->currentRow();
    if (row < 0)
        return;
    // Clears what an earlier copy left behind. The clip is the dialog's own record, not the system
    // clipboard, and it counts as filled only if all three texts fitted.
    std::memset(&m_clip, 0, sizeof m_clip);
    m_hasClip = StoreRow(m_clip, row) == TextField::Count;
}

void CFtpDlg::OnPaste() {
    const int row = m_list->currentRow();
    if (row < 0 || !m_hasClip)
        return;
    m_rewriting = true;
    // The fields are set along with the cells. If only the cells changed, the old text in the
    // fields would overwrite them at the next write-back.
    m_server->setText(FromFixed(m_clip.serverName));
    m_queue->setText(FromFixed(m_clip.queueName));
    m_alias->setText(FromFixed(m_clip.aliasName));
    m_list->item(row, Server)->setText(m_server->text());
    m_list->item(row, Queue)->setText(m_queue->text());
    m_list->item(row, Alias)->setText(m_alias->text());
    m_list->setCurrentCell(row, Number);
    m_rewriting = false;
}

// Removes the row and appends an empty one, so the table keeps its 100 rows and the later ones
// move up. Deleting row 5 turns the old row 6 into row 5 and leaves row 100 blank.
void CFtpDlg::OnDelete() {
    const int row = m_list->currentRow();
    if (row < 0)
        return;
    // Removing the current row moves the current cell by itself. Without the flag, the handler
    // would write the cleared fields into a row while the indexes shift.
    m_rewriting = true;
    m_server->clear();
    m_queue->clear();
    m_alias->clear();
    m_list->removeRow(row);
    const int last = m_list->rowCount();
    m_list->insertRow(last);
    // A newly inserted row has no items. They must be created before Renumber and ShowRow, which
    // use them directly.
    m_list->setItem(last, Number, ReadOnlyCell(QString()));
    for (int c : {Server, Queue, Alias})
        m_list->setItem(last, c, ReadOnlyCell(QString()));
    Renumber();
    m_list->setCurrentCell(row, Number);
    m_rewriting = false;
    // The handler was held off during the rewrite, so the fields are loaded here with the row that
    // has moved up into this place.
    ShowRow(row);
}

void CFtpDlg::Renumber() {
    for (int n = 0; n < m_list->rowCount(); ++n)
        m_list->item(n, Number)->setText(QString::number(n + 1));
}

// Stops at the first text that does not fit; the fields before it have then already been written
// to the record. Callers must therefore use the record only when the result is TextField::Count.
TextField CFtpDlg::StoreRow(divFTPserverList& rec, int row) const {
    if (!StoreTextField<TextField::LprServer>(rec.serverName, m_list->item(row, Server)->text()))
        return TextField::LprServer;
    if (!StoreTextField<TextField::LprQueue>(rec.queueName, m_list->item(row, Queue)->text()))
        return TextField::LprQueue;
    if (!StoreTextField<TextField::LprAlias>(rec.aliasName, m_list->item(row, Alias)->text()))
        return TextField::LprAlias;
    return TextField::Count;
}

void CFtpDlg::OnOk() {
    // The edits of the selected row count, as when it loses the focus.
    if (m_enabled && m_list->currentRow() >= 0)
        WriteAllEdits();
    m_enabled = m_enable->isChecked() ? 1 : 0;
    bool anyServer = false;
    // The records are built in a separate vector, so an early return leaves m_rows as it was.
    std::vector<divFTPserverList> rows(kRows);
    for (int n = 0; n < kRows; ++n) {
        divFTPserverList& rec = rows[n];
        std::memset(&rec, 0, sizeof rec);
        // The list holds what the edits took, so every text fits; one that does not is shown
        // rather than cut.
        const TextField failed = StoreRow(rec, n);
        if (failed != TextField::Count) {
            // Selects the offending row so that the user sees which one the message is about; the
            // dialog stays open.
            m_list->setCurrentCell(n, Number);
            AppMessageBox(CByteLengthValidator::RefusalMessage(TextFieldBytes(failed)), MB_OK | MB_ICONERROR);
            return;
        }
        anyServer = anyServer || rec.serverName[0] != 0;
    }
    // Printing cannot be switched on without a server. With the switch off, an empty table is
    // accepted.
    if (m_enabled && !anyServer) {
        AppMessageBoxId(139, MB_OK | MB_ICONINFORMATION);
        return;
    }
    m_rows = std::move(rows);
    accept();
}
