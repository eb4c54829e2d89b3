#pragma once

#include <QLineEdit>

class QAbstractButton;
class QAbstractSlider;
class CMySliderCtrl;

// The program's number field, configured as one of four kinds. It refuses characters that do not
// belong to its kind, keeps an integer inside its range while the user types, tidies decimals and
// addresses when it loses the focus, writes the value into its owner's variable, moves a paired
// up-down (spin) control and slider, and ticks a linked check box at a chosen value. Input methods
// are off while it has the focus.
class CMyCustomEdit : public QLineEdit {
    Q_OBJECT
public:
    enum Kind {
        KindNone = 0,
        KindInteger = 1,
        KindUnsignedDecimal = 2,
        KindSignedDecimal = 3,
        KindAddress = 4
    };

    explicit CMyCustomEdit(QWidget* parent = nullptr);

    // Kind 1 with its bounds; the check value ticks the linked check box.
    void SetIntRange(int checkValue, int maxChars, int maximum, int minimum);
    // Kinds 2 and 3 (or 4) with decimal bounds; the value argument has no effect.
    void SetDecimalRange(double minimum, double maximum, double value, int decimals, int kind, int maxChars);
    void SetIntValue(int value);
    void SetDecimalValue(double value);
    int GetIntValue() const;
    double GetDecimalValue() const;

    void ClampIntText();
    void ClampDecimalText();
    void NormalizeIpText();

    // Pairing, set by the owner after the configuration.
    void SetBoundInt(int* variable) { m_boundInt = variable; }
    void SetBoundDecimal(double* variable) { m_boundDecimal = variable; }
    void SetSpin(QAbstractSlider* spin) { m_spin = spin; }
    void SetSlider(CMySliderCtrl* slider);
    void SetCheckBox(QAbstractButton* box) { m_checkBox = box; }
    void SetValidation(bool on) { m_validation = on; }

    int Kind() const { return m_kind; }
    int CheckValue() const { return m_checkValue; }

    // The text tidying of the kinds, as plain functions.
    struct IntClamp {
        QString text;
        long value = 0; // the value read before clamping
    };
    static IntClamp ClampIntString(const QString& text, int minimum, int maximum);
    static QString ClampDecimalString(const QString& text, double minimum, double maximum, int decimals);
    static QString NormalizeIpString(const QString& text);
    // Whether a typed character passes the filter of a kind.
    static bool AcceptsChar(int kind, QChar c);
    // The leading number of a text, read as the C library's atol and atof read it.
    static long ReadLong(const QString& text);
    static double ReadDouble(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // The kind, the text length limit and the range of the paired spin control and slider.
    void Configure(int kind, int maxChars, int minimum, int maximum, double span);
    void SetTextIfChanged(const QString& text);
    // How many more characters the user may type (the maximum characters less the text that
    // stays when the selection is replaced).
    int RoomForTyping() const;
    // Clamps an integer, writes it into the bound variable and moves the paired controls.
    void CommitInt();
    // Writes the decimal value into the bound variable.
    void StoreDecimal();
    void AfterCharacter();
    void SetPairedPositions(long value, bool slider);
    void SendValueKeys();

    double m_minDecimal = 0.0;
    double m_maxDecimal = 0.0;
    int m_minInt = 0;
    int m_maxInt = 0;
    int m_checkValue = 0;
    int m_kind = KindNone;
    int m_maxChars = 0;
    int m_decimals = 0;
    int* m_boundInt = nullptr;
    double* m_boundDecimal = nullptr;
    bool m_validation = true;
    QAbstractSlider* m_spin = nullptr;
    CMySliderCtrl* m_slider = nullptr;
    QAbstractButton* m_checkBox = nullptr;
};
