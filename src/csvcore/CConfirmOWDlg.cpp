/*
 * Shows a question with two answer buttons and a check box. The buttons end the dialog through
 * accept or reject, and both go on to done, where the state of the check box is read.
 */
#include "csvcore/CConfirmOWDlg.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

CConfirmOWDlg::CConfirmOWDlg(const QString& message, QWidget* parent) : QDialog(parent), m_message(message) {
    setWindowTitle(QStringLiteral("上書きの確認"));
    auto* layout = new QVBoxLayout(this);
    m_label = new QLabel(m_message, this);
    m_label->setObjectName(QStringLiteral("static1078"));
    m_label->setWordWrap(true);
    layout->addWidget(m_label);
    m_check = new QCheckBox(QStringLiteral("以降の処理にも適用"), this);
    m_check->setObjectName(QStringLiteral("check1077"));
    layout->addWidget(m_check);
    auto* row = new QHBoxLayout;
    auto* yes = new QPushButton(QStringLiteral("はい"), this);
    yes->setObjectName(QStringLiteral("yes"));
    // A focused auto-default button reacts to Enter; with this off, Enter goes to いいえ even while
    // はい has the focus.
    yes->setAutoDefault(false);
    // Enter keeps the existing file: only a deliberate はい overwrites it.
    auto* no = new QPushButton(QStringLiteral("いいえ"), this);
    no->setObjectName(QStringLiteral("no"));
    no->setDefault(true);
    row->addStretch();
    row->addWidget(yes);
    row->addWidget(no);
    layout->addLayout(row);
    connect(yes, &QPushButton::clicked, this, &QDialog::accept);
    connect(no, &QPushButton::clicked, this, &QDialog::reject);
}

void CConfirmOWDlg::done(int result) {
    // Read before the base call, which ends exec; Esc also arrives here, through reject.
    m_applyToAll = m_check->isChecked() ? 1 : 0;
    QDialog::done(result);
}
