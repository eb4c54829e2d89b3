/*
 * Declares a dialog that works on its own copy of the switch and the folder rows, which the
 * accessors hand back after it closes.
 */
#pragma once

#include "outputcore/OutputRecords.h"

#include <QDialog>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

// The print-sheet link: its switch and the 100 output folders. The list cells are the working
// copy; the rows are taken back on OK.
class CPJSheetSetupDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kRows = 100;
    // Counts characters; the constructor adds a separate limit in bytes, because one character can
    // take several bytes in the stored field.
    static constexpr int kPathLimit = 223;
    CPJSheetSetupDlg(int enabled, const std::vector<pjSheetFolderList>& rows, QWidget* parent = nullptr);
    static bool Run(QWidget* parent, int& enabled, std::vector<pjSheetFolderList>& rows);

    // Follows each click on the box, even if the dialog is cancelled later, so it is a result only
    // after the dialog was accepted.
    int Enabled() const { return m_enabled; }
    const std::vector<pjSheetFolderList>& Rows() const { return m_rows; }

    QCheckBox* enableBox() const { return m_enable; }
    QTableWidget* list() const { return m_list; }
    QLineEdit* pathEdit() const { return m_path; }
    QPushButton* okButton() const { return m_ok; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void SetControlsEnabled(bool on);
    void WriteEdit();
    void OnOk();

    int m_enabled = 0;
    // Holds kRows entries from construction on and is replaced only by a successful OnOk.
    std::vector<pjSheetFolderList> m_rows;
    QCheckBox* m_enable = nullptr;
    QTableWidget* m_list = nullptr;
    QLineEdit* m_path = nullptr;
    QLabel* m_pathLabel = nullptr;
    QPushButton* m_ok = nullptr;
};
