#include "controls/CInPlaceEdit.h"

#include "controls/CComboListCtrl.h"

#include <QApplication>
#include <QKeyEvent>

CInPlaceEdit::CInPlaceEdit(CComboListCtrl* list) : QLineEdit(list->viewport()), m_list(list) {
    setFrame(true);
    hide();
}

void CInPlaceEdit::Start(int row, int column, const QString& allowedChars, const QString& initialText,
                         const QRect& rect) {
    m_row = row;
    m_column = column;
    m_allowedChars = allowedChars;
    // Every edit starts from its own cell's text, an empty one included.
    m_initialText = initialText;
    m_cancelled = false;
    setFont(m_list->font());
    setGeometry(rect);
    setText(initialText);
    selectAll();
    m_active = true;
    show();
    setFocus(Qt::OtherFocusReason);
}

void CInPlaceEdit::keyPressEvent(QKeyEvent* event) {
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
        return;
    default:
        break;
    }
    const QString typed = event->text();
    const bool control = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (!m_allowedChars.isEmpty() && !control && !typed.isEmpty() && typed.at(0).isPrint()) {
        for (QChar c : typed) {
            if (!m_allowedChars.contains(c)) {
                QApplication::beep();
                event->accept();
                return;
            }
        }
    }
    QLineEdit::keyPressEvent(event);
}

void CInPlaceEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    if (event->reason() != Qt::PopupFocusReason)
        EndEdit();
}

void CInPlaceEdit::EndEdit() {
    if (!m_active)
        return;
    m_active = false;
    const QString result = m_cancelled ? m_initialText : text();
    hide();
    m_list->OnEndLabelEdit(m_row, m_column, result);
}
