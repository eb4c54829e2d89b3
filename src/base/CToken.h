#pragma once

#include <QString>

// Cuts a text into tokens at a separator (" " unless set otherwise):
//   CToken t(text); t.SetSeparators(","); while (t.MoreTokens()) use(t.NextToken());
// Two separators in a row give an empty token; a separator at the end gives an empty last token;
// a text without the separator gives no token.
class CToken {
public:
    explicit CToken(const QString& text);
    virtual ~CToken() = default;

    void SetSeparators(const QString& separator);
    virtual bool MoreTokens() const;
    virtual QString NextToken();

    const QString& Text() const { return m_text; }

private:
    QString m_text;
    QString m_rest;
    QString m_separator = QStringLiteral(" ");
    int m_started = 0;
    int m_lastPiece = 0;
};
