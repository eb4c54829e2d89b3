#include "csvcore/CGetfilenameDlg.h"

#include "base/FileNames.h"
#include "base/FileUtils.h"
#include "csvcore/CsvJobText.h"
#include "platform/MessageBox.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

CGetfilenameDlg::CGetfilenameDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("別名で保存"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("スキャン進捗情報ファイル名"), this));
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("edit1002"));
    layout->addWidget(m_edit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CGetfilenameDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void CGetfilenameDlg::accept() {
    m_fileName = m_edit->text();
    if (!CheckFileNameWithMessage(m_fileName))
        return;
    // The job's files are named after it: no name that starts or ends with a period or is empty
    // once its extension is gone (".." and ".csv" would name no usable job).
    const QString base = GetFileNamePart(m_fileName.trimmed(), true);
    if (const int message = CheckSaveName(base, 0)) {
        AppMessageBoxId(message, MB_OK | MB_ICONERROR, QString::number(kMaxSaveNameBytes));
        return;
    }
    m_fileName = base;
    QDialog::accept();
}
