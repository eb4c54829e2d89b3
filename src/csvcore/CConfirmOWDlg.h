#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;

// "上書きの確認": asks whether a file may be overwritten; "はい" ends with Accepted, "いいえ" (and
// Esc) with Rejected, and both keep the state of "以降の処理にも適用" in m_applyToAll so that the
// caller applies the answer to the remaining files.
class CConfirmOWDlg : public QDialog {
    Q_OBJECT
public:
    explicit CConfirmOWDlg(const QString& message, QWidget* parent = nullptr);

    QCheckBox* ApplyToAll() const { return m_check; }
    QLabel* Message() const { return m_label; }
    void done(int result) override;

    QString m_message;
    int m_applyToAll = 0;

private:
    QLabel* m_label;
    QCheckBox* m_check;
};
