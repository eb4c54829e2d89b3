#include "output/CSelPageFTP.h"

#include "output/OutputDialogWidgets.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <cstring>

CSelPageFTP::CSelPageFTP(const std::vector<divFTPserverList>& lprRows,
                         const std::vector<hotFolderServerList>& hotRows, bool lprEnabled, bool severalPages,
                         QWidget* parent)
    : QDialog(parent), m_lprRows(lprRows), m_hotRows(hotRows) {
    std::memset(&lprResult, 0, sizeof lprResult);
    std::memset(&hotResult, 0, sizeof hotResult);
    setWindowTitle(QStringLiteral("部数/サーバを指定してLPRプリント"));
    setWindowIcon(QApplication::windowIcon());
    m_copies = MakeCopiesSpin(this, 1, 1);
    m_list = new QComboBox(this);
    m_allPages = new QCheckBox(QStringLiteral("すべてのページをプリント"), this);
    m_allPages->setEnabled(severalPages);
    m_print = new QPushButton(QStringLiteral("プリント"), this);
    auto* cancel = new QPushButton(QStringLiteral("キャンセル"), this);

    m_offered = ListDestinations(m_lprRows, m_hotRows, lprEnabled);
    for (const OutputDestination& d : m_offered)
        m_list->addItem(d.text);
    if (!m_offered.empty())
        m_list->setCurrentIndex(0);
    m_print->setEnabled(!m_offered.empty());

    LayOutPrintChoice(this, m_copies, QStringLiteral("LPRサーバ / Hot Folder設定名"), m_list, m_allPages,
                      m_print, cancel);
    connect(m_print, &QPushButton::clicked, this, &CSelPageFTP::OnPrint);
}

void CSelPageFTP::OnPrint() {
    const int index = m_list->currentIndex();
    if (index < 0 || index >= static_cast<int>(m_offered.size()))
        return;
    copies = m_copies->value();
    allPages = m_allPages->isChecked() ? 1 : 0;
    std::memset(&lprResult, 0, sizeof lprResult);
    std::memset(&hotResult, 0, sizeof hotResult);
    const OutputDestination& d = m_offered[index];
    if (d.kind == OutputDestination::Lpr)
        lprResult = m_lprRows[d.row];
    else
        hotResult = m_hotRows[d.row];
    accept();
}
