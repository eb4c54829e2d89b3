/*
 * Offers LPR settings and hot folders in one list and returns a copy of the record behind the
 * chosen entry. The constructor keeps the offered destinations in m_offered, in the order of the
 * list; OnPrint uses the list index to find the destination, whose kind and row lead to the source
 * record.
 */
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
    : CPrintChoiceDlg(QStringLiteral("部数/サーバを指定してLPRプリント"),
                      QStringLiteral("LPRサーバ / Hot Folder設定名"), severalPages, parent),
      m_lprRows(lprRows), m_hotRows(hotRows) {
    std::memset(&lprResult, 0, sizeof lprResult);
    std::memset(&hotResult, 0, sizeof hotResult);
    setWindowIcon(QApplication::windowIcon());

    m_offered = ListDestinations(m_lprRows, m_hotRows, lprEnabled);
    for (const OutputDestination& d : m_offered)
        m_list->addItem(d.text);
    if (!m_offered.empty())
        m_list->setCurrentIndex(0);
    m_print->setEnabled(!m_offered.empty());
}

void CSelPageFTP::OnPrint() {
    const int index = m_list->currentIndex();
    if (index < 0 || index >= static_cast<int>(m_offered.size()))
        return;
    TakeCopiesAndPages();
    // Both are cleared first, so that only one result is filled; its counterpart stays all zero,
    // which tells the caller the kind.
    std::memset(&lprResult, 0, sizeof lprResult);
    std::memset(&hotResult, 0, sizeof hotResult);
    const OutputDestination& d = m_offered[index];
    if (d.kind == OutputDestination::Lpr)
        lprResult = m_lprRows[d.row];
    else
        hotResult = m_hotRows[d.row];
    accept();
}
