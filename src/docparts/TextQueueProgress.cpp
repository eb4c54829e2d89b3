#include "docparts/TextQueueProgress.h"

#include "docparts/CProgressDlg.h"
#include "platform/StringTable.h"

#include <QLabel>
#include <QWidget>

namespace {
// "%1 / %2 ページ": the pages written of all, where the dialog would show a percentage.
constexpr int kStrPagesDone = 7975;
} // namespace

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
    // A person waiting for the text counts pages, not per cent.
    m_dialog->m_percentText->setText(
        LoadResString(kStrPagesDone, QString::number(done), QString::number(total)));
    return m_dialog->m_cancelPressed == 0;
}
