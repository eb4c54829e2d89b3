#include "docparts/TextQueueProgress.h"

#include "docparts/CProgressDlg.h"
#include "platform/StringTable.h"

#include <QWidget>

TextQueueProgress::TextQueueProgress(QWidget* owner) : m_owner(owner) {}

TextQueueProgress::~TextQueueProgress() {
    if (m_dialog)
        m_dialog->DestroyWindow();
}

bool TextQueueProgress::Show(int done, int total) {
    if (done >= total) {
        if (m_dialog) {
            m_dialog->ShowPercent(total); // the bar ends full
            m_dialog->DestroyWindow();
            m_dialog.reset();
        }
        return true;
    }
    if (!m_dialog) {
        m_dialog = std::make_unique<CProgressDlg>();
        m_dialog->setObjectName(QStringLiteral("textQueueProgress"));
        m_dialog->m_rangeUpper = total;
        m_dialog->m_stepSize = 1;
        if (!m_dialog->CreateForOwner(m_owner)) {
            m_dialog.reset();
            return true; // without a dialog the wait goes on to its end
        }
        m_dialog->SetStatusText(LoadResString(7310));
    }
    m_dialog->ShowPercent(done);
    return m_dialog->m_cancelPressed == 0;
}
