#pragma once

#include "outputcore/OutputRecords.h"

#include <QDialog>
#include <functional>
#include <vector>

class QComboBox;
class QLineEdit;
class QPushButton;

// Picks one of the configured print-sheet folders for a scan: the list shows the numbers of the
// rows with a path; the chosen row index goes in and comes out.
class CPJSelectDlg : public QDialog {
    Q_OBJECT
public:
    using Folders = std::function<std::vector<pjSheetFolderList>()>;
    // Runs the print-sheet settings; the folders are read again afterwards.
    using Setup = std::function<void(QWidget*)>;
    CPJSelectDlg(int chosenRow, Folders folders, Setup setup, QWidget* parent = nullptr);

    int chosenRow = -1;

    QComboBox* numberList() const { return m_list; }
    QLineEdit* pathEdit() const { return m_path; }
    QPushButton* setupButton() const { return m_setup; }
    QPushButton* okButton() const { return m_ok; }

private:
    void Refill();
    void ShowPath();
    void OnOk();

    Folders m_folders;
    Setup m_setupRun;
    std::vector<pjSheetFolderList> m_rows;
    QComboBox* m_list = nullptr;
    QLineEdit* m_path = nullptr;
    QPushButton* m_setup = nullptr;
    QPushButton* m_ok = nullptr;
};
