#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QPushButton;
class QSpinBox;
class QString;
class QTableWidgetItem;
class QWidget;

// Widgets and layouts the output dialogs share.

// A copies edit of at most two digits with its spin range.
QSpinBox* MakeCopiesSpin(QWidget* parent, int minimum, int value);

// A list cell that can be selected but not edited in place (the dialogs edit rows through their
// edit fields).
QTableWidgetItem* ReadOnlyCell(const QString& text);

// The layout of a print choice: copies, the destination list under its label, "all pages", and
// the print and cancel buttons (print closes through `accepted`, cancel rejects).
void LayOutPrintChoice(QDialog* dialog, QSpinBox* copies, const QString& listLabel, QComboBox* list,
                       QCheckBox* allPages, QPushButton* print, QPushButton* cancel);

// The layout of a settings dialog made of an on/off switch over a group of rows, with OK and
// Cancel below; neither button takes Enter, which edits the selected row. Returns Cancel and
// sets ok to the OK button.
QPushButton* LayOutSwitchedRows(QDialog* dialog, QCheckBox* enable, QWidget* group, QPushButton*& ok);

// Runs a settings dialog made of an on/off switch and a list of rows on the given values: true
// on OK, with the switch and the rows taken back from the dialog; Cancel changes neither.
template <class Dialog, class Rows> bool RunSwitchedRowsDialog(QWidget* parent, int& enabled, Rows& rows) {
    Dialog dialog(enabled, rows, parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    enabled = dialog.Enabled();
    rows = dialog.Rows();
    return true;
}
