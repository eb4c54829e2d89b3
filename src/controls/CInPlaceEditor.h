#pragma once

#include <QString>

class CComboListCtrl;
class QFocusEvent;
class QKeyEvent;

// What the in-place editors of a CComboListCtrl share: the cell being edited, the cell's text as
// it was, and the end of the edit. Enter ends the edit with the editor's value, Escape with the
// cell's text as it was; losing the focus (other than to the editor's own pop-up) ends it too.
// At the end the editor hides and the list is told through OnEndLabelEdit.
template <class Widget> class CInPlaceEditor : public Widget {
public:
    bool IsEditing() const { return m_active; }
    // Ends an open edit without telling the list (the list is going away).
    void Abandon() { m_active = false; }
    int Row() const { return m_row; }
    int Column() const { return m_column; }

protected:
    explicit CInPlaceEditor(CComboListCtrl* list);

    // Takes the cell for a new edit; every edit starts from its own cell's text, an empty one
    // included. The editor takes the list's font.
    void BeginEdit(int row, int column, const QString& initialText);
    // Shows the prepared editor with the focus; from here on the edit is open.
    void OpenEdit();
    // Enter, Return and Escape end the edit; true when the key was one of them.
    bool HandleEndKey(QKeyEvent* event);
    void focusOutEvent(QFocusEvent* event) override;
    // The text the edit ends with when it is not cancelled.
    virtual QString EditedText() const = 0;

    CComboListCtrl* m_list;
    bool m_active = false;

private:
    void EndEdit();

    int m_row = -1;
    int m_column = -1;
    bool m_cancelled = false;
    QString m_initialText;
};
