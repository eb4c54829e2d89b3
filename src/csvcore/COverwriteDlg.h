#pragma once

#include <QDialog>

// "スキャン進捗情報ファイルの保存": a job of the same name exists. Ends with 1 ("別名で保存", save
// under another name), 5 ("上書き", overwrite) or 2 ("キャンセル").
class COverwriteDlg : public QDialog {
    Q_OBJECT
public:
    enum Result { SaveAs = 1, Cancel = 2, Overwrite = 5 };
    explicit COverwriteDlg(const QString& message, QWidget* parent = nullptr);

    void OnOverwrite() { done(Overwrite); }
    void reject() override { done(Cancel); }

    QString m_message;
};
