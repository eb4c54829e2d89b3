/*
 * Lets the user build each sheet's save name from chosen columns or have it generated, with a live
 * preview. The order and used tables are the wizard's own save name tables, so list changes reach
 * the wizard directly. OnSetActive refills the page, and OnWizardNext stores titles and order
 * before asking the wizard to check the names.
 */
#include "csvjob/CWizPP2.h"

#include "controls/CFlatListCtrl.h"
#include "csvjob/CCSVWizard.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidgetItem>

CWizPP2::CWizPP2(CCSVWizard* sheet)
    : CWizColumnPage(sheet, QStringLiteral("CSV連携設定ウィザード  2 / 6"), sheet->m_saveNameColumnOrder,
                     sheet->m_saveNameColumnUsed, true) {
    m_autoName = new QCheckBox(QStringLiteral("列から指定しないで自動生成する"), this);
    m_autoName->setObjectName(QStringLiteral("check1079"));
    m_preview = new QPlainTextEdit(this);
    m_preview->setObjectName(QStringLiteral("edit1002"));
    m_preview->setReadOnly(true);
    QFont font(QStringLiteral("Monospace"), 10);
    font.setStyleHint(QFont::TypeWriter);
    m_preview->setFont(font);
    LayOutWithPreview(m_preview, m_autoName);
    connect(m_autoName, &QCheckBox::clicked, this, [this](bool on) {
        m_WizardSheet->m_autoSaveName = on ? 1 : 0;
        ApplyAutoName();
        UpdatePreview();
    });
}

// Generated names need no columns, so the list and its three buttons are disabled; the skip check
// stays usable.
void CWizPP2::ApplyAutoName() {
    const bool manual = !m_WizardSheet->m_autoSaveName;
    for (QWidget* w : {static_cast<QWidget*>(m_list), static_cast<QWidget*>(m_reset),
                       static_cast<QWidget*>(m_selectAll), static_cast<QWidget*>(m_selectNone)})
        w->setEnabled(manual);
}

void CWizPP2::OnSetActive() {
    // Titles changed in the list are stored first, because RebuildList fills the header from the
    // wizard's names.
    if (m_list->columnCount() > 0)
        StoreColumnTitles();
    CCSVWizard* w = m_WizardSheet;
    if (w->m_sourceLines.isEmpty())
        return;
    m_skip->setChecked(w->m_skipFirstLine != 0);
    m_autoName->setChecked(w->m_autoSaveName != 0);
    RebuildList();
    ApplyAutoName();
    UpdatePreview();
    if (!m_suspendAuto)
        AutoAdvance();
}

void CWizPP2::UpdatePreview() {
    // The latest drag has to be in the order table before the wizard builds the preview.
    ReadColumnOrder();
    m_preview->setPlainText(m_WizardSheet->SaveNamePreview());
}

bool CWizPP2::OnWizardNext() {
    StoreColumnTitles();
    ReadColumnOrder();
    const CCSVWizardState::Refusal refusal = m_WizardSheet->CheckSaveNames();
    if (!refusal.messageId)
        return true;
    // A refusal need not point at a row; when it names one in the list, that row is selected and
    // scrolled into view.
    if (refusal.row >= 0 && refusal.row < m_list->topLevelItemCount()) {
        QTreeWidgetItem* item = m_list->topLevelItem(refusal.row);
        m_list->setCurrentItem(item);
        m_list->scrollToItem(item);
    }
    if (refusal.text.isEmpty())
        DeferMessage(refusal.messageId);
    else
        DeferText(refusal.text);
    return false;
}
