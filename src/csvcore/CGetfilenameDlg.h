#pragma once

#include <QDialog>

class QLineEdit;

// "別名で保存": asks for another name of the job. OK checks the name as a file name (with the
// check's message on failure, the dialog staying) and keeps it without its extension.
class CGetfilenameDlg : public QDialog {
    Q_OBJECT
public:
    explicit CGetfilenameDlg(QWidget* parent = nullptr);

    QLineEdit* Edit() const { return m_edit; }
    void accept() override;

    QString m_fileName;

private:
    QLineEdit* m_edit;
};
