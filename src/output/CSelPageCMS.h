#pragma once

#include "output/CPrintChoiceDlg.h"
#include "outputcore/OutputRecords.h"

#include <functional>
#include <vector>

// Copies and one hot folder for a simple colour copy of a document. The chosen folder is checked
// against its colour printing server before the dialog closes; OK stays disabled while no hot
// folder is offered.
class CSelPageCMS : public CPrintChoiceDlg {
    Q_OBJECT
public:
    // The server check: true to go on; on false it has shown its message.
    using RipCheck = std::function<bool(hotFolderServerList&)>;
    CSelPageCMS(const std::vector<hotFolderServerList>& hotRows, bool severalPages, RipCheck check = {},
                QWidget* parent = nullptr);

    hotFolderServerList hotResult;

private:
    void OnPrint() override;

    std::vector<hotFolderServerList> m_hotRows;
    RipCheck m_check;
};
