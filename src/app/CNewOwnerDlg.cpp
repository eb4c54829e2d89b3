/*
 * Asks for one owner name: the edit starts with the given name selected, and Name() keeps
 * returning that name until an OK with usable text replaces it.
 */
#include "app/CNewOwnerDlg.h"

#include "platform/MessageBox.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QVBoxLayout>

CNewOwnerDlg::CNewOwnerDlg(const QString& name, QWidget* parent) : QDialog(parent), m_name(name) {
    setWindowTitle(QStringLiteral("オーナー名"));
    auto* layout = new QVBoxLayout(this);
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("ctl1002"));
    m_edit->setMaxLength(32);
    m_edit->setText(name);
    m_edit->selectAll();
    layout->addWidget(m_edit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CNewOwnerDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CNewOwnerDlg::reject);
    layout->addWidget(buttons);
    m_edit->setFocus();
}

void CNewOwnerDlg::accept() {
    const QString name = m_edit->text().trimmed();
    // The text is trimmed first, so blanks alone count as empty; the message is shown and the
    // dialog stays open, as QDialog::accept is not reached.
    if (name.isEmpty()) {
        AppMessageBoxId(164, MB_OK);
        return;
    }
    m_name = name;
    QDialog::accept();
}
