#pragma once

#include "platform/Document.h"
#include "platform/View.h"

#include <QString>

class QLabel;

// A form view of a subsystem that is not built yet: it shows its caption and counts the
// form-view notifications it receives, so the child frame's switching can be used and checked.
// The subsystem's real view replaces the class derived from this one.
class CPlaceholderFormView : public CView {
    Q_OBJECT
public:
    CPlaceholderFormView(CDocument* document, const QString& className, QWidget* parent = nullptr);

    int m_changeFormViewCount = 0;       // WM_CHANGE_FORMVIEW received
    int m_changeFormViewRescanCount = 0; // WM_CHANGE_FORMVIEW_RESCAN received

protected:
    bool event(QEvent* event) override;

private:
    QLabel* m_label;
};
