/*
 * Shortens a text to a pixel width and flattens line breaks.
 */
#include "controls/TextFit.h"

#include <QTextBoundaryFinder>

QString FitTextWithEllipsis(const QFontMetrics& metrics, const QString& text, int width) {
    if (text.isEmpty())
        return text;
    if (width >= metrics.horizontalAdvance(text) + 2)
        return text;
    static const QString dots = QStringLiteral("...");
    const int dotsWidth = metrics.horizontalAdvance(dots);
    // Cut only at character (grapheme) boundaries, never inside a character.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    int cut = -1;
    int first = -1;
    for (int k = finder.toPreviousBoundary(); k > 0; k = finder.toPreviousBoundary()) {
        if (k >= text.size())
            continue;
        // Walking backwards, this ends as the boundary after the first character, the cut used
        // when nothing fits.
        first = k;
        if (metrics.horizontalAdvance(text.left(k)) + dotsWidth + 2 <= width) {
            cut = k;
            break;
        }
    }
    // A single character has no boundary inside it, so it stays whole and still gets the dots.
    if (cut < 0)
        cut = first > 0 ? first : int(text.size());
    return text.left(cut) + dots;
}

QString FlattenCellText(const QString& text) {
    QString t = text;
    // A lone "\n" survives beside a "\r\n": "a\r\nb\nc" becomes "a b\nc".
    if (t.contains(QLatin1String("\r\n")))
        t.replace(QLatin1String("\r\n"), QLatin1String(" "));
    else
        t.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return t;
}
