#pragma once

#include "controls/CXComboList.h"
#include "controls/xlistCellRec.h"

#include <QPointer>
#include <QTreeWidget>
#include <vector>

class CXHeaderCtrl;
class CXListItemDelegate;

// A report list whose cells carry their own properties (xlistCellRec): a check box, an image of
// the list's image list, colours, bold text, a tool tip, a progress bar or a combo box. Check
// boxes toggle on a click and are reported with checkboxClicked; a check box in the header
// (image 1 unchecked, 2 checked) follows the check boxes of its column and sets them all when
// its column is clicked.
class CXListCtrl : public QTreeWidget {
    Q_OBJECT
public:
    explicit CXListCtrl(QWidget* parent = nullptr);
    ~CXListCtrl() override;

    // Rows and cells (row and column 0-based, column = header item index).
    int InsertRow(int row, const QString& text, const QColor& textColor, const QColor& backgroundColor);
    int InsertRow(int row, const QString& text);
    bool SetCellText(int column, int row, const QString& text);
    QString GetCellText(int column, int row) const;
    bool SetCellImage(int column, int row, int image);
    bool SetCellCheck(int row, int column, int state);
    int GetCellCheck(int row, int column) const;
    int GetRowData(int row) const;
    void RedrawCell(int column, int row);
    bool DeleteRow(int row);
    void DeleteAllRows();
    int CountCheckedRows(int column) const;
    int GetHeaderCheck(int column) const;
    bool SetHeaderCheck(int column, int image);
    bool GetCellRect(int row, int column, QRect* rect) const;
    int RowCount() const { return topLevelItemCount(); }

    // The cell records of a row (null for rows inserted without them) and one cell.
    std::vector<xlistCellRec>* GetRowCells(int row) const;
    xlistCellRec* GetCell(int row, int column) const;

    // Small images drawn in cells (the cell's image index) and in the header.
    void SetImageList(const QList<QPixmap>& images);
    const QList<QPixmap>& ImageList() const { return m_images; }
    CXHeaderCtrl* Header() const { return m_header; }

    // After a check-box click the previously selected row stays selected.
    void SetKeepSelection(bool on) { m_keepSelection = on; }
    // Cells of columns after the third are not drawn.
    void SetFirstThreeColumnsOnly(bool on) {
        m_firstThreeColumns = on;
        viewport()->update();
    }
    bool FirstThreeColumnsOnly() const { return m_firstThreeColumns; }
    // The selection stays visible while the list has no focus.
    void SetShowSelectionAlways(bool on) { m_showSelAlways = on; }
    bool ShowSelectionAlways() const { return m_showSelAlways; }

    // The tool tip of the cell under a point of the viewport; false when the point is on no cell.
    virtual bool OnToolTipText(const QPoint& pos, QString* text) const;

    // Combo cells: the drop-down of the cell, while one is open.
    CXComboList* DropDown() const { return m_dropDown; }
    void ReleaseComboButton();
    // Ends the drop-down: commit takes its selected item into the cell and tells the owner,
    // cancel puts back the text the cell had when it opened.
    void CommitDropDown();
    void CancelDropDown();
    // The drop-down's selection moved: the item goes into the cell at once, nobody is told.
    void DropDownSelectionMoved();

signals:
    // WM_XLISTCTRL_CHECKBOX_CLICKED: a check box was toggled by a click (after the change).
    void checkboxClicked(int row, int column);
    // WM_XLISTCTRL_COMBO_SELECTION: an item of a combo cell's drop-down was chosen.
    void comboSelection(int row, int column);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // The row's item when row and column name a cell of the list, else null.
    QTreeWidgetItem* CellItem(int row, int column) const;
    void OnColumnClick(int column);
    void UpdateHeaderCheck(int column);
    void OpenDropDown(int row, int column);
    void CloseDropDown();
    void FillEmptyComboCells();

    CXHeaderCtrl* m_header;
    CXListItemDelegate* m_delegate;
    QList<QPixmap> m_images;
    bool m_keepSelection = false;
    bool m_firstThreeColumns = false;
    bool m_showSelAlways = true;
    // combo state
    bool m_comboButtonPressed = false;
    int m_comboRow = 0;
    int m_comboColumn = 0;
    QRect m_buttonRect;
    QPointer<CXComboList> m_dropDown;
    QString m_savedText;
};
