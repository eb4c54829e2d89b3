#include "controls/CInPlaceCombo.h"

#include "controls/CComboListCtrl.h"

#include <QKeyEvent>
#include <QTimer>

CInPlaceCombo::CInPlaceCombo(CComboListCtrl* list) : QComboBox(list->viewport()), m_list(list) {
    setEditable(false);
    setMaxVisibleItems(10);
    hide();
}

void CInPlaceCombo::Start(int row, int column, const QStringList& items, const QString& initialText,
                          const QRect& rect) {
    m_row = row;
    m_column = column;
    m_cancelled = false;
    // Every edit starts from its own cell's text, an empty one included.
    m_initialText = initialText;
    setFont(m_list->font());
    clear();
    addItems(items);
    setCurrentIndex(-1);
    // The first item that begins with the cell's text (without regard to case).
    for (int i = 0; i < count(); ++i) {
        if (itemText(i).startsWith(initialText, Qt::CaseInsensitive)) {
            setCurrentIndex(i);
            break;
        }
    }
    setGeometry(rect);
    m_active = true;
    show();
    setFocus(Qt::OtherFocusReason);
}

void CInPlaceCombo::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Escape:
        m_cancelled = true;
        [[fallthrough]];
    case Qt::Key_Return:
    case Qt::Key_Enter:
        m_list->setFocus(Qt::OtherFocusReason);
        if (m_active)
            EndEdit();
        event->accept();
        return;
    default:
        QComboBox::keyPressEvent(event);
    }
}

void CInPlaceCombo::hidePopup() {
    QComboBox::hidePopup();
    // Closing the drop-down ends the edit with the chosen item.
    if (m_active)
        QTimer::singleShot(0, m_list, [list = m_list] { list->setFocus(Qt::OtherFocusReason); });
}

void CInPlaceCombo::focusOutEvent(QFocusEvent* event) {
    QComboBox::focusOutEvent(event);
    if (event->reason() != Qt::PopupFocusReason)
        EndEdit();
}

void CInPlaceCombo::EndEdit() {
    if (!m_active)
        return;
    m_active = false;
    const QString result = m_cancelled ? m_initialText : currentText();
    hide();
    m_list->OnEndLabelEdit(m_row, m_column, result);
}
