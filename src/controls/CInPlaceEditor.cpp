/*
 * Runs one in-place edit from BeginEdit through OpenEdit to EndEdit, for both editor widgets. Loss
 * of focus is the usual way to the end, and the end keys get there by handing the focus to the
 * list. The m_active flag lets each edit report its result once.
 */
#include "controls/CInPlaceEditor.h"

#include "controls/CComboListCtrl.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>

template <class Widget>
CInPlaceEditor<Widget>::CInPlaceEditor(CComboListCtrl* list) : Widget(list->viewport()), m_list(list) {}

template <class Widget>
void CInPlaceEditor<Widget>::BeginEdit(int row, int column, const QString& initialText) {
    m_row = row;
    m_column = column;
    m_initialText = initialText;
    m_cancelled = false;
    this->setFont(m_list->font());
}

template <class Widget> void CInPlaceEditor<Widget>::OpenEdit() {
    m_active = true;
    this->show();
    this->setFocus(Qt::OtherFocusReason);
}

template <class Widget> bool CInPlaceEditor<Widget>::HandleEndKey(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Escape:
        m_cancelled = true;
        [[fallthrough]];
    case Qt::Key_Return:
    case Qt::Key_Enter:
        m_list->setFocus(Qt::OtherFocusReason);
        if (m_active) // the focus could not move (the list is hidden): end here
            EndEdit();
        event->accept();
        return true;
    default:
        return false;
    }
}

template <class Widget> void CInPlaceEditor<Widget>::focusOutEvent(QFocusEvent* event) {
    Widget::focusOutEvent(event);
    // An editor's own pop-up takes the focus while the edit goes on, so that reason does not end
    // it.
    if (event->reason() != Qt::PopupFocusReason)
        EndEdit();
}

template <class Widget> void CInPlaceEditor<Widget>::EndEdit() {
    if (!m_active)
        return;
    // Cleared before hide(), which can take the focus away and call EndEdit again; the second call
    // then returns at once.
    m_active = false;
    const QString result = m_cancelled ? m_initialText : EditedText();
    this->hide();
    m_list->OnEndLabelEdit(m_row, m_column, result);
}

// The member definitions are in this .cpp, so each widget type used must be instantiated here to
// link.
template class CInPlaceEditor<QLineEdit>;
template class CInPlaceEditor<QComboBox>;
