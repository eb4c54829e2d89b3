#pragma once

#include "outputcore/IccProfileStore.h"
#include "outputcore/OutputRecords.h"

#include <QDialog>
#include <vector>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

// The profile manager: shows every profile of the store, renames, comments, copies and deletes
// user profiles (default profiles can only be copied). It works on copies of the store's lists;
// files change at each operation and the user profiles go to the store, in one swap, at Close.
// A profile a hot-folder row names is in use and can be neither renamed nor deleted.
class CProfileDlg : public QDialog {
    Q_OBJECT
public:
    CProfileDlg(tagIccProfileStore& store, const std::vector<hotFolderServerList>& hotFolders,
                QWidget* parent = nullptr);

    const IccProfileList& UserCopy() const { return m_user; }
    QTableWidget* list() const { return m_list; }
    QLineEdit* nameEdit() const { return m_name; }
    QPlainTextEdit* commentEdit() const { return m_comment; }
    QPushButton* deleteButton() const { return m_delete; }
    QPushButton* copyButton() const { return m_copy; }
    QPushButton* closeButton() const { return m_close; }

    // What leaving the edits does (also run for Enter).
    void CommitName();
    void CommitComment();

    // Enter and Escape do not close the dialog; only the close button does.
    void reject() override {}

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void AddRow(const iccProfileRec& rec, bool user);
    void OnSelectionChanged();
    void OnCopy();
    void OnDelete();
    void OnClose();
    bool InUse(const QString& name) const;
    bool NameListed(const QString& name, int exceptRow) const;
    int SelectedUserIndex() const; // index in the user copy, or -1

    tagIccProfileStore& m_store;
    std::vector<hotFolderServerList> m_hotFolders;
    IccProfileList m_default;
    IccProfileList m_user;
    QTableWidget* m_list = nullptr;
    QLineEdit* m_name = nullptr;
    QPlainTextEdit* m_comment = nullptr;
    QPushButton* m_delete = nullptr;
    QPushButton* m_copy = nullptr;
    QPushButton* m_close = nullptr;
};
