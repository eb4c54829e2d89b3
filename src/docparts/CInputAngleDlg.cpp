/*
 * Asks for a rotation angle and keeps it both as two-decimal text and as a number. The text fills
 * the field when the dialog is shown; leaving the field or accepting the dialog normalizes what
 * was typed and updates both values together.
 */
#include "docparts/CInputAngleDlg.h"

#include "controls/CMyCustomEdit.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

CInputAngleDlg::CInputAngleDlg(QWidget* parent) : QDialog(parent), m_edit(new CMyCustomEdit(this)) {
    setObjectName(QStringLiteral("IDD_%1").arg(kTemplateId));
    setWindowTitle(QStringLiteral("角度を指定して回転"));
    m_edit->setObjectName(QStringLiteral("ctl%1").arg(kAngleEdit));
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("右へ"), this));
    row->addWidget(m_edit);
    row->addWidget(new QLabel(QStringLiteral("度 回転"), this));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("IDOK"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("IDCANCEL"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("キャンセル"));
    connect(buttons, &QDialogButtonBox::accepted, this, &CInputAngleDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CInputAngleDlg::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(buttons);

    // Signed decimals with two places; the dialog checks the number itself when the field is left.
    m_edit->SetDecimalRange(-360, 360, 0, 2, CMyCustomEdit::KindSignedDecimal, 7);
    m_edit->SetBoundDecimal(&m_angle);
    m_edit->SetValidation(false);
    m_edit->installEventFilter(this);
}

// A full turn or more in either direction counts as no rotation: 400 and -360 both give "0.00",
// while -12.5 gives "-12.50".
QString CInputAngleDlg::NormalizeAngleText(const QString& text) {
    double angle = CMyCustomEdit::ReadDouble(text);
    if (angle >= 360.0 || angle <= -360.0)
        angle = 0.0;
    return QString::asprintf("%.2f", angle);
}

void CInputAngleDlg::showEvent(QShowEvent* event) {
    m_edit->setText(m_angleText);
    QDialog::showEvent(event);
}

// The event is passed on after the rule ran, so the field still does its own focus handling.
bool CInputAngleDlg::eventFilter(QObject* watched, QEvent* event) {
    // Before the field tidies its own text on leaving, the angle rule is applied to what was typed.
    if (watched == m_edit && event->type() == QEvent::FocusOut)
        TakeAngleText();
    return QDialog::eventFilter(watched, event);
}

void CInputAngleDlg::TakeAngleText() {
    m_angleText = NormalizeAngleText(m_edit->text());
    if (m_edit->text() != m_angleText)
        m_edit->setText(m_angleText);
    // Read back from the normalized text, so the number matches the two decimals shown.
    m_angle = CMyCustomEdit::ReadDouble(m_angleText);
}

// Enter can accept the dialog while the field still has the focus, so the text is taken here as
// well.
void CInputAngleDlg::accept() {
    TakeAngleText();
    QDialog::accept();
}
