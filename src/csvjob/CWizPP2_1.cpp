/*
 * Lets the user choose and order the columns copied into the progress rows, working on the
 * wizard's progress tables. Showing the page rebuilds the list and preview; leaving it either way
 * stores titles and order.
 */
#include "csvjob/CWizPP2_1.h"

#include "controls/CFlatListCtrl.h"
#include "csvjob/CCSVWizard.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

CWizPP2_1::CWizPP2_1(CCSVWizard* sheet)
    : CWizColumnPage(sheet, QStringLiteral("CSV連携設定ウィザード  3 / 6"), sheet->m_progressColumnOrder,
                     sheet->m_progressColumnUsed, true) {
    m_preview = new QPlainTextEdit(this);
    m_preview->setObjectName(QStringLiteral("edit1002"));
    m_preview->setReadOnly(true);
    LayOutWithPreview(m_preview, nullptr);
}

void CWizPP2_1::OnSetActive() {
    CCSVWizard* w = m_WizardSheet;
    // Without source lines the list stays as it is and the wizard does not move on by itself.
    if (w->m_sourceLines.isEmpty())
        return;
    m_skip->setChecked(w->m_skipFirstLine != 0);
    RebuildList();
    UpdatePreview();
    if (!m_suspendAuto)
        AutoAdvance();
}

void CWizPP2_1::UpdatePreview() {
    ReadColumnOrder();
    m_preview->setPlainText(m_WizardSheet->ProgressPreview());
}

bool CWizPP2_1::OnWizardNext() {
    StoreColumnTitles();
    ReadColumnOrder();
    return true;
}

void CWizPP2_1::cleanupPage() {
    // Back keeps the titles given on this page.
    StoreColumnTitles();
    ReadColumnOrder();
}
