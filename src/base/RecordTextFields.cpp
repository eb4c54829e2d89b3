/*
 * Applies the width table: fitting takes the array size, cutting the text bytes.
 */
#include "base/RecordTextFields.h"

bool FitsTextField(TextField field, const QString& text) {
    return FitsFixed(TextFieldCapacity(field), text);
}

QString StoredTextForm(TextField field, const QString& text) {
    return CutToBytes(text, TextFieldBytes(field));
}
