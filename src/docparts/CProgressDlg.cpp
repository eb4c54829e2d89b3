/*
 * Shows progress for a long task that runs on the same thread as the window. CreateForOwner
 * disables the owner and shows the dialog; the task then calls ShowPercent and DrainMessages in
 * turn and looks at m_cancelPressed, which is set only while events are being handled.
 * DestroyWindow or the destructor gives the owner back.
 */
#include "docparts/CProgressDlg.h"

#include "platform/StringTable.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

CProgressDlg::CProgressDlg(QWidget* parent)
    : QDialog(parent), m_progressBar(new QProgressBar(this)),
      m_percentText(new QLabel(QStringLiteral(" 0 %"), this)), m_statusText(new QLabel(this)),
      m_cancelButton(new QPushButton(QStringLiteral("キャンセル"), this)) {
    auto* layout = new QVBoxLayout(this);
    m_statusText->setMinimumWidth(300);
    m_progressBar->setTextVisible(false);
    layout->addWidget(m_statusText);
    layout->addWidget(m_progressBar);
    layout->addWidget(m_percentText, 0, Qt::AlignHCenter);
    layout->addWidget(m_cancelButton, 0, Qt::AlignHCenter);
    m_cancelButton->setAutoDefault(false);
    connect(m_cancelButton, &QPushButton::clicked, this, &CProgressDlg::reject);
}

CProgressDlg::~CProgressDlg() {
    EnableOwner();
}

// The range and caption fields are read here, so they must be set before the call. m_ownerDisabled
// is set only if this call did the disabling; an owner that was already disabled stays so
// afterwards.
bool CProgressDlg::CreateForOwner(QWidget* owner) {
    m_owner = owner ? owner->window() : nullptr;
    if (m_owner && m_owner->isEnabled()) {
        m_owner->setEnabled(false);
        m_ownerDisabled = 1;
    }
    // A window of its own: a child window would be disabled together with its owner.
    setParent(nullptr, Qt::Dialog);
    setModal(false);
    setWindowTitle(CStringTable::Instance().Text(m_captionStringId));
    m_progressBar->setRange(m_rangeLower, m_rangeUpper);
    m_progressBar->setValue(m_rangeLower);
    show();
    if (m_owner)
        move(m_owner->geometry().center() - rect().center());
    if (!isVisible()) {
        EnableOwner();
        return false;
    }
    return true;
}

void CProgressDlg::ShowPercent(int position) {
    m_progressBar->setValue(position);
    const int span = m_rangeUpper - m_rangeLower;
    // Widened to 64 bits so that the product with 100 cannot overflow. In a range of 0 to 200,
    // position 50 gives 25; an empty range gives 0. Results past 100 wrap, so 250 becomes 50.
    int percent = span > 0 ? int(qint64(position - m_rangeLower) * 100 / span) : 0;
    if (percent != 100)
        percent %= 100;
    const QString text = QString::asprintf("%d%c", percent, '%');
    if (m_percentText->text() != text)
        m_percentText->setText(text);
}

void CProgressDlg::DrainMessages() {
    // Input reaches only the dialog (its owner is disabled); everything waiting is handled now.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void CProgressDlg::SetStatusText(const QString& text) {
    m_statusText->setText(text);
}

// QDialog::reject is deliberately not called, since it would hide the dialog while the task is
// still running.
void CProgressDlg::reject() {
    m_cancelPressed = 1;
}

void CProgressDlg::closeEvent(QCloseEvent* event) {
    // The title bar's close acts as Cancel; only the owner closes the dialog.
    m_cancelPressed = 1;
    event->ignore();
}

void CProgressDlg::DestroyWindow() {
    hide();
    EnableOwner();
}

// May run twice, from DestroyWindow and again from the destructor: the cleared flag makes the
// second call do nothing. The QPointer turns null if the owner was destroyed first.
void CProgressDlg::EnableOwner() {
    if (m_ownerDisabled && m_owner)
        m_owner->setEnabled(true);
    m_ownerDisabled = 0;
}
