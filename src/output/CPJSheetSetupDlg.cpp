/*
 * Edits a fixed table of folder paths through one line edit, behind a check box that switches the
 * whole group. The edit belongs to the current row: its text goes into the list cell when the row
 * changes, when editing finishes, on Enter and on OK. OnOk then builds fresh records from the
 * cells and replaces m_rows only when every path fits and, with the switch on, at least one is
 * given.
 */
#include "output/CPJSheetSetupDlg.h"

#include "base/RecordTextFields.h"
#include "controls/CByteLengthValidator.h"
#include "output/OutputDialogWidgets.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"
#include "platform/TextCodec.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <cstring>

CPJSheetSetupDlg::CPJSheetSetupDlg(int enabled, const std::vector<pjSheetFolderList>& rows, QWidget* parent)
    : QDialog(parent), m_enabled(enabled), m_rows(rows) {
    // Pads a short vector with empty rows and drops any beyond kRows, so the loops can index 0 to
    // 99.
    m_rows.resize(kRows, pjSheetFolderList{});
    setWindowTitle(QStringLiteral("PJシート連携設定"));
    m_enable = new QCheckBox(QStringLiteral("PJシート連携プリントを行う"), this);
    auto* group = new QGroupBox(QStringLiteral("出力フォルダ"), this);
    m_list = new QTableWidget(kRows, 2, group);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->horizontalHeader()->setSectionsMovable(true);
    m_list->horizontalHeader()->setStretchLastSection(true);
    m_list->verticalHeader()->hide();
    m_list->setHorizontalHeaderLabels({LoadResString(233), LoadResString(234)});
    m_list->resizeColumnToContents(0);
    for (int n = 0; n < kRows; ++n) {
        m_list->setItem(n, 0, ReadOnlyCell(QString::number(n + 1)));
        m_list->setItem(n, 1, ReadOnlyCell(FromFixed(m_rows[n].folderPath)));
    }
    m_path = new QLineEdit(group);
    m_path->setMaxLength(kPathLimit);
    // A path is stored whole or refused: a cut path names another folder.
    CByteLengthValidator::Apply(m_path, TextFieldBytes(TextField::PrintSheetFolder));
    m_pathLabel = new QLabel(QStringLiteral("パス："), group);
    auto* form = new QGridLayout(group);
    form->addWidget(m_list, 0, 0, 1, 2);
    form->addWidget(m_pathLabel, 1, 0);
    form->addWidget(m_path, 1, 1);

    QPushButton* cancel = LayOutSwitchedRows(this, m_enable, group, m_ok);

    // The old row must take the edit's text before the new row's path overwrites it. A row of -1,
    // as when the switch goes off, empties the edit.
    connect(m_list, &QTableWidget::currentCellChanged, this, [this](int row, int, int previous, int) {
        if (previous >= 0 && previous != row)
            m_list->item(previous, 1)->setText(m_path->text());
        m_path->setText(row >= 0 ? m_list->item(row, 1)->text() : QString());
    });
    connect(m_path, &QLineEdit::editingFinished, this, &CPJSheetSetupDlg::WriteEdit);
    // clicked fires for the user's clicks only, so the setChecked call further down does not run
    // this handler; the constructor sets the enabled state and the first row itself.
    connect(m_enable, &QCheckBox::clicked, this, [this] {
        m_enabled = m_enable->isChecked() ? 1 : 0;
        SetControlsEnabled(m_enabled != 0);
        if (m_enabled) {
            m_list->setCurrentCell(0, 0);
        } else {
            m_list->clearSelection();
            // Dropping the current cell runs the row-change handler, which still saves the text of
            // the row being left.
            m_list->setCurrentCell(-1, -1);
        }
    });
    connect(m_ok, &QPushButton::clicked, this, &CPJSheetSetupDlg::OnOk);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    m_enable->setChecked(m_enabled != 0);
    SetControlsEnabled(m_enabled != 0);
    if (m_enabled) {
        m_list->setCurrentCell(0, 0);
        m_list->setFocus();
    }
}

bool CPJSheetSetupDlg::Run(QWidget* parent, int& enabled, std::vector<pjSheetFolderList>& rows) {
    return RunSwitchedRowsDialog<CPJSheetSetupDlg>(parent, enabled, rows);
}

void CPJSheetSetupDlg::SetControlsEnabled(bool on) {
    m_list->setEnabled(on);
    m_path->setEnabled(on);
    m_pathLabel->setEnabled(on);
}

void CPJSheetSetupDlg::WriteEdit() {
    const int row = m_list->currentRow();
    if (row >= 0)
        m_list->item(row, 1)->setText(m_path->text());
}

// Enter takes the path into the list and stops here; passed on to QDialog, it could press the
// default button and close the dialog.
void CPJSheetSetupDlg::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        WriteEdit();
        if (m_list->currentRow() >= 0)
            m_list->scrollToItem(m_list->item(m_list->currentRow(), 0));
        return;
    }
    QDialog::keyPressEvent(event);
}

void CPJSheetSetupDlg::OnOk() {
    // Takes text still pending in the edit, since the loop below reads only the cells.
    if (m_enabled)
        WriteEdit();
    m_enabled = m_enable->isChecked() ? 1 : 0;
    // A local vector leaves m_rows untouched when a path is refused or none is given.
    std::vector<pjSheetFolderList> rows(kRows);
    bool anyPath = false;
    for (int n = 0; n < kRows; ++n) {
        std::memset(&rows[n], 0, sizeof rows[n]);
        // The list holds what the edit took, so every path fits; one that does not is shown
        // rather than cut.
        if (!StoreTextField<TextField::PrintSheetFolder>(rows[n].folderPath, m_list->item(n, 1)->text())) {
            // Making the row current also loads its path into the edit, ready to be corrected.
            m_list->setCurrentCell(n, 0);
            AppMessageBox(CByteLengthValidator::RefusalMessage(TextFieldBytes(TextField::PrintSheetFolder)),
                          MB_OK | MB_ICONERROR);
            return;
        }
        anyPath = anyPath || rows[n].folderPath[0] != 0;
    }
    // With the switch off, a table without paths is accepted.
    if (m_enabled && !anyPath) {
        AppMessageBoxId(235, MB_OK | MB_ICONINFORMATION);
        return;
    }
    m_rows = std::move(rows);
    accept();
}
