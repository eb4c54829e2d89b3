#pragma once

#include <QDialog>

class QLineEdit;

// "列名の指定": renames a column of the CSV wizard's column lists (at most 32 characters; an empty
// title is accepted).
class CColTitleDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kMaxTitle = 32;
    explicit CColTitleDlg(const QString& title, QWidget* parent = nullptr);

    QLineEdit* Edit() const { return m_edit; }
    void accept() override;

    QString m_title;

private:
    QLineEdit* m_edit;
};
