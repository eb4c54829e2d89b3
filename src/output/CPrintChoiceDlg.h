#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QPushButton;
class QSpinBox;

// The print choice the document and scan-result print dialogs share: copies, one destination
// from a list, "all pages" for a document of several pages, and the print and cancel buttons.
// A dialog fills the list and decides in OnPrint what the chosen row means.
class CPrintChoiceDlg : public QDialog {
    Q_OBJECT
public:
    int copies = 1;
    int allPages = 0;

    QSpinBox* copiesEdit() const { return m_copies; }
    QComboBox* destinationList() const { return m_list; }
    QCheckBox* allPagesBox() const { return m_allPages; }
    QPushButton* printButton() const { return m_print; }

protected:
    CPrintChoiceDlg(const QString& title, const QString& listLabel, bool severalPages, QWidget* parent);

    // The print button: takes the choice and accepts, or leaves the dialog open.
    virtual void OnPrint() = 0;
    // Takes the copies and the all-pages switch from their controls.
    void TakeCopiesAndPages();

    QSpinBox* m_copies = nullptr;
    QComboBox* m_list = nullptr;
    QCheckBox* m_allPages = nullptr;
    QPushButton* m_print = nullptr;
};
