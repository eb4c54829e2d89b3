/*
 * Hands out the pieces of a text one by one, each cut from the front of what remains, with a flag
 * that marks the remainder as the last token.
 */
#include "base/CToken.h"

CToken::CToken(const QString& text) : m_text(text), m_rest(text) {}

void CToken::SetSeparators(const QString& separator) {
    m_separator = separator;
}

bool CToken::MoreTokens() const {
    return m_lastPiece != 0 || (!m_separator.isEmpty() && m_rest.contains(m_separator));
}

QString CToken::NextToken() {
    if (m_lastPiece) {
        m_lastPiece = 0;
        QString last = m_rest;
        m_rest.clear();
        return last;
    }
    const qsizetype i = m_separator.isEmpty() ? -1 : m_rest.indexOf(m_separator);
    QString token;
    if (i >= 0) {
        token = m_rest.left(i);
        m_rest.remove(0, i + m_separator.size());
    }
    m_started = 1;
    // For "a,b" the first call returns "a" and leaves "b". No separator is left to find, so this
    // flag is what makes MoreTokens report the last piece.
    if (!m_separator.isEmpty() && !m_rest.contains(m_separator))
        m_lastPiece = 1;
    return token;
}
