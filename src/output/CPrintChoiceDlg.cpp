#include "output/CPrintChoiceDlg.h"

#include "output/OutputDialogWidgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QPushButton>
#include <QSpinBox>
#include <algorithm>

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
    // The window manager cuts a title wider than the window: the dialog leaves room for the title
    // (title bars often use a larger or bold font) and the title bar's buttons.
    const QFontMetrics metrics(font());
    setMinimumWidth(std::max(minimumSizeHint().width(), metrics.horizontalAdvance(title) * 5 / 4 + 140));
    connect(m_print, &QPushButton::clicked, this, [this] { OnPrint(); });
}

void CPrintChoiceDlg::TakeCopiesAndPages() {
    copies = m_copies->value();
    allPages = m_allPages->isChecked() ? 1 : 0;
}
