/*
 * Builds widgets and grid layouts for the output dialogs and keeps no state between calls. The
 * layout functions parent what they create to the dialog, which then deletes it; a table cell has
 * no parent, so it belongs to the caller until a table takes it.
 */
#include "output/OutputDialogWidgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidgetItem>

QSpinBox* MakeCopiesSpin(QWidget* parent, int minimum, int value) {
    auto* spin = new QSpinBox(parent);
    // Set before the value, which is clamped to it: with minimum 1, a 0 becomes 1 and 120 becomes
    // 99.
    spin->setRange(minimum, 99); // two digits at most
    spin->setValue(value);
    return spin;
}

QTableWidgetItem* ReadOnlyCell(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    // Replaces the default flags; leaving out Qt::ItemIsEditable is what blocks editing.
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

void LayOutPrintChoice(QDialog* dialog, QSpinBox* copies, const QString& listLabel, QComboBox* list,
                       QCheckBox* allPages, QPushButton* print, QPushButton* cancel) {
    print->setDefault(true);
    auto* layout = new QGridLayout(dialog);
    layout->addWidget(new QLabel(QStringLiteral("部数"), dialog), 0, 0);
    layout->addWidget(copies, 0, 1);
    layout->addWidget(new QLabel(listLabel, dialog), 1, 0);
    layout->addWidget(list, 1, 1);
    layout->addWidget(allPages, 2, 0, 1, 2);
    layout->addWidget(print, 3, 0);
    layout->addWidget(cancel, 3, 1);
    // Only cancel is connected here; print is left to the caller.
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    copies->setFocus();
    copies->selectAll();
}

QPushButton* LayOutSwitchedRows(QDialog* dialog, QCheckBox* enable, QWidget* group, QPushButton*& ok) {
    ok = new QPushButton(QStringLiteral("OK"), dialog);
    auto* cancel = new QPushButton(QStringLiteral("キャンセル"), dialog);
    // Push buttons in a QDialog start as auto-default, so both must be switched off.
    ok->setAutoDefault(false);
    cancel->setAutoDefault(false);
    auto* layout = new QGridLayout(dialog);
    layout->addWidget(enable, 0, 0, 1, 3);
    layout->addWidget(group, 1, 0, 1, 3);
    layout->addWidget(ok, 2, 1);
    layout->addWidget(cancel, 2, 2);
    return cancel;
}
