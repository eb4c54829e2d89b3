#pragma once

#include <QDialog>

class CPageEdit;
class QAbstractSlider;
class QComboBox;
class QPushButton;

// "用紙サイズから倍率を指定": a scale in percent from an original paper size and a save paper size,
// so that a sheet of the one is stored at the size of the other. The caller presets m_scale and
// takes it back on OK.
class CSheetEnlargeDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 355;
    static constexpr int kItemCount = 44;

    // One item of the two lists: its text and the paper's short side in 1/400 inch (0 for the
    // prompt item).
    struct PaperItem {
        const char* text;
        int shortSide;
    };
    static const PaperItem kPaperItems[kItemCount];

    // save short side x 100 / original short side; false when either item is the prompt or out
    // of range.
    static bool ScaleFromSizes(int originalItem, int saveItem, double& scale);

    explicit CSheetEnlargeDlg(QWidget* parent = nullptr);

    int exec() override;
    void OnSizeChanged();
    void accept() override; // OnOK

    double m_scale = 100.0;

    QComboBox* OriginalList() const { return m_original; }
    QComboBox* SaveList() const { return m_save; }
    CPageEdit* ScaleEdit() const { return m_edit; }
    QPushButton* OkButton() const { return m_ok; }

private:
    bool OnInitDialog();

    QComboBox* m_original;
    QComboBox* m_save;
    CPageEdit* m_edit;
    QAbstractSlider* m_spin;
    QPushButton* m_ok;
};
