/*
 * Opens a line editor over a cell and filters what is typed into it. Start prepares the cell, text
 * and geometry before OpenEdit shows the editor, and the base class handles the end of the edit.
 */
#include "controls/CInPlaceEdit.h"

#include <QApplication>
#include <QKeyEvent>

CInPlaceEdit::CInPlaceEdit(CComboListCtrl* list) : CInPlaceEditor(list) {
    setFrame(true);
    hide();
}

void CInPlaceEdit::Start(int row, int column, const QString& allowedChars, const QString& initialText,
                         const QRect& rect) {
    BeginEdit(row, column, initialText);
    m_allowedChars = allowedChars;
    setGeometry(rect);
    setText(initialText);
    selectAll();
    OpenEdit();
}

void CInPlaceEdit::keyPressEvent(QKeyEvent* event) {
    if (HandleEndKey(event))
        return;
    const QString typed = event->text();
    const bool control = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // An empty allowed set admits everything. Shortcuts and unprintable keys such as Backspace
    // skip the check, so editing keys keep working.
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
