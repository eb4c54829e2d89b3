#pragma once

class QCheckBox;
class QComboBox;
class QDialog;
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
