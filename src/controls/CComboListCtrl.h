#pragma once

#include "controls/CMyListCtrl.h"

#include <QList>

class CInPlaceCombo;
class CInPlaceEdit;

// A striped list whose cells are edited where they stand: a click on the focused row opens a
// drop-down list over a cell of a combo column (its items come from the owner through fillCombo)
// or a one-line edit over any other cell that is not read-only. When the editor loses the focus
// the cell takes the new text (the old one after Escape) and the owner is told with endEdit.
// Each list has its own pair of editors.
class CComboListCtrl : public CMyListCtrl {
    Q_OBJECT
public:
    explicit CComboListCtrl(QWidget* parent = nullptr);
    ~CComboListCtrl() override;

    void SetComboColumn(int column);
    void SetReadOnlyColumn(int column, bool readOnly = true);
    bool IsComboColumn(int column) const { return m_comboColumns.contains(column); }
    bool IsReadOnlyColumn(int column) const { return m_readOnlyColumns.contains(column); }
    QList<int>& ComboColumns() { return m_comboColumns; }
    QList<int>& ReadOnlyColumns() { return m_readOnlyColumns; }
    // Characters the in-place edit accepts; empty = any.
    void SetAllowedCharacters(const QString& chars) { m_allowedChars = chars; }
    QString AllowedCharacters() const { return m_allowedChars; }
    // Cells are edited only while this is on (the list's "edit labels" style).
    void SetEditLabels(bool on) { m_editLabels = on; }

    // Stores an edited cell's text and tells the owner; the owner's answer is returned.
    int OnEndLabelEdit(int row, int column, const QString& text);

    CInPlaceEdit* InPlaceEdit() const { return m_edit; }
    CInPlaceCombo* InPlaceCombo() const { return m_combo; }

    // How far the list scrolls so that a column starting at x (viewport coordinates, width w)
    // can be edited: just far enough to show its right edge, or to bring its left edge to the
    // left of the client area when it starts outside it.
    static int ScrollAmountForColumn(int x, int width, int clientLeft, int clientRight);
    // The height the combo's rectangle reaches below its cell: one cell per item (at most 10)
    // and one more.
    static int ComboDropHeight(int cellHeight, int itemCount);
    // The rectangle for an editor over a cell after scrolling; the list is scrolled as needed.
    QRect PlaceEditor(int row, int column, bool forEdit);

signals:
    // WM_COMBOLISTCTRL_FILLCOMBO: fill the items of a combo column's drop-down; true shows it.
    bool fillCombo(int column, QStringList* items);
    // WM_COMBOLISTCTRL_ENDEDIT: a cell was edited (its text is already stored).
    int endEdit(int row, int column, const QString& text);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void ShowInPlaceCombo(int row, int column, const QStringList& items, const QString& text);
    void ShowInPlaceEdit(int row, int column, const QString& text);
    void TakeFocusBeforeScroll();

    QList<int> m_comboColumns;
    QList<int> m_readOnlyColumns;
    QString m_allowedChars;
    bool m_editLabels = true;
    CInPlaceEdit* m_edit = nullptr;
    CInPlaceCombo* m_combo = nullptr;
};
