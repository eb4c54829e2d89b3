/*
 * Keeps one reason string per thread; Note fills it only while it is empty, and Take swaps it out,
 * leaving it empty again.
 */
#include "formats/ConversionRefusal.h"

namespace {

QString& Reason() {
    thread_local QString reason;
    return reason;
}

} // namespace

void CConversionRefusal::Note(const QString& reason) {
    if (Reason().isEmpty())
        Reason() = reason;
}

QString CConversionRefusal::Take() {
    QString reason;
    reason.swap(Reason());
    return reason;
}

void CConversionRefusal::Clear() {
    Reason().clear();
}

bool CConversionRefusal::Noted() {
    return !Reason().isEmpty();
}
