#include "controls/CInPlaceCombo.h"

#include "controls/CComboListCtrl.h"

#include <QKeyEvent>
#include <QTimer>

CInPlaceCombo::CInPlaceCombo(CComboListCtrl* list) : CInPlaceEditor(list) {
    setEditable(false);
    setMaxVisibleItems(10);
    hide();
}

void CInPlaceCombo::Start(int row, int column, const QStringList& items, const QString& initialText,
                          const QRect& rect) {
    BeginEdit(row, column, initialText);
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
    OpenEdit();
}

void CInPlaceCombo::keyPressEvent(QKeyEvent* event) {
    if (!HandleEndKey(event))
        QComboBox::keyPressEvent(event);
}

void CInPlaceCombo::hidePopup() {
    QComboBox::hidePopup();
    // Closing the drop-down ends the edit with the chosen item.
    if (m_active)
        QTimer::singleShot(0, m_list, [list = m_list] { list->setFocus(Qt::OtherFocusReason); });
}
