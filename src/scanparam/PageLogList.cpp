#include "scanparam/PageLogList.h"

#include "controls/CMyListCtrl.h"
#include "platform/StringTable.h"
#include "platform/View.h"
#include "scanparam/ScanFormView.h"
#include "scanparam/ScanPrefDoc.h"

#include <QHeaderView>
#include <QResizeEvent>
#include <QTreeWidget>

namespace {

// Column captions (string ids) and the widening of each column beyond its caption's width.
struct LogColumn {
    int stringId;
    int extraWidth;
};
constexpr LogColumn kColumns[CPageLogList::kColumnCount] = {{509, 0},  {516, 0}, {517, -30}, {518, 60},
                                                            {519, 45}, {520, 0}, {521, 0}};

} // namespace

CPageLogList::CPageLogList(QWidget* parent) : QWidget(parent), m_list(new CMyListCtrl(this)) {
    setObjectName(QString::number(kTemplateId));
    m_list->setObjectName(QString::number(kListId));
    // Whole-row selection and columns the user can drag, beside the list's own report style.
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->header()->setSectionsMovable(true);
    m_list->header()->setStretchLastSection(false);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    InsertColumns();
    connect(m_list, &QTreeWidget::doubleClicked, this, [this] { OnListDoubleClick(); });
    connect(m_list, &QTreeWidget::customContextMenuRequested, this, [this] { OnListRightClick(); });
}

QString CPageLogList::PageCaption() {
    return LoadResString(kCaptionId);
}

void CPageLogList::InsertColumns() {
    QStringList captions;
    for (const LogColumn& c : kColumns)
        captions << LoadResString(c.stringId);
    m_list->setColumnCount(kColumnCount);
    m_list->setHeaderLabels(captions);
    const QFontMetrics metrics(m_list->font());
    for (int i = 0; i < kColumnCount; ++i) {
        m_list->headerItem()->setTextAlignment(i, Qt::AlignLeft | Qt::AlignVCenter);
        const int width = metrics.horizontalAdvance(captions.at(i)) + kColumns[i].extraWidth;
        m_list->setColumnWidth(i, std::max(width, 0));
    }
}

void CPageLogList::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_list && parentWidget())
        m_list->setGeometry(5, 10, width() - 10, height() - 20);
}

IScanFormView* CPageLogList::ScanHost() const {
    if (!m_host)
        return nullptr;
    const FormViewKind kind = GetFormViewKind(m_host);
    if (kind != FormViewKind::ScanSettings && kind != FormViewKind::ColourCopy)
        return nullptr;
    return dynamic_cast<IScanFormView*>(m_host.data());
}

void CPageLogList::OnListDoubleClick() {
    if (IScanFormView* host = ScanHost())
        host->OpenLogEntry();
}

void CPageLogList::OnListRightClick() {
    if (IScanFormView* host = ScanHost())
        host->ShowLogContextMenu();
}
