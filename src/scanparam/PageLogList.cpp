#include "scanparam/PageLogList.h"

#include "controls/CMyListCtrl.h"
#include "controls/ListColumns.h"
#include "platform/StringTable.h"
#include "platform/View.h"
#include "scanparam/ScanFormView.h"
#include "scanparam/ScanPrefDoc.h"

#include <QHeaderView>
#include <QResizeEvent>
#include <QTreeWidget>

namespace {

// Column captions (string ids).
constexpr int kColumns[CPageLogList::kColumnCount] = {509, 516, 517, 518, 519, 520, 521};

} // namespace

CPageLogList::CPageLogList(QWidget* parent) : QWidget(parent), m_list(new CMyListCtrl(this)) {
    setObjectName(QString::number(kTemplateId));
    m_list->setObjectName(QString::number(kListId));
    // Whole-row selection and columns the user can drag, beside the list's own report style.
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->header()->setSectionsMovable(true);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    // A scan appends a row at each page; the columns follow the new row's cells only.
    m_list->KeepCellWidths();
    InsertColumns();
    connect(m_list, &QTreeWidget::doubleClicked, this, [this] { OnListDoubleClick(); });
    connect(m_list, &QTreeWidget::customContextMenuRequested, this, [this] { OnListRightClick(); });
}

QString CPageLogList::PageCaption() {
    return LoadResString(kCaptionId);
}

void CPageLogList::InsertColumns() {
    QStringList captions;
    for (int id : kColumns)
        captions << LoadResString(id);
    m_list->setColumnCount(kColumnCount);
    m_list->setHeaderLabels(captions);
    for (int i = 0; i < kColumnCount; ++i)
        m_list->headerItem()->setTextAlignment(i, Qt::AlignLeft | Qt::AlignVCenter);
    // Number, file name and the other cells show whole; the last column takes the rest.
    FitColumnsToContents(m_list->header());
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
