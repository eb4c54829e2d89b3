#include "output/CSelPageCMS.h"

#include "output/OutputDialogWidgets.h"
#include "outputcore/OutputDestinations.h"
#include "outputcore/RipMediaList.h"
#include "platform/TextCodec.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStringList>

CSelPageCMS::CSelPageCMS(const std::vector<hotFolderServerList>& hotRows, bool severalPages, RipCheck check,
                         QWidget* parent)
    : CPrintChoiceDlg(QStringLiteral("シンプルカラーコピー"), QStringLiteral("Hot Folder"), severalPages,
                      parent),
      m_hotRows(hotRows), m_check(std::move(check)) {
    hotResult.Init();
    if (!m_check) {
        m_check = [](hotFolderServerList& rec) {
            QStringList keys, values;
            return LoadRipMediaList(rec, keys, values) != 0;
        };
    }
    for (const OutputDestination& d : ListHotFolderDestinations(m_hotRows))
        m_list->addItem(d.text);
    m_print->setEnabled(m_list->count() > 0);
}

void CSelPageCMS::OnPrint() {
    if (m_list->currentIndex() < 0)
        return;
    TakeCopiesAndPages();
    // The first row shown under the chosen text wins, as the list shows only one of equal names.
    const QString chosen = m_list->currentText();
    for (const OutputDestination& d : ListHotFolderDestinations(m_hotRows)) {
        if (d.text == chosen) {
            hotResult = m_hotRows[d.row];
            break;
        }
    }
    if (!m_check(hotResult))
        return; // the check has told why; the user may pick another folder
    accept();
}
