#pragma once

#include <QSlider>

class CMyCustomEdit;

// The slider paired with a number field: a flat sunken channel and a flat thumb, no focus frame.
class CMySliderCtrl : public QSlider {
    Q_OBJECT
public:
    explicit CMySliderCtrl(QWidget* parent = nullptr);

    CMyCustomEdit* Edit() const { return m_edit; }
    void SetEdit(CMyCustomEdit* edit) { m_edit = edit; }

    // The range with a tick every value, or every tenth of the range when it spans more than 20.
    void SetRangeWithTicks(int minimum, int maximum, double span);
    // The channel rectangle inside a slider of the given client rectangle.
    static QRect ChannelRect(const QRect& client);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CMyCustomEdit* m_edit = nullptr;
};
