#pragma once

#include "base/RecordTextFields.h"
#include "outputcore/OutputRecords.h"

#include <QDialog>
#include <vector>

class QAction;
class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QTableWidget;

// The LPR settings: the switch for LPR printing and the 100 server / queue / alias rows. The list
// cells are the working copy; the rows are taken back from them on OK, so Cancel discards every
// edit, paste and delete.
class CFtpDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kRows = 100;
    CFtpDlg(int enabled, const std::vector<divFTPserverList>& rows, QWidget* parent = nullptr);

    // Runs the dialog on the given values; true on OK, with the values edited.
    static bool Run(QWidget* parent, int& enabled, std::vector<divFTPserverList>& rows);

    int Enabled() const { return m_enabled; }
    const std::vector<divFTPserverList>& Rows() const { return m_rows; }

    QCheckBox* enableBox() const { return m_enable; }
    QTableWidget* list() const { return m_list; }
    QLineEdit* serverEdit() const { return m_server; }
    QLineEdit* queueEdit() const { return m_queue; }
    QLineEdit* aliasEdit() const { return m_alias; }
    QPushButton* okButton() const { return m_ok; }
    QAction* copyAction() const { return m_copy; }
    QAction* pasteAction() const { return m_paste; }
    QAction* deleteAction() const { return m_delete; }
    // Greys the context-menu items as the selection and the clipboard call for.
    void UpdateMenuState();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void SetControlsEnabled(bool on);
    void ShowRow(int row);
    void WriteEdit(int column, const QString& text);
    void WriteAllEdits();
    void OnEnableClicked();
    void OnCopy();
    void OnPaste();
    void OnDelete();
    void OnOk();
    void Renumber();
    // Writes the list row's texts into the record; TextField::Count when all fit, else the
    // field that did not.
    TextField StoreRow(divFTPserverList& rec, int row) const;

    int m_enabled = 0;
    std::vector<divFTPserverList> m_rows;
    divFTPserverList m_clip{};
    bool m_hasClip = false;
    bool m_rewriting = false; // a paste or a delete is rewriting edits and rows

    QCheckBox* m_enable = nullptr;
    QGroupBox* m_group = nullptr;
    QTableWidget* m_list = nullptr;
    QLineEdit* m_server = nullptr;
    QLineEdit* m_queue = nullptr;
    QLineEdit* m_alias = nullptr;
    QPushButton* m_ok = nullptr;
    QAction* m_copy = nullptr;
    QAction* m_paste = nullptr;
    QAction* m_delete = nullptr;
};
