/*
 * Builds a modeless dialog with a label, a progress control and a button box stacked from top to
 * bottom. All widgets are Qt children of the dialog, so m_progress is valid only as long as the
 * dialog lives.
 */
#include "docparts/CProgDlg.h"

#include "controls/CMyProgressCtrl.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

CProgDlg::CProgDlg(QWidget* parent) : QDialog(parent), m_progress(new CMyProgressCtrl(this)) {
    setObjectName(QStringLiteral("IDD_%1").arg(kTemplateId));
    setModal(false);
    m_progress->setObjectName(QStringLiteral("ctl%1").arg(kProgressBar));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("キャンセル"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("処理中..."), this));
    layout->addWidget(m_progress);
    layout->addWidget(buttons);
}
