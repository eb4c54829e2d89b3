/*
 * Fills the text-stamp record with defaults and converts it to and from a raw byte image. The
 * image is the struct's own memory, so a change of field order or size changes the stored format.
 */
#include "base/StringPatternRec.h"

#include "base/RecordTextFields.h"
#include "platform/TextCodec.h"

#include <cstring>

// The record's text arrays are the widths the edits and stores work with.
static_assert(sizeof(StringPatternRec::fontName) == TextFieldCapacity(TextField::StampFont));
static_assert(sizeof(StringPatternRec::fixedText) == TextFieldCapacity(TextField::StampText));

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "the stored record image is the in-memory layout");

StringPatternRec& InitStringPatternRec(StringPatternRec& rec) {
    // Clears the reserved bytes and the unused tail of both texts too, so that equal settings give
    // equal images.
    std::memset(&rec, 0, sizeof rec);
    rec.corner = 0;
    rec.offsetXMm = 10;
    rec.offsetYMm = 10;
    rec.fixedTextOn = 1;
    rec.dateTimeOn = 1;
    rec.dateForm = 0;
    rec.fileNameOn = 1;
    rec.sizePercent = 100;
    CopyToFixed(rec.fontName, sizeof rec.fontName, "MS UI Gothic");
    CopyToFixed(rec.fixedText, sizeof rec.fixedText, "SAMPLE");
    return rec;
}

QByteArray StringPatternRecToBytes(const StringPatternRec& rec) {
    // This constructor copies the bytes, so the result does not depend on rec staying alive.
    return QByteArray(reinterpret_cast<const char*>(&rec), sizeof rec);
}

bool StringPatternRecFromBytes(const QByteArray& bytes, StringPatternRec& rec) {
    // On a wrong size rec keeps its former contents.
    if (bytes.size() != static_cast<qsizetype>(sizeof rec))
        return false;
    std::memcpy(&rec, bytes.constData(), sizeof rec);
    TerminateFixed(rec.fontName);
    TerminateFixed(rec.fixedText);
    return true;
}
