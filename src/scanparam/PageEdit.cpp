#include "scanparam/PageEdit.h"

#include <QAbstractSlider>
#include <QFocusEvent>
#include <QKeyEvent>

CPageEdit::CPageEdit(QWidget* parent) : CMyCustomEdit(parent) {
    // Numbers of a few digits: the field need not stretch across its row.
    setMaximumWidth(90);
}

void CPageEdit::keyPressEvent(QKeyEvent* event) {
    const QString before = text();
    CMyCustomEdit::keyPressEvent(event);
    if (text() != before)
        emit typed();
}

void CPageEdit::focusOutEvent(QFocusEvent* event) {
    CMyCustomEdit::focusOutEvent(event);
    emit focusLost();
}

void OnUserMove(QAbstractSlider* slider, QObject* context, std::function<void(int)> handler) {
    // An action sets the slider position first and the value afterwards; a move is the user's
    // exactly when an action left the position apart from the value.
    auto pending = std::make_shared<bool>(false);
    QObject::connect(slider, &QAbstractSlider::actionTriggered, context,
                     [slider, pending](int) { *pending = slider->sliderPosition() != slider->value(); });
    QObject::connect(slider, &QAbstractSlider::valueChanged, context, [pending, handler](int value) {
        if (!*pending)
            return;
        *pending = false;
        handler(value);
    });
}

void SetUpSpin(QAbstractSlider* spin, CPageEdit* buddy, QObject* context) {
    spin->setInvertedAppearance(true);
    spin->setInvertedControls(true);
    spin->setFixedWidth(16);
    OnUserMove(spin, context, [buddy](int value) { buddy->setText(QString::number(value)); });
}
