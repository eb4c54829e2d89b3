/*
 * Sets up the list, skip check and buttons shared by the wizard's column pages, and keeps the
 * page's order and used tables in step with the list header. RebuildList carries the wizard's
 * names and lines and the two tables into the list; ReadColumnOrder and StoreColumnTitles carry
 * header positions and texts back. Check clicks, drags and the buttons end in the derived page's
 * UpdatePreview. The list has to be built before its header can be read back as an order.
 */
#include "csvjob/CWizColumnPage.h"

#include "controls/CFlatHeaderCtrl.h"
#include "controls/CFlatListCtrl.h"
#include "csvcore/CColTitleDlg.h"
#include "csvcore/CsvJobText.h"
#include "csvjob/CCSVWizard.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidgetItem>
#include <vector>

// The tables are not copied: the page writes through both pointers, so they must outlive it and
// hold kCsvColumns entries each.
CWizColumnPage::CWizColumnPage(CCSVWizard* sheet, const QString& title, int32_t* order, int32_t* used,
                               bool titleDialog)
    : CWizPage(sheet, title), m_order(order), m_used(used) {
    m_list = new CFlatListCtrl(this);
    m_list->setObjectName(QStringLiteral("list1005"));
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setRootIsDecorated(false);
    m_skip = new QCheckBox(QStringLiteral("1行目をスキップ"), this);
    m_skip->setObjectName(QStringLiteral("check1076"));
    m_reset = new QPushButton(QStringLiteral("列の並びをリセット"), this);
    m_reset->setObjectName(QStringLiteral("button1000"));
    m_selectAll = new QPushButton(QStringLiteral("すべての列を選択"), this);
    m_selectAll->setObjectName(QStringLiteral("selectAll"));
    m_selectNone = new QPushButton(QStringLiteral("すべての列を解除"), this);
    m_selectNone->setObjectName(QStringLiteral("selectNone"));

    // clicked comes only from the user, so the setChecked call in a derived OnSetActive does not
    // run this handler again.
    connect(m_skip, &QCheckBox::clicked, this, [this](bool on) {
        m_WizardSheet->m_skipFirstLine = on ? 1 : 0;
        // The list is rebuilt without moving on by itself.
        m_suspendAuto = true;
        OnSetActive();
        m_suspendAuto = false;
    });
    connect(m_reset, &QPushButton::clicked, this, &CWizColumnPage::ResetOrder);
    connect(m_selectAll, &QPushButton::clicked, this, [this] { SetAllUsed(true); });
    connect(m_selectNone, &QPushButton::clicked, this, [this] { SetAllUsed(false); });
    connect(m_list, &CFlatListCtrl::checkboxClicked, this, &CWizColumnPage::OnCheckboxClicked);
    connect(m_list, &CFlatListCtrl::dragHeader, this, [this](int) { UpdatePreview(); });
    if (titleDialog)
        connect(m_list, &CFlatListCtrl::headerClicked, this, &CWizColumnPage::OnColumnTitleClicked);
}

void CWizColumnPage::LayOutWithPreview(QPlainTextEdit* preview, QWidget* besideSkip) {
    auto* grid = new QGridLayout(this);
    grid->addWidget(m_list, 0, 0, 1, 4);
    grid->addWidget(m_reset, 1, 0);
    grid->addWidget(m_selectAll, 1, 1);
    grid->addWidget(m_selectNone, 1, 2);
    grid->addWidget(m_skip, 2, 0, 1, 2);
    if (besideSkip)
        grid->addWidget(besideSkip, 2, 2, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("プレビュー"), this), 3, 0);
    grid->addWidget(preview, 4, 0, 1, 4);
    grid->setRowStretch(0, 2);
    grid->setRowStretch(4, 1);
}

