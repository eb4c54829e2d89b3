#pragma once

#include "scanviews/ScanNamingHandlers.h"

#include <functional>

class CScanParam;
class CView;
class QWidget;

// The keyboard and mouse shortcuts of a scan view's file-name group, written once for both scan
// views: Enter commits the edit that has the focus (and in the file-name edit moves on to the next
// row of the list, so names can be typed row after row), a double click on a row makes it the
// start row, and a change of the list's selection shows the selected row's name in the file-name
// edit.
class CNameListShortcuts {
public:
    // params gives the parameters in force for the view; clearSelection clears the selected and
    // focused state of every row of the list.
    CNameListShortcuts(CView* view, const ScanNamingControls& controls, CScanNamingHandlers* handlers,
                       std::function<CScanParam*()> params, std::function<void()> clearSelection);

    // The Enter key with the focus on that widget; true when it was handled here.
    bool OnEnterKey(QWidget* focus);
    void OnNameListDblClk();
    void OnNameListItemChanged();
    // A click on the list needs nothing beyond the list's own handling.
    void OnNameListClick() {}

private:
    QList<int> SelectedRows() const;

    CView* m_view;
    ScanNamingControls m_c;
    CScanNamingHandlers* m_handlers;
    std::function<CScanParam*()> m_params;
    std::function<void()> m_clearSelection;
};
