#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;

// Dialog 396 "細線の処理・ゴミ筋軽減設定": thin-line emphasis per document type and streak
// reduction for colour and non-colour pages.
class CEnvImgQDlg : public QDialog {
    Q_OBJECT
public:
    CEnvImgQDlg(const int (&filterTypes)[8], int dotRemovalBR, int dotRemovalGC, QWidget* parent = nullptr);

    void accept() override;

    int m_filterTypes[8];
    int m_dotRemovalBR;
    int m_dotRemovalGC;

private:
    QCheckBox* m_checks[8];
    QComboBox* m_br;
    QComboBox* m_gc;
};
