/*
 * Shows a caption in the middle of the view, counts the two form-view notifications and passes
 * other events on to CView.
 */
#include "scanparam/PlaceholderFormView.h"

#include "base/RegisteredMessages.h"
#include "platform/RegisteredMessage.h"

#include <QLabel>
#include <QVBoxLayout>

CPlaceholderFormView::CPlaceholderFormView(CDocument* document, const QString& className, QWidget* parent)
    : CView(document, parent), m_label(new QLabel(className, this)) {
    setObjectName(className);
    auto* layout = new QVBoxLayout(this);
    m_label->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_label);
}

bool CPlaceholderFormView::event(QEvent* event) {
    const int type = static_cast<int>(event->type());
    if (type == WM_CHANGE_FORMVIEW) {
        ++m_changeFormViewCount;
        // True marks the notification as handled, so CView::event does not see it.
        return true;
    }
    if (type == WM_CHANGE_FORMVIEW_RESCAN) {
        ++m_changeFormViewRescanCount;
        return true;
    }
    return CView::event(event);
}
