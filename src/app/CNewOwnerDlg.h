#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;

// Dialog 417 "オーナー名": edits one owner name (at most 32 characters, not empty).
class CNewOwnerDlg : public QDialog {
    Q_OBJECT
public:
    explicit CNewOwnerDlg(const QString& name, QWidget* parent = nullptr);
    QString Name() const { return m_name; }
    QLineEdit* NameEdit() const { return m_edit; }
    void accept() override;

private:
    QString m_name;
    QLineEdit* m_edit;
};
