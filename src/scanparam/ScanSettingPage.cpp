#include "scanparam/ScanSettingPage.h"

#include "platform/MessageBox.h"
#include "scanparam/PageEdit.h"
#include "scanparam/ScanPageHost.h"

#include <QScrollBar>

CScanSettingPage::CScanSettingPage(QWidget* parent) : QWidget(parent) {}

bool CScanSettingPage::Create(IScanPageHost* host) {
    m_host = host;
    m_initialised = true;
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
    // Up raises the value, as on an up-down control.
    spin->setInvertedAppearance(true);
    spin->setInvertedControls(true);
    spin->setFixedWidth(16);
    buddy->SetSpin(spin);
    OnUserMove(spin, this, [buddy](int value) { buddy->setText(QString::number(value)); });
    return spin;
}

void CScanSettingPage::ShowNotes(const LimitNotes& notes) {
    for (const LimitNote& n : notes)
        AppMessageBoxId(n.m_id, n.m_flags, n.m_arg);
}
