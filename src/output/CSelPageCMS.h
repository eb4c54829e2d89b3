#pragma once

#include "outputcore/OutputRecords.h"

#include <QDialog>
#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QPushButton;
class QSpinBox;

// Copies and one hot folder for a simple colour copy of a document. The chosen folder is checked
// against its colour printing server before the dialog closes; OK stays disabled while no hot
// folder is offered.
class CSelPageCMS : public QDialog {
    Q_OBJECT
public:
    // The server check: true to go on; on false it has shown its message.
    using RipCheck = std::function<bool(hotFolderServerList&)>;
    CSelPageCMS(const std::vector<hotFolderServerList>& hotRows, bool severalPages, RipCheck check = {},
                QWidget* parent = nullptr);

    int copies = 1;
    int allPages = 0;
    hotFolderServerList hotResult;

    QSpinBox* copiesEdit() const { return m_copies; }
    QComboBox* destinationList() const { return m_list; }
    QCheckBox* allPagesBox() const { return m_allPages; }
    QPushButton* printButton() const { return m_print; }

private:
    void OnPrint();

    std::vector<hotFolderServerList> m_hotRows;
    RipCheck m_check;
    QSpinBox* m_copies = nullptr;
    QComboBox* m_list = nullptr;
    QCheckBox* m_allPages = nullptr;
    QPushButton* m_print = nullptr;
};
