#pragma once

#include "platform/View.h"

#include <QStringList>
#include <functional>

class CComboListCtrl;
class CDropEdit;
class CScanPrefDoc;
class CScanjob;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

// The CSV job list view: the open job's progress rows in an editable grid with row and column
// filters, the save folder, and the start of check-in.
class CScanjobFormView : public CView {
    Q_OBJECT
public:
    explicit CScanjobFormView(CDocument* document, QWidget* parent = nullptr);

    // Opens the job whose progress file is given and shows it; the previous job is saved and
    // released. False when the job could not be opened (the view then shows no job).
    bool LoadJob(const QString& progressPath);
    // Fills the grid from the job and the filters.
    void FillRows();
    // Checks the job and the save folder, builds the check-in job list and shows the check-in
    // view; a refusal shows its message.
    void OnStartCheckin();
    // Asks (3508) and leaves CSV job mode.
    void OnLeaveCsvMode();
    // Lets the user pick another job (CSelectJobDlg); the open job is saved first.
    void OnChooseJob();
    void OnBrowseFolder();
    void OnOpenSaveFolder();
    // A folder dropped on the save-folder field: becomes the job's save folder when the job's
    // field holds it whole (else message 3544, and the field shows the job's folder again).
    void SetJobSaveFolder(const QString& path);

    // The status choices of the grid's status column for a grid row (empty: no drop-down).
    static QStringList StatusChoices(const QString& status, bool makeResultFile);
    // Whether a row status passes the row filter (0 all, 1 "未実施", 2 "完了", 3 "未実施完了").
    static bool PassesRowFilter(int filter, const QString& status);

    // The save-folder choice of the CSV job views: the folder dialog, then the chosen folder must
    // be a writable folder (else message 2516 with it). Empty when cancelled or refused.
    static QString ChooseSaveFolder(QWidget* parent, const QString& start);
    // Shows a folder in the file manager.
    static void OpenFolder(const QString& folder);
    // Test seams: choosing a folder (empty = cancelled) and opening one in the file manager.
    static void SetFolderChooser(std::function<QString(QWidget*, const QString&)> chooser);
    static void SetFolderOpener(std::function<void(const QString&)> opener);

    QLineEdit* m_jobName;
    QPushButton* m_chooseJob;
    CComboListCtrl* m_grid;
    QComboBox* m_rowFilter;
    QComboBox* m_columnFilter;
    QCheckBox* m_makeResult;
    CDropEdit* m_saveFolder;
    QPushButton* m_browse;
    QPushButton* m_openFolder;
    QPushButton* m_start;
    QPushButton* m_leave;
    int m_changeFormViewCount = 0;

protected:
    bool event(QEvent* event) override;
    // Files dropped on the view open as documents.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    CScanPrefDoc* Doc() const;
    CScanjob* Job() const;
    bool FillCombo(int column, QStringList* items);
    int EndEdit(int row, int column, const QString& text);
};
