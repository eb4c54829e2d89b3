/*
 * Lets the user choose among folder rows that a callback supplies and shows the path behind the
 * chosen number. Refill reads the rows anew and rebuilds the combo box, ShowPath mirrors the
 * current entry into the read-only path field, and OnOk checks the row once more before it stores
 * it in chosenRow and accepts. Each entry carries its row index as item data, because rows without
 * a path are skipped and list positions then differ from row indexes.
 */
#include "output/CPJSelectDlg.h"

#include "platform/MessageBox.h"
#include "platform/TextCodec.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

CPJSelectDlg::CPJSelectDlg(int chosen, Folders folders, Setup setup, QWidget* parent)
    : QDialog(parent), chosenRow(chosen), m_folders(std::move(folders)), m_setupRun(std::move(setup)) {
    setWindowTitle(QStringLiteral("PJシート連携出力フォルダ設定"));
    m_list = new QComboBox(this);
    m_path = new QLineEdit(this);
    m_path->setReadOnly(true);
    m_setup = new QPushButton(QStringLiteral("PJシート連携プリント設定..."), this);
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    auto* cancel = new QPushButton(QStringLiteral("キャンセル"), this);
    m_ok->setDefault(true);
    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("設定番号"), this), 0, 0);
    layout->addWidget(m_list, 0, 1);
    layout->addWidget(new QLabel(QStringLiteral("出力パス"), this), 1, 0);
    layout->addWidget(m_path, 1, 1);
    layout->addWidget(m_setup, 2, 0, 1, 2);
    layout->addWidget(m_ok, 3, 0);
    layout->addWidget(cancel, 3, 1);

    Refill();
    connect(m_list, &QComboBox::currentIndexChanged, this, &CPJSelectDlg::ShowPath);
    connect(m_setup, &QPushButton::clicked, this, [this] {
        if (m_setupRun)
            m_setupRun(this);
        Refill();
    });
    connect(m_ok, &QPushButton::clicked, this, &CPJSelectDlg::OnOk);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void CPJSelectDlg::Refill() {
    m_rows = m_folders ? m_folders() : std::vector<pjSheetFolderList>{};
    // Keeps clear() and addItem() from calling ShowPath on a half-built list; the call at the end
    // does it once.
    const QSignalBlocker block(m_list);
    m_list->clear();
    int select = 0;
    for (int n = 0; n < static_cast<int>(m_rows.size()); ++n) {
        if (m_rows[n].folderPath[0] == 0)
            continue;
        if (n == chosenRow)
            select = m_list->count();
        // With paths only in rows 0 and 4, the list shows "1" and "5" with data 0 and 4; a
        // chosenRow of 4 then selects entry 1.
        m_list->addItem(QString::asprintf("%d", n + 1), n);
    }
    // When chosenRow has no path, select is still 0 and the first entry is taken.
    m_list->setCurrentIndex(m_list->count() > 0 ? select : -1);
    ShowPath();
}

void CPJSelectDlg::ShowPath() {
    const int row = m_list->currentIndex() >= 0 ? m_list->currentData().toInt() : -1;
    m_path->setText(row >= 0 && row < static_cast<int>(m_rows.size()) ? FromFixed(m_rows[row].folderPath)
                                                                      : QString());
}

void CPJSelectDlg::OnOk() {
    if (m_list->currentIndex() < 0)
        return; // no folder configured
    const int row = m_list->currentData().toInt();
    if (row < 0 || row >= static_cast<int>(m_rows.size()) || m_rows[row].folderPath[0] == 0) {
        AppMessageBoxId(235, MB_OK | MB_ICONINFORMATION);
        return;
    }
    chosenRow = row;
    accept();
}
