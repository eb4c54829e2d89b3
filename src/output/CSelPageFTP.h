#pragma once

#include "outputcore/OutputDestinations.h"
#include "outputcore/OutputRecords.h"

#include <QDialog>
#include <vector>

class QCheckBox;
class QComboBox;
class QPushButton;
class QSpinBox;

// Copies and one destination (an LPR setting or a hot folder) for an LPR print of a document or
// of scan results. OK stays disabled while no destination is offered, so no job without a
// destination is ever queued.
class CSelPageFTP : public QDialog {
    Q_OBJECT
public:
    CSelPageFTP(const std::vector<divFTPserverList>& lprRows, const std::vector<hotFolderServerList>& hotRows,
                bool lprEnabled, bool severalPages, QWidget* parent = nullptr);

    int copies = 1;
    int allPages = 0;
    divFTPserverList lprResult{};    // filled for an LPR destination, else all zero
    hotFolderServerList hotResult{}; // filled for a hot folder, else all zero

    QSpinBox* copiesEdit() const { return m_copies; }
    QComboBox* destinationList() const { return m_list; }
    QCheckBox* allPagesBox() const { return m_allPages; }
    QPushButton* printButton() const { return m_print; }

private:
    void OnPrint();

    std::vector<divFTPserverList> m_lprRows;
    std::vector<hotFolderServerList> m_hotRows;
    std::vector<OutputDestination> m_offered;
    QSpinBox* m_copies = nullptr;
    QComboBox* m_list = nullptr;
    QCheckBox* m_allPages = nullptr;
    QPushButton* m_print = nullptr;
};
