/*
 * Asks for a page number and a side, before or after it. The caller must fill in the current page
 * and the page count before the dialog is shown, because showEvent derives the proposal and the
 * field's range from them. Leaving the field and pressing OK both pass the number through
 * ClampPage; the side is stored on OK alone.
 */
#include "imagedoc/CSwapPageDlg.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

CSwapPageDlg::CSwapPageDlg(QWidget* parent)
    : QDialog(parent), m_edit(new QSpinBox(this)),
      m_beforeRadio(new QRadioButton(QStringLiteral("の前"), this)),
      m_afterRadio(new QRadioButton(QStringLiteral("の後"), this)) {
    setObjectName(QStringLiteral("IDD_%1").arg(kTemplateId));
    setWindowTitle(QStringLiteral("ページの入れ替え"));
    m_edit->setObjectName(QStringLiteral("ctl1002"));
    // Provisional range, narrowed to the real page count in showEvent.
    m_edit->setRange(1, 65535);
    m_beforeRadio->setObjectName(QStringLiteral("ctl1015"));
    m_afterRadio->setObjectName(QStringLiteral("ctl1016"));
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("選択しているページを"), this));
    row->addWidget(m_edit);
    row->addWidget(m_beforeRadio);
    row->addWidget(m_afterRadio);
    row->addWidget(new QLabel(QStringLiteral("に挿入"), this));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("IDOK"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("IDCANCEL"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("キャンセル"));
    connect(buttons, &QDialogButtonBox::accepted, this, &CSwapPageDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CSwapPageDlg::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(buttons);
    // This changes m_n before OK, so its value means something to the caller only after
    // acceptance.
    connect(m_edit, &QSpinBox::editingFinished, this, [this] {
        m_n = ClampPage(m_edit->value(), m_pageCount);
        m_edit->setValue(m_n);
    });
}

int CSwapPageDlg::ProposedPage(int current, int pageCount) {
    // Of 5 pages, current 3 proposes 4 and current 5 proposes 4. A single page gives 0, raised to
    // 1 below.
    const int n = current + 1 > pageCount ? current - 1 : current + 1;
    return std::max(1, n);
}

int CSwapPageDlg::ClampPage(int n, int pageCount) {
    // The lower bound is applied last, so a page count of 0 still gives 1.
    return std::max(1, std::min(n, pageCount));
}

void CSwapPageDlg::showEvent(QShowEvent* event) {
    m_n = ProposedPage(m_current, m_pageCount);
    // The range must precede the value, since a spin box forces a new value into its present
    // range.
    m_edit->setRange(1, std::max(1, m_pageCount));
    m_edit->setValue(m_n);
    m_afterRadio->setChecked(true);
    QDialog::showEvent(event);
}

void CSwapPageDlg::accept() {
    m_n = ClampPage(m_edit->value(), m_pageCount);
    m_before = m_beforeRadio->isChecked() ? 1 : 0;
    QDialog::accept();
}
