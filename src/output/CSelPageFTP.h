#pragma once

#include "output/CPrintChoiceDlg.h"
#include "outputcore/OutputDestinations.h"
#include "outputcore/OutputRecords.h"

#include <vector>

// Copies and one destination (an LPR setting or a hot folder) for an LPR print of a document or
// of scan results. OK stays disabled while no destination is offered, so no job without a
// destination is ever queued.
class CSelPageFTP : public CPrintChoiceDlg {
    Q_OBJECT
public:
    CSelPageFTP(const std::vector<divFTPserverList>& lprRows, const std::vector<hotFolderServerList>& hotRows,
                bool lprEnabled, bool severalPages, QWidget* parent = nullptr);

    divFTPserverList lprResult{};    // filled for an LPR destination, else all zero
    hotFolderServerList hotResult{}; // filled for a hot folder, else all zero

private:
    void OnPrint() override;

    std::vector<divFTPserverList> m_lprRows;
    std::vector<hotFolderServerList> m_hotRows;
    std::vector<OutputDestination> m_offered;
};
