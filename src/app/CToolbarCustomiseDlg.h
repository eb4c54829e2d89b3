#pragma once
// The toolbar customisation (command 126): every command of the menus, menu by menu, can be put on
// a toolbar, moved along it or taken off it; each toolbar is shown or hidden; the user makes,
// renames and deletes toolbars of their own, and gives the program's toolbars their default
// buttons back. Every change shows on the main window at once; the toolbars keep it for the run.

#include <QDialog>
#include <QList>
#include <QPair>
#include <QPointer>
#include <memory>

class CMainFrame;
class QListWidgetItem;
class QToolBar;

namespace Ui {
class CToolbarCustomiseDlg;
}

class CToolbarCustomiseDlg : public QDialog {
    Q_OBJECT
public:
    explicit CToolbarCustomiseDlg(CMainFrame* frame);
    ~CToolbarCustomiseDlg() override;

private:
    // The toolbars of the main window, `select` chosen (else the one chosen before).
    void FillToolBars(QToolBar* select = nullptr);
    void FillCommands();
    // The entries of the chosen toolbar, row `select` chosen.
    void FillEntries(int select);
    void UpdateButtons();
    QToolBar* CurrentToolBar() const;
    QList<int> CurrentEntryIds() const;
    int CurrentCommand() const;
    QStringList ToolBarNames(const QToolBar* except) const;

    void OnAdd();
    void OnRemove();
    void OnSeparator();
    void OnMove(int step);
    void OnNew();
    void OnRename();
    void OnDelete();
    void OnReset();
    void OnToolBarItemChanged(QListWidgetItem* item);

    CMainFrame* m_frame;
    std::unique_ptr<Ui::CToolbarCustomiseDlg> m_ui;
    QList<QPair<QString, QList<int>>> m_categories;
    QList<QPointer<QToolBar>> m_bars; // the rows of the toolbar list
    bool m_filling = false;
};
