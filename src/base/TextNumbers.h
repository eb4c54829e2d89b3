#pragma once

#include <QString>

// The number the C library's atoi reads from the start of a text: leading blanks, an optional
// sign, then decimal digits up to the first other character; 0 when there are none. Values out
// of the int range saturate.
int LeadingNumber(const QString& text);
