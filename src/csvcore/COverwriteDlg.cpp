/*
 * Builds a message with three buttons, each ending the dialog with its own Result value, which
 * exec returns. The cancel button and Esc both pass through the overridden reject, so they give 2
 * rather than QDialog's 0.
 */
#include "csvcore/COverwriteDlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

COverwriteDlg::COverwriteDlg(const QString& message, QWidget* parent) : QDialog(parent), m_message(message) {
    setWindowTitle(QStringLiteral("スキャン進捗情報ファイルの保存"));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(m_message, this);
    label->setObjectName(QStringLiteral("static1047"));
    label->setWordWrap(true);
    layout->addWidget(label);
    auto* row = new QHBoxLayout;
    auto* saveAs = new QPushButton(QStringLiteral("別名で保存"), this);
    saveAs->setObjectName(QStringLiteral("saveAs"));
    // Enter means saving under another name unless another button has the focus, which leaves the
    // existing job alone.
    saveAs->setDefault(true);
    auto* overwrite = new QPushButton(QStringLiteral("上書き"), this);
    overwrite->setObjectName(QStringLiteral("overwrite"));
    auto* cancel = new QPushButton(QStringLiteral("キャンセル"), this);
    cancel->setObjectName(QStringLiteral("cancel"));
    row->addStretch();
    row->addWidget(saveAs);
    row->addWidget(overwrite);
    row->addWidget(cancel);
    layout->addLayout(row);
    // SaveAs equals QDialog::Accepted (1) but Overwrite is 5, so a caller must compare with Result
    // instead of testing for Accepted.
    connect(saveAs, &QPushButton::clicked, this, [this] { done(SaveAs); });
    connect(overwrite, &QPushButton::clicked, this, &COverwriteDlg::OnOverwrite);
    connect(cancel, &QPushButton::clicked, this, &COverwriteDlg::reject);
}
