#include "csvcore/colDialog.h"

#include "base/CsvFields.h"
#include "controls/CMyListCtrl.h"
#include "platform/StringTable.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int kStrColumnNumber = 133;
constexpr int kStrColumnData = 134;
} // namespace

colDialog::colDialog(const QStringList& fileLines, QWidget* parent) : QDialog(parent), m_file(fileLines) {
    setObjectName(QStringLiteral("colDialog"));
    setWindowTitle(QStringLiteral("ファイル名 列指定"));
    auto* layout = new QVBoxLayout(this);
    auto* startRow = new QHBoxLayout;
    startRow->addWidget(new QLabel(QStringLiteral("読み込み\n開始行："), this));
    m_startEdit = new QLineEdit(this);
    m_startEdit->setObjectName(QStringLiteral("IDC_1131"));
    // The range also lets zero and negative numbers through; OnStartLineChanged raises those to 1.
    m_startEdit->setValidator(new QIntValidator(-99999999, 99999999, m_startEdit));
    // The filter sees Enter before the edit and the dialog do, which keeps it from pressing the
    // default OK button.
    m_startEdit->installEventFilter(this);
    startRow->addWidget(m_startEdit);
    startRow->addStretch();
    layout->addLayout(startRow);
    m_list = new CMyListCtrl(this);
    m_list->setObjectName(QStringLiteral("IDC_1297"));
    SetUpReportList(m_list);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->header()->setSectionsMovable(true);
    const QString numberTitle = LoadResString(kStrColumnNumber);
    const QString dataTitle = LoadResString(kStrColumnData);
    m_list->setColumnCount(2);
    m_list->setHeaderLabels({numberTitle, dataTitle});
    const QFontMetrics metrics(m_list->font());
    m_list->setColumnWidth(0, metrics.horizontalAdvance(numberTitle) + 12);
    m_list->setColumnWidth(1, metrics.horizontalAdvance(dataTitle) + 12);
    layout->addWidget(m_list);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setObjectName(QStringLiteral("IDOK"));
    m_ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("キャンセル"), this);
    cancel->setObjectName(QStringLiteral("IDCANCEL"));
    buttons->addWidget(m_ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(m_ok, &QPushButton::clicked, this, &colDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Rows are added in field order, so a click on the third row sets column 3.
    connect(m_list, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item) { m_column = m_list->indexOfTopLevelItem(item) + 1; });
}

void colDialog::showEvent(QShowEvent* event) {
    // A dialog can get more than one show event. The flag keeps a later one from resetting the
    // start line and the list.
    if (!m_initialised) {
        m_initialised = true;
        // value(0) gives an empty line when the file has no lines, where at(0) would be out of
        // range.
        m_line = m_file.value(0);
        m_fieldCount = CountCsvFields(m_line);
        m_startLine = 1;
        m_startEdit->setText(QStringLiteral("1"));
        ReadLines(1);
        FillList();
    }
    QDialog::showEvent(event);
}

bool colDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_startEdit) {
        if (event->type() == QEvent::FocusOut) {
            // The event is not swallowed here: it goes on below, as the edit needs it for its own
            // focus handling.
            OnStartLineChanged();
        } else if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            // Enter in the start line reads that line and does not close the dialog.
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                OnStartLineChanged();
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

int colDialog::ReadLines(int count) {
    const int n = std::clamp(count, 0, int(m_file.size()));
    if (n > 0)
        m_line = m_file.at(n - 1);
    m_nextLine = n;
    return n;
}

void colDialog::FillList() {
    m_list->clear();
    QStringList fields;
    SplitCsvLine(m_line, fields);
    // The counted fields set the number of rows; value(i) fills a row with empty text if the split
    // gave fewer.
    for (int i = 0; i < m_fieldCount; ++i) {
        auto* item = new QTreeWidgetItem(m_list);
        item->setText(0, QString::asprintf("%4.4d    ", i + 1));
        item->setText(1, fields.value(i));
    }
    // Marks the chosen column again after the rebuild. If the new line has fewer fields, the
    // lookup gives null, nothing is selected and m_column keeps its number.
    if (QTreeWidgetItem* item = m_list->topLevelItem(m_column - 1)) {
        item->setSelected(true);
        // NoUpdate moves the current item without touching the selection made just before.
        m_list->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
    }
    m_ok->setEnabled(m_fieldCount >= 1);
}

void colDialog::OnStartLineChanged() {
    int v = m_startEdit->text().trimmed().toInt();
    if (v < 1) {
        v = 1;
        m_startEdit->setText(QStringLiteral("1"));
    }
    if (v != m_startLine) {
        const int n = ReadLines(v);
        // Fewer lines were read than asked for, so the last line read becomes the start line and
        // the edit shows its number.
        if (n < v) {
            v = n;
            m_startEdit->setText(QString::number(n));
        }
    }
    m_startLine = std::max(v, 0);
    m_fieldCount = m_file.isEmpty() ? 0 : CountCsvFields(m_line);
    FillList();
}

void colDialog::accept() {
    // OK while the start line has the focus reads that line first and leaves the dialog open.
    if (m_startEdit->hasFocus() && m_startEdit->text().trimmed().toInt() != m_startLine) {
        OnStartLineChanged();
        return;
    }
    const int v = std::max(1, m_startEdit->text().trimmed().toInt());
    m_nextLine = std::min(v - 1, int(m_file.size()));
    QDialog::accept();
}

bool colDialog::Choose(QWidget* parent, const QStringList& fileLines, int& column, int& firstRow) {
    colDialog dialog(fileLines, parent ? parent : QApplication::activeWindow());
    dialog.m_column = std::max(column, 1);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // The caller's variables are written only here, so Cancel leaves both unchanged.
    column = dialog.m_column;
    firstRow = dialog.m_nextLine;
    return true;
}
