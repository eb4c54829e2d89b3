/*
 * Edits one title in a line edit limited to kMaxTitle characters; OK copies the text back to
 * m_title, while Cancel leaves the title that was passed in.
 */
#include "csvcore/CColTitleDlg.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QVBoxLayout>

CColTitleDlg::CColTitleDlg(const QString& title, QWidget* parent) : QDialog(parent), m_title(title) {
    setWindowTitle(QStringLiteral("列名の指定"));
    auto* layout = new QVBoxLayout(this);
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("edit1002"));
    m_edit->setMaxLength(kMaxTitle);
    m_edit->setText(m_title.left(kMaxTitle));
    layout->addWidget(m_edit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void CColTitleDlg::accept() {
    // Stored before the base call closes the dialog, so the caller then finds the new title.
    m_title = m_edit->text();
    QDialog::accept();
}
