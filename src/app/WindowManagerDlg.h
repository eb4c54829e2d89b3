#pragma once

#include <QDialog>
#include <QPointer>

class QListWidget;
class QMdiArea;

// The windows-management dialog of the Window menu: lists the open child windows and activates
// or closes the selected ones.
class CWindowManagerDlg : public QDialog {
    Q_OBJECT
public:
    explicit CWindowManagerDlg(QMdiArea* area, QWidget* parent = nullptr);

    QListWidget* List() const { return m_list; }
    // Activates the first selected window and ends the dialog.
    void ActivateSelected();
    // Closes every selected window (a document may refuse) and refreshes the list.
    void CloseSelected();
    void Refill();

private:
    QPointer<QMdiArea> m_area;
    QListWidget* m_list;
};
