/*
 * Turns Enter, double clicks and selection changes into calls on the naming handlers and updates
 * of the list and its edits. Enter commits an edit by calling its kill-focus handler directly, and
 * a double click fills in the start row before calling that field's handler the same way. The
 * parameters are fetched anew through m_params at each event, and a null result skips the steps
 * that need them.
 */
#include "scanviews/NameListShortcuts.h"

#include "controls/CMyListCtrl.h"
#include "platform/Document.h"
#include "platform/View.h"
#include "scanengine/ScanEngineHost.h"
#include "scanparam/ScanParam.h"

#include <QLineEdit>
#include <algorithm>

CNameListShortcuts::CNameListShortcuts(CView* view, const ScanNamingControls& controls,
                                       CScanNamingHandlers* handlers, std::function<CScanParam*()> params,
                                       std::function<void()> clearSelection)
    : m_view(view), m_c(controls), m_handlers(handlers), m_params(std::move(params)),
      m_clearSelection(std::move(clearSelection)) {}

// Sorted because selectedItems() promises no row order, and the callers take first() as the
// topmost selected row.
QList<int> CNameListShortcuts::SelectedRows() const {
    QList<int> rows;
    for (QTreeWidgetItem* item : m_c.list->selectedItems())
        rows << m_c.list->indexOfTopLevelItem(item);
    std::sort(rows.begin(), rows.end());
    return rows;
}

bool CNameListShortcuts::OnEnterKey(QWidget* focus) {
    if (!focus)
        return false;
    if (focus == m_c.startRow) {
        m_handlers->OnKillfocusStartRow();
        return true;
    }
    if (focus == m_c.serialMax) {
        m_handlers->OnKillfocusSerialMax();
        return true;
    }
    if (focus != m_c.saveName)
        return false;
    m_handlers->OnKillfocusSaveName();
    const QList<int> selected = SelectedRows();
    CScanParam* p = m_params ? m_params() : nullptr;
    // With no row or several rows selected the list stays as it is; the name is still committed
    // and Enter counts as handled.
    if (selected.size() == 1 && p) {
        m_clearSelection();
        // The next row, or the same one when it was the last.
        int next = selected.first() + 1;
        // With m_nameCount 3, row 1 moves on to row 2, while row 2 gives 3 and falls back to 2.
        if (next >= p->m_nameCount)
            next = selected.first();
        if (QTreeWidgetItem* item = m_c.list->topLevelItem(next)) {
            item->setSelected(true);
            // NoUpdate moves the current item without changing the selection just set.
            m_c.list->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
            m_c.list->scrollToItem(item, QAbstractItemView::EnsureVisible);
        }
        m_c.saveName->setFocus(Qt::OtherFocusReason);
    }
    return true;
}

void CNameListShortcuts::OnNameListDblClk() {
    IScanEngineHost& engine = ScanEngineHost();
    // During a scan only while a scanned page waits for its answer in the preview.
    if (engine.Scanning().load() != 0 && engine.PreviewWaiting().load() == 0)
        return;
    const QList<int> selected = SelectedRows();
    CScanParam* p = m_params ? m_params() : nullptr;
    if (selected.isEmpty() || !p)
        return;
    const int row = selected.first();
    // The index counts from 0 and the edit from 1: row 4 is stored as 4 and shown as "5".
    p->m_currentIndex = static_cast<int16_t>(row);
    m_c.startRow->setText(QString::number(row + 1));
    m_handlers->OnKillfocusStartRow();
    if (CDocument* doc = m_view ? m_view->GetDocument() : nullptr)
        doc->SetModifiedFlag(true);
}

void CNameListShortcuts::OnNameListItemChanged() {
    const QList<int> selected = SelectedRows();
    CScanParam* p = m_params ? m_params() : nullptr;
    if (selected.isEmpty() || !p)
        return;
    QTreeWidgetItem* first = m_c.list->topLevelItem(selected.first());
    if (!first)
        return;
    // Several selected rows show the topmost one's column 2 in multipage mode; otherwise they
    // leave the edit unchanged.
    if (selected.size() == 1)
        m_c.saveName->setText(first->text(p->m_multipage ? 2 : 1));
    else if (p->m_multipage)
        m_c.saveName->setText(first->text(2));
}
