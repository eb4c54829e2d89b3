/*
 * Keeps an edit's text within a byte limit by refusing changes. The edit asks validate about what
 * the user enters; Invalid leaves the old text standing, and the Refused signal brings up a
 * tooltip.
 */
#include "controls/CByteLengthValidator.h"

#include "platform/StringTable.h"
#include "platform/TextCodec.h"

#include <QLineEdit>
#include <QToolTip>
#include <algorithm>

CByteLengthValidator::CByteLengthValidator(qsizetype maxBytes, QObject* parent)
    : QValidator(parent), m_maxBytes(maxBytes) {}

QValidator::State CByteLengthValidator::validate(QString& input, int&) const {
    if (StoredBytes(input) <= m_maxBytes)
        return Acceptable;
    emit Refused();
    return Invalid;
}

QString CByteLengthValidator::RefusalMessage(qsizetype maxBytes) {
    return CStringTable::Instance().Text(2515).arg(maxBytes);
}

void CByteLengthValidator::Apply(QLineEdit* edit, qsizetype maxBytes) {
    // Only ever lowers the limit: with 64 bytes, 32767 becomes 64, but 20 stays 20.
    edit->setMaxLength(std::min(edit->maxLength(), int(maxBytes)));
    auto* validator = new CByteLengthValidator(maxBytes, edit);
    edit->setValidator(validator);
    // Beside the edit, without taking the focus from it: the user goes on typing.
    QObject::connect(validator, &CByteLengthValidator::Refused, edit, [edit, maxBytes] {
        QToolTip::showText(edit->mapToGlobal(QPoint(0, edit->height())), RefusalMessage(maxBytes), edit);
    });
}