void CWizColumnPage::RebuildList() {
    CCSVWizard* w = m_WizardSheet;
    m_list->clear();
    const int n = w->ColumnCount();
    m_list->setColumnCount(n);
    QStringList titles;
    for (int c = 0; c < n; ++c)
        titles.append(w->m_columnNames.value(c));
    m_list->setHeaderLabels(titles);
    // From here on the header holds real titles, which StoreColumnTitles may copy back.
    m_listBuilt = true;
    CFlatHeaderCtrl* header = m_list->Header();
    for (int c = 0; c < n; ++c) {
        header->resizeSection(c, 80);
        // Header image 2 means used and 1 means not used; OnCheckboxClicked reads the same two
        // values back.
        header->SetItemImage(c, m_used[c] ? 2 : 1);
    }
    for (const QString& line : w->SheetLines()) {
        auto* item = new QTreeWidgetItem(CsvFieldsOf(line));
        m_list->addTopLevelItem(item);
    }
    // Display order from the order table, for the columns the list has.
    int position = 0;
    // Positions fill from the left, so a move never disturbs columns already placed. With 3
    // columns and an order of 2, 5, 0, 1, column 2 goes to position 0, 5 is passed over, 0 goes to
    // position 1 and 1 to position 2.
    for (int p = 0; p < kCsvColumns && position < n; ++p) {
        const int c = m_order[p];
        if (c >= n)
            continue;
        header->moveSection(header->visualIndex(c), position++);
    }
}

void CWizColumnPage::ReadColumnOrder() {
    const int n = m_list->columnCount();
    if (n <= 0)
        return;
    // Entries for columns not shown are saved before the front of the table is overwritten. With n
    // = 3, a table 2, 5, 0, 1, 4, 3 and a header showing 1, 0, 2, the rest is 5, 4, 3 and the
    // result 1, 0, 2, 5, 4, 3. This fits only while the table holds each column number once.
    std::vector<int32_t> rest;
    for (int p = 0; p < kCsvColumns; ++p)
        if (m_order[p] >= n)
            rest.push_back(m_order[p]);
    CFlatHeaderCtrl* header = m_list->Header();
    for (int p = 0; p < n; ++p)
        m_order[p] = header->logicalIndex(p);
    for (size_t i = 0; i < rest.size(); ++i)
        m_order[n + int(i)] = rest[i];
}

void CWizColumnPage::StoreColumnTitles() {
    if (!m_listBuilt)
        return;
    QTreeWidgetItem* header = m_list->headerItem();
    for (int c = 0; c < m_list->columnCount() && c < kCsvColumns; ++c)
        m_WizardSheet->m_columnNames[c] = header->text(c);
}

// Resets the whole table, including columns not shown, then moves the header to match. The header
// has to move before UpdatePreview, because the pages' previews read the order back from it.
void CWizColumnPage::ResetOrder() {
    for (int p = 0; p < kCsvColumns; ++p)
        m_order[p] = p;
    CFlatHeaderCtrl* header = m_list->Header();
    for (int c = 0; c < m_list->columnCount(); ++c)
        header->moveSection(header->visualIndex(c), c);
    UpdatePreview();
}

void CWizColumnPage::SetAllUsed(bool used) {
    for (int c = 0; c < m_list->columnCount(); ++c) {
        // Only columns in the list change; used entries beyond them keep their values.
        m_used[c] = used ? 1 : 0;
        m_list->Header()->SetItemImage(c, used ? 2 : 1);
    }
    UpdatePreview();
}

void CWizColumnPage::OnCheckboxClicked(int column) {
    if (column < 0 || column >= kCsvColumns)
        return;
    // The new state is taken from the header image, so the image must already have switched when
    // the signal arrives.
    m_used[column] = m_list->Header()->ItemImage(column) == 2 ? 1 : 0;
    UpdatePreview();
}

void CWizColumnPage::OnColumnTitleClicked(int column) {
    if (column < 0 || column >= m_list->columnCount())
        return;
    CColTitleDlg dialog(m_list->headerItem()->text(column), this);
    // The new title lives only in the header until StoreColumnTitles runs; a RebuildList before
    // that would put the old name back.
    if (dialog.exec() == QDialog::Accepted)
        m_list->headerItem()->setText(column, dialog.m_title);
}
