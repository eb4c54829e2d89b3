/*
 * Shows a combo cell's items in a popup and turns what the user does there into calls to the
 * owning list: commit, cancel or selection moved. The keyboard and mouse events of the inner list
 * box pass through eventFilter first. Once m_ending is set nothing more is reported, so one
 * drop-down ends once.
 */
#include "controls/CXComboList.h"

#include "controls/CXListCtrl.h"

#include <QApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QVBoxLayout>

CXComboList::CXComboList(CXListCtrl* owner, const QRect& screenRect)
    : QFrame(owner, Qt::Popup), m_owner(owner), m_listBox(new QListWidget(this)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::Box);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(m_listBox);
    m_listBox->setFont(owner->font());
    m_listBox->setMouseTracking(true);
    m_listBox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_listBox->installEventFilter(this);
    m_listBox->viewport()->installEventFilter(this);
    // Hot tracking: the item under the mouse becomes the selection.
    connect(m_listBox, &QListWidget::itemEntered, m_listBox,
            [this](QListWidgetItem* item) { m_listBox->setCurrentItem(item); });
    setGeometry(screenRect);
}

void CXComboList::ShowDropDown() {
    show();
    m_listBox->setFocus();
}

bool CXComboList::eventFilter(QObject* watched, QEvent* event) {
    // While Forward runs, the key it sends comes through this filter again and must pass to the
    // list box; otherwise it would be forwarded without end.
    if (m_ending || m_forwarding)
        return false;
    if (watched == m_listBox && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Set before the call, because the owner hides the popup and hideEvent would otherwise
            // report a cancel too.
            m_ending = true;
            m_owner->CommitDropDown();
            return true;
        case Qt::Key_Escape:
            m_ending = true;
            m_owner->CancelDropDown();
            return true;
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Home:
        case Qt::Key_End: {
            // The list box moves its selection first; the cell then shows the new item.
            Forward(event);
            m_owner->DropDownSelectionMoved();
            return true;
        }
        default:
            // Letters reach the list box's own keyboard search, which may move the selection.
            // Other keys pass on without a report.
            if (key->key() >= Qt::Key_A && key->key() <= Qt::Key_Z) {
                Forward(event);
                m_owner->DropDownSelectionMoved();
                return true;
            }
            return false;
        }
    }
    if (watched == m_listBox && event->type() == QEvent::FocusOut) {
        // The count is never reset: the first two losses are ignored and the third cancels.
        if (++m_focusLosses >= 3) {
            m_ending = true;
            m_owner->CancelDropDown();
        }
        return false;
    }
    // The release takes the current item, which hot tracking has set to the one last entered by
    // the mouse.
    if (watched == m_listBox->viewport() && event->type() == QEvent::MouseButtonRelease) {
        m_ending = true;
        m_owner->CommitDropDown();
        return true;
    }
    return false;
}

void CXComboList::Forward(QEvent* event) {
    m_forwarding = true;
    QApplication::sendEvent(m_listBox, event);
    m_forwarding = false;
}

void CXComboList::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    // A click outside closes the popup: that is a cancel.
    if (!m_ending) {
        m_ending = true;
        m_owner->CancelDropDown();
    }
}

void CXComboList::mouseReleaseEvent(QMouseEvent* event) {
    // The release of the click that opened the drop-down arrives here, outside the list box: it
    // ends the pressed look of the combo button.
    QFrame::mouseReleaseEvent(event);
    if (!m_ending)
        m_owner->ReleaseComboButton();
}
