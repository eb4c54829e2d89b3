#pragma once

#include <QLineEdit>

class CComboListCtrl;

// The one-line editor a CComboListCtrl opens over a cell. Enter ends the edit, Escape ends it
// with the cell's text as it was; typed characters outside the allowed ones are refused.
class CInPlaceEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CInPlaceEdit(CComboListCtrl* list);

    void Start(int row, int column, const QString& allowedChars, const QString& initialText,
               const QRect& rect);
    bool IsEditing() const { return m_active; }
    // Ends an open edit without telling the list (the list is going away).
    void Abandon() { m_active = false; }
    int Row() const { return m_row; }
    int Column() const { return m_column; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void EndEdit();

    CComboListCtrl* m_list;
    int m_row = -1;
    int m_column = -1;
    bool m_cancelled = false;
    bool m_active = false;
    QString m_allowedChars;
    QString m_initialText;
};
