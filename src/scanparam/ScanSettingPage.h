#pragma once

#include "scanparam/ReadingSizeLimits.h"

#include <QHash>
#include <QList>
#include <QWidget>

class CPageEdit;
class CScanParam;
class IScanPageHost;
class QAbstractSlider;

// What the three scan-setting pages share: the host view that tells them which parameter block is
// in force (asked anew at every read and write, never kept), their controls by the program's
// control ids, the ordered control list that EnableControls switches, and the spins paired with
// edits.
class CScanSettingPage : public QWidget {
    Q_OBJECT
public:
    explicit CScanSettingPage(QWidget* parent = nullptr);

    // Stores the host view and runs OnInitDialog. Hosts call it once, before showing the page.
    bool Create(IScanPageHost* host);
    // The host must outlive the page (the host view owns both).
    IScanPageHost* HostView() const { return m_host; }
    // The block in force for the host view now, or null.
    CScanParam* Params() const;

    // A control by its id (null for an unknown id).
    QWidget* Control(int id) const { return m_controls.value(id); }
    template <class T> T* Ctl(int id) const { return qobject_cast<T*>(Control(id)); }
    // The control list in its order.
    const QList<QWidget*>& ControlList() const { return m_controlList; }

    virtual bool OnInitDialog() = 0;
    virtual void LoadFromScanParam() = 0;
    virtual void EnableControls(bool enable) = 0;

protected:
    // Gives a control its id (object name "IDC_<id>").
    template <class T> T* Make(int id, T* widget) {
        widget->setObjectName(QStringLiteral("IDC_%1").arg(id));
        m_controls.insert(id, widget);
        return widget;
    }
    void BuildControlList(const QList<int>& ids);
    void EnableList(bool enable);
    void EnableIds(const QList<int>& ids, bool enable);
    // A vertical up-down paired with an edit: the edit shows its position when the user moves it.
    QAbstractSlider* MakeSpin(int id, CPageEdit* buddy);
    // Shows the limit messages in order.
    static void ShowNotes(const LimitNotes& notes);

    // Tab and Shift+Tab move the focus to the next or previous control of this page only.
    bool focusNextPrevChild(bool next) override;

private:
    IScanPageHost* m_host = nullptr;
    QHash<int, QWidget*> m_controls;
    QList<QWidget*> m_controlList;
};
