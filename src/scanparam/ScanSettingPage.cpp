/*
 * Gives setting pages their shared handling of controls: looking them up by id, switching them in
 * groups, pairing spins with edits and keeping Tab inside the page. Create stores the host before
 * it runs OnInitDialog, so a derived page can already call Params there. BuildControlList finds
 * only controls that Make has registered, so it has to come after them.
 */
#include "scanparam/ScanSettingPage.h"

#include "platform/MessageBox.h"
#include "scanparam/PageEdit.h"
#include "scanparam/ScanPageHost.h"

#include <QApplication>
#include <QScrollBar>

CScanSettingPage::CScanSettingPage(QWidget* parent) : QWidget(parent) {}

bool CScanSettingPage::Create(IScanPageHost* host) {
    m_host = host;
    return OnInitDialog();
}

CScanParam* CScanSettingPage::Params() const {
    return m_host ? m_host->GetViewScanParam() : nullptr;
}

void CScanSettingPage::BuildControlList(const QList<int>& ids) {
    m_controlList.clear();
    for (int id : ids)
        if (QWidget* w = Control(id))
            m_controlList << w;
}

void CScanSettingPage::EnableList(bool enable) {
    for (QWidget* w : m_controlList)
        w->setEnabled(enable);
}

void CScanSettingPage::EnableIds(const QList<int>& ids, bool enable) {
    for (int id : ids)
        if (QWidget* w = Control(id))
            w->setEnabled(enable);
}

QAbstractSlider* CScanSettingPage::MakeSpin(int id, CPageEdit* buddy) {
    auto* spin = Make(id, new QScrollBar(Qt::Vertical, this));
    SetUpSpin(spin, buddy, this);
    spin->setFixedHeight(buddy->sizeHint().height());
    buddy->SetSpin(spin);
    return spin;
}

void CScanSettingPage::ShowNotes(const LimitNotes& notes) {
    for (const LimitNote& n : notes)
        AppMessageBoxId(n.m_id, n.m_flags, n.m_arg);
}

bool CScanSettingPage::focusNextPrevChild(bool next) {
    QWidget* start = QApplication::focusWidget();
    // Focus that lies outside this page is left to Qt's own handling.
    if (!start || !isAncestorOf(start))
        return QWidget::focusNextPrevChild(next);
    // The focus chain runs through the whole window; take the next control on it that belongs
    // to this page and can take the focus by Tab, wrapping round at the page's ends.
    QWidget* w = start;
    // The bound ends the walk even if the chain never comes back to the start.
    for (int guard = 0; guard < 10000; ++guard) {
        w = next ? w->nextInFocusChain() : w->previousInFocusChain();
        // Back at the start, no other control qualified; returning true leaves the focus where it
        // is.
        if (!w || w == start)
            return true;
        if (isAncestorOf(w) && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    return true;
}
