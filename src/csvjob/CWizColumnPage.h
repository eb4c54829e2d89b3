#pragma once

#include "csvjob/CWizPage.h"

#include <cstdint>

class CFlatListCtrl;
class QCheckBox;
class QPlainTextEdit;
class QPushButton;

// A wizard page with a column list (pages 2, 3 and 5): one list column per instruction-file
// column, titled with its name, with a check image in its header (used or not) and movable by
// dragging; one row per sheet. The page's order and used tables follow the list.
class CWizColumnPage : public CWizPage {
    Q_OBJECT
public:
    CWizColumnPage(CCSVWizard* sheet, const QString& title, int32_t* order, int32_t* used, bool titleDialog);

    CFlatListCtrl* List() const { return m_list; }
    QCheckBox* SkipFirstLine() const { return m_skip; }

    // Rebuilds the list from the sheet's lines, names and the page's tables.
    void RebuildList();
    // Reads the list's display order into the order table (columns the list does not show keep
    // their relative order after the shown ones).
    void ReadColumnOrder();
    // Copies the header texts back into the sheet's column names; nothing before the list was
    // first built (an empty list's header holds placeholder texts, not titles).
    void StoreColumnTitles();
    void ResetOrder();
    void SetAllUsed(bool used);
    void OnCheckboxClicked(int column);
    void OnColumnTitleClicked(int column);

    virtual void UpdatePreview() = 0;

protected:
    // The layout of pages 2 and 3: the list, its buttons, the skip check (and a control beside
    // it), the preview below.
    void LayOutWithPreview(QPlainTextEdit* preview, QWidget* besideSkip);

    CFlatListCtrl* m_list;
    QCheckBox* m_skip;    // 1076
    QPushButton* m_reset; // 1000
    QPushButton* m_selectAll;
    QPushButton* m_selectNone;
    int32_t* m_order;
    int32_t* m_used;
    bool m_suspendAuto = false;
    bool m_listBuilt = false;
};
