#include "controls/CByteLengthValidator.h"

#include "platform/TextCodec.h"

#include <QLineEdit>
#include <algorithm>

CByteLengthValidator::CByteLengthValidator(qsizetype maxBytes, QObject* parent)
    : QValidator(parent), m_maxBytes(maxBytes) {}

QValidator::State CByteLengthValidator::validate(QString& input, int&) const {
    return StoredBytes(input) <= m_maxBytes ? Acceptable : Invalid;
}

void CByteLengthValidator::Apply(QLineEdit* edit, qsizetype maxBytes) {
    edit->setMaxLength(std::min(edit->maxLength(), int(maxBytes)));
    edit->setValidator(new CByteLengthValidator(maxBytes, edit));
}
