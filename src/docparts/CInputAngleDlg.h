#pragma once

#include <QDialog>
#include <QString>

class CMyCustomEdit;

// "角度を指定して回転": the angle by which a page is turned clockwise, typed with two decimals.
// The caller presets m_angleText ("0.00") and reads it back after OK.
class CInputAngleDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 321;
    static constexpr int kAngleEdit = 1003;

    explicit CInputAngleDlg(QWidget* parent = nullptr);

    // The text an angle is kept as: "%.2f" of the number the text starts with; a full turn or
    // more either way (360, -360 and beyond) and a text that is no number become "0.00".
    static QString NormalizeAngleText(const QString& text);

    void accept() override; // OnOK

    QString m_angleText = QStringLiteral("0.00");
    double m_angle = 0.0; // written by the edit

    CMyCustomEdit* AngleEdit() const { return m_edit; }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void TakeAngleText();

    CMyCustomEdit* m_edit;
};
