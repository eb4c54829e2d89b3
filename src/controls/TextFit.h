#pragma once

#include <QFontMetrics>
#include <QString>

// The text unchanged when it fits the width (with 2 pixels to spare), else its longest start of
// whole characters that fits together with "...", followed by "..." (at least one character
// stays). An empty text stays empty.
QString FitTextWithEllipsis(const QFontMetrics& metrics, const QString& text, int width);

// A cell text on one line: every "\r\n" becomes a blank when the text has one, else every "\n".
QString FlattenCellText(const QString& text);
