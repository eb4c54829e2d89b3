/*
 * Lets the user choose which pages of a document to insert: the whole of it, or a span from one
 * page to another. The file name and page total must be set before the dialog is shown, because
 * showEvent copies them and the current choice into the widgets. While it is open, the radio
 * buttons and the two page boxes write back to the members, pulling page numbers into range as
 * each box is left. On OK, accept works out the final span, which the caller can then read from
 * the members.
 */
#include "imagedoc/CInserpageDlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

namespace {
QSpinBox* MakePageEdit(QWidget* parent, int id) {
    auto* edit = new QSpinBox(parent);
    edit->setObjectName(QStringLiteral("ctl%1").arg(id));
    edit->setRange(1, 65535); // typed values are clamped to the page count when the field is left
    edit->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    return edit;
}
} // namespace

CInserpageDlg::CInserpageDlg(QWidget* parent)
    : QDialog(parent), m_all(new QRadioButton(QStringLiteral("全てのページを挿入"), this)),
      m_range(new QRadioButton(QStringLiteral("指定したページを挿入"), this)),
      m_fromEdit(MakePageEdit(this, 1002)), m_toEdit(MakePageEdit(this, 1003)), m_nameLabel(new QLabel(this)),
      m_totalLabel(new QLabel(this)), m_fromLabel(new QLabel(QStringLiteral("から"), this)),
      m_toLabel(new QLabel(QStringLiteral("まで"), this)) {
    setObjectName(QStringLiteral("IDD_%1").arg(kTemplateId));
    setWindowTitle(QStringLiteral("ページの挿入"));
    m_all->setObjectName(QStringLiteral("ctl1020"));
    m_range->setObjectName(QStringLiteral("ctl1021"));
    m_nameLabel->setObjectName(QStringLiteral("ctl1017"));
    m_totalLabel->setObjectName(QStringLiteral("ctl1018"));
    auto* grid = new QGridLayout;
    grid->addWidget(m_nameLabel, 0, 0, 1, 4);
    grid->addWidget(m_totalLabel, 1, 0, 1, 4);
    grid->addWidget(m_all, 2, 0, 1, 4);
    grid->addWidget(m_range, 3, 0, 1, 4);
    grid->addWidget(m_fromEdit, 4, 0);
    grid->addWidget(m_fromLabel, 4, 1);
    grid->addWidget(m_toEdit, 4, 2);
    grid->addWidget(m_toLabel, 4, 3);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("IDOK"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("IDCANCEL"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("キャンセル"));
    connect(buttons, &QDialogButtonBox::accepted, this, &CInserpageDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CInserpageDlg::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(buttons);
    connect(m_all, &QRadioButton::clicked, this, [this] {
        m_allPages = 1;
        EnableRange(false);
    });
    connect(m_range, &QRadioButton::clicked, this, [this] {
        m_allPages = 0;
        EnableRange(true);
    });
    connect(m_fromEdit, &QSpinBox::editingFinished, this, &CInserpageDlg::FromLeft);
    connect(m_toEdit, &QSpinBox::editingFinished, this, &CInserpageDlg::ToLeft);
}

// Keeps the start page within 1 to total. A total of 0 counts as 1, so the result is never below
// 1: with 5 pages, 9 becomes 5.
int CInserpageDlg::ClampFrom(int from, int total) {
    return std::max(1, std::min(from, std::max(1, total)));
}

// The lower bound is applied last, so the start page wins: to 2, from 4, total 10 gives 4.
int CInserpageDlg::ClampTo(int to, int from, int total) {
    return std::max(from, std::min(to, total));
}

// With all pages chosen the typed numbers are ignored. Otherwise the start must be clamped first,
// since it is the lower limit for the end.
void CInserpageDlg::Resolve(bool allPages, int fromText, int toText, int total, int& from, int& to) {
    if (allPages) {
        from = 1;
        to = std::max(1, total);
        return;
    }
    from = ClampFrom(fromText, total);
    to = ClampTo(toText, from, total);
}

void CInserpageDlg::showEvent(QShowEvent* event) {
    m_nameLabel->setText(m_fileName);
    m_totalLabel->setText(QString::number(m_total));
    m_all->setChecked(m_allPages != 0);
    m_range->setChecked(m_allPages == 0);
    // The ranges must be set before the values, because a spin box clamps setValue to its current
    // range.
    m_fromEdit->setRange(1, std::max(1, m_total));
    m_toEdit->setRange(1, std::max(1, m_total));
    m_fromEdit->setValue(m_from);
    m_toEdit->setValue(m_to);
    // Needed here because setChecked does not emit clicked, so the radio button handlers have not
    // run.
    EnableRange(m_allPages == 0);
    QDialog::showEvent(event);
}

void CInserpageDlg::EnableRange(bool on) {
    for (QWidget* w : {static_cast<QWidget*>(m_fromEdit), static_cast<QWidget*>(m_toEdit),
                       static_cast<QWidget*>(m_fromLabel), static_cast<QWidget*>(m_toLabel)})
        w->setEnabled(on);
}

void CInserpageDlg::FromLeft() {
    m_from = ClampFrom(m_fromEdit->value(), m_total);
    m_fromEdit->setValue(m_from);
    // Moving the start past the end drags the end along: 3 to 5 with a new start of 7 becomes 7 to
    // 7.
    if (m_to < m_from) {
        m_to = m_from;
        m_toEdit->setValue(m_to);
    }
}

void CInserpageDlg::ToLeft() {
    m_to = ClampTo(m_toEdit->value(), m_from, m_total);
    m_toEdit->setValue(m_to);
}

void CInserpageDlg::accept() {
    m_allPages = m_all->isChecked() ? 1 : 0;
    // Reads the boxes again, so the result does not depend on FromLeft or ToLeft having run.
    Resolve(m_allPages != 0, m_fromEdit->value(), m_toEdit->value(), m_total, m_from, m_to);
    QDialog::accept();
}
