/*
 * Lists the visible sub-windows of an MDI area and activates or closes the selected ones. Refill
 * builds the rows and stores each window's pointer in its row; ActivateSelected and CloseSelected
 * read it back from there. The area is held by a QPointer, so Refill and ActivateSelected test it
 * for null before use.
 */
#include "app/WindowManagerDlg.h"

#include "platform/StringTable.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QVBoxLayout>

CWindowManagerDlg::CWindowManagerDlg(QMdiArea* area, QWidget* parent)
    : QDialog(parent), m_area(area), m_list(new QListWidget(this)) {
    setObjectName(QStringLiteral("CWindowManagerDlg"));
    setWindowTitle(LoadResString(60013));
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    auto* activate = new QPushButton(LoadResString(60014), this);
    activate->setObjectName(QStringLiteral("activateButton"));
    auto* closeWindows = new QPushButton(LoadResString(60015), this);
    closeWindows->setObjectName(QStringLiteral("closeWindowsButton"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    auto* side = new QVBoxLayout;
    side->addWidget(activate);
    side->addWidget(closeWindows);
    side->addStretch();
    side->addWidget(buttons);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(m_list, 1);
    layout->addLayout(side);
    connect(activate, &QPushButton::clicked, this, &CWindowManagerDlg::ActivateSelected);
    connect(m_list, &QListWidget::itemDoubleClicked, this, &CWindowManagerDlg::ActivateSelected);
    connect(closeWindows, &QPushButton::clicked, this, &CWindowManagerDlg::CloseSelected);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    Refill();
}

void CWindowManagerDlg::Refill() {
    m_list->clear();
    if (!m_area)
        return;
    for (QMdiSubWindow* w : m_area->subWindowList()) {
        if (w->isHidden()) // closed, waiting for deletion
            continue;
        auto* item = new QListWidgetItem(w->windowTitle(), m_list);
        // Stored as QObject* because both readers ask the variant for that type and then cast back
        // to QMdiSubWindow.
        item->setData(Qt::UserRole, QVariant::fromValue(static_cast<QObject*>(w)));
        // setCurrentItem also selects the row, so the buttons act on the current window until the
        // user picks others.
        if (w == m_area->currentSubWindow())
            m_list->setCurrentItem(item);
    }
}

void CWindowManagerDlg::ActivateSelected() {
    const QList<QListWidgetItem*> items = m_list->selectedItems();
    if (items.isEmpty() || !m_area)
        return;
    if (auto* w = qobject_cast<QMdiSubWindow*>(items.first()->data(Qt::UserRole).value<QObject*>()))
        m_area->setActiveSubWindow(w);
    accept();
}

void CWindowManagerDlg::CloseSelected() {
    // All pointers are collected before the first close. QPointer turns null if closing one window
    // destroys another, and the loop below skips it.
    QList<QPointer<QMdiSubWindow>> windows;
    for (QListWidgetItem* item : m_list->selectedItems())
        windows.append(qobject_cast<QMdiSubWindow*>(item->data(Qt::UserRole).value<QObject*>()));
    for (const QPointer<QMdiSubWindow>& w : windows)
        if (w)
            w->close();
    // Windows that refused to close are listed again; closed ones are hidden and left out even
    // before their deletion.
    Refill();
}
