#pragma once

#include "platform/View.h"

#include <QPointer>
#include <QWidget>

class IScanFormView;
class CMyListCtrl;

// The scan log tab page of the scan views: one striped report list CMyListCtrl (control 1172) with the
// seven result columns. The host view fills the rows and handles double clicks (OpenLogEntry) and
// right clicks (ShowLogContextMenu); the page only forwards them to a scan-settings or
// simple-colour-copy host.
class CPageLogList : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 342;
    static constexpr int kListId = 1172;
    static constexpr int kCaptionId = 512;
    static constexpr int kColumnCount = 7;

    explicit CPageLogList(QWidget* parent = nullptr);

    // The view that hosts the page; set by the host before the page is shown.
    void SetHostView(CView* host) { m_host = host; }
    CView* HostView() const { return m_host; }

    // The tab caption ("ログ").
    static QString PageCaption();

    CMyListCtrl* List() const { return m_list; }

    // What a double click or a right click in the list does (also called by the list's signals).
    void OnListDoubleClick();
    void OnListRightClick();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void InsertColumns();
    // The host when it is one of the two scan views.
    IScanFormView* ScanHost() const;

    CMyListCtrl* m_list;
    QPointer<CView> m_host;
};
