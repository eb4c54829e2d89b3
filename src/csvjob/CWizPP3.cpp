/*
 * Shows the progress rows as they will be generated: save name, scan status, then the used
 * progress columns in their chosen order. OnSetActive rebuilds everything from the wizard's state,
 * so changes on earlier pages show up.
 */
#include "csvjob/CWizPP3.h"

#include "controls/CMyListCtrl.h"
#include "csvcore/CsvJobText.h"
#include "csvjob/CCSVWizard.h"

#include <QHeaderView>
#include <QLabel>
#include <QTreeWidgetItem>
#include <QVBoxLayout>

CWizPP3::CWizPP3(CCSVWizard* sheet) : CWizPage(sheet, QStringLiteral("CSV連携設定ウィザード  4 / 6")) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("以下の内容でスキャン進捗情報ファイルを生成します。\n"
                                                "よろしければ　”次へ”のボタンを押してください。"),
                                 this));
    m_list = new CMyListCtrl(this);
    m_list->setObjectName(QStringLiteral("list1005"));
    SetUpReportList(m_list);
    m_list->header()->setSectionsMovable(true);
    layout->addWidget(m_list, 1);
}

void CWizPP3::OnSetActive() {
    CCSVWizard* w = m_WizardSheet;
    m_list->clear();
    QStringList titles{QStringLiteral("保存ファイル名"), QStringLiteral("スキャン結果")};
    std::vector<int> columns;
    const int n = w->ColumnCount();
    // The first n order entries must be shown columns, which ReadColumnOrder ensures. With order
    // 2, 0, 1 and only column 1 unused, the list gets columns 2 and 0.
    for (int p = 0; p < n; ++p) {
        const int c = w->m_progressColumnOrder[p];
        if (w->m_progressColumnUsed[c]) {
            columns.push_back(c);
            titles.append(w->m_columnNames.value(c));
        }
    }
    m_list->setColumnCount(int(titles.size()));
    m_list->setHeaderLabels(titles);
    m_list->header()->resizeSection(0, 150);
    for (int i = 1; i < titles.size(); ++i)
        m_list->header()->resizeSection(i, 80);
    const QStringList sheets = w->SheetLines();
    for (int i = 0; i < sheets.size(); ++i) {
        const QStringList fields = CsvFieldsOf(sheets[i]);
        QStringList cells{w->SaveNameOfSheet(i), kCsvStatusNotDone};
        // A line with too few fields gives an empty cell instead of shifting the later ones.
        for (int c : columns)
            cells.append(fields.value(c));
        m_list->addTopLevelItem(new QTreeWidgetItem(cells));
    }
    AutoAdvance();
}
