#pragma once

#include <QDialog>
#include <QStringList>

class CMyListCtrl;
class QComboBox;
class QPlainTextEdit;
class QPushButton;

// "スキャン進捗情報ファイルの選択": lists the jobs of the job folder with whether rows are still
// open, previews the rows of the selected job, deletes a job that no one holds, and returns the
// progress file of the chosen job in m_selectedPath.
class CSelectJobDlg : public QDialog {
    Q_OBJECT
public:
    explicit CSelectJobDlg(QWidget* parent = nullptr);

    // Lists the jobs that pass the filter (0 all, 1 with open rows, 2 all done).
    void FillList();
    // Shows the rows of the selected job (read-only: the job's files are never written).
    void OnSelectionChanged();
    // Asks (3542) and deletes the selected job's three files.
    void OnDelete();
    // Ends with OK when the selected job still has rows to scan.
    void OnChoose();

    QStringList m_jobFiles;
    QString m_selectedPath;

    CMyListCtrl* m_list;
    QComboBox* m_filter;
    CMyListCtrl* m_rows;
    QPlainTextEdit* m_sample;
    QPushButton* m_choose;
    QPushButton* m_delete;
    QPushButton* m_cancel;

protected:
    void reject() override;

private:
    QString SelectedPath() const;
};
