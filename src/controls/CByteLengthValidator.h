#pragma once

#include <QValidator>

class QLineEdit;

// Limits an edit by the bytes its text takes when stored (UTF-8), the unit of the fixed-size
// record fields the edit feeds: a change that would need more bytes is refused, as a keystroke
// past an edit's length limit is, and says so (Refused). Text the program sets (setText) stays
// as set.
class CByteLengthValidator : public QValidator {
    Q_OBJECT
public:
    explicit CByteLengthValidator(qsizetype maxBytes, QObject* parent = nullptr);

    State validate(QString& input, int& pos) const override;
    qsizetype MaxBytes() const { return m_maxBytes; }

    // Installs a validator of that many bytes on the edit (its owner); the edit's character limit
    // goes down to the same number when it was higher, as no character takes less than a byte.
    // A refused change shows RefusalMessage beside the edit.
    static void Apply(QLineEdit* edit, qsizetype maxBytes);
    // "Up to N bytes can be entered here" (message 2515).
    static QString RefusalMessage(qsizetype maxBytes);

signals:
    // A change was refused because the text would need more than MaxBytes bytes.
    void Refused() const;

private:
    qsizetype m_maxBytes;
};
