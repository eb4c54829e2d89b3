#pragma once

#include <QComboBox>

class CComboListCtrl;

// The drop-down list a CComboListCtrl opens over a cell of a combo column. Enter or closing the
// drop-down ends the edit with the chosen item, Escape with the cell's text as it was.
class CInPlaceCombo : public QComboBox {
    Q_OBJECT
public:
    explicit CInPlaceCombo(CComboListCtrl* list);

    void Start(int row, int column, const QStringList& items, const QString& initialText, const QRect& rect);
    bool IsEditing() const { return m_active; }
    // Ends an open edit without telling the list (the list is going away).
    void Abandon() { m_active = false; }
    int Row() const { return m_row; }
    int Column() const { return m_column; }

    void hidePopup() override;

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
    QString m_initialText;
};
