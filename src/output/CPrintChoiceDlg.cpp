#include "output/CPrintChoiceDlg.h"

#include "output/OutputDialogWidgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>

CPrintChoiceDlg::CPrintChoiceDlg(const QString& title, const QString& listLabel, bool severalPages,
                                 QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(title);
    m_copies = MakeCopiesSpin(this, 1, 1);
    m_list = new QComboBox(this);
    m_allPages = new QCheckBox(QStringLiteral("すべてのページをプリント"), this);
    m_allPages->setEnabled(severalPages);
    m_print = new QPushButton(QStringLiteral("プリント"), this);
    auto* cancel = new QPushButton(QStringLiteral("キャンセル"), this);
    LayOutPrintChoice(this, m_copies, listLabel, m_list, m_allPages, m_print, cancel);
    connect(m_print, &QPushButton::clicked, this, [this] { OnPrint(); });
}

void CPrintChoiceDlg::TakeCopiesAndPages() {
    copies = m_copies->value();
    allPages = m_allPages->isChecked() ? 1 : 0;
}
