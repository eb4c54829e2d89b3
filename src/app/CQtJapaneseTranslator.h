#pragma once

#include <QTranslator>

// Qt's own Japanese texts ("qtbase_ja"), completed with the texts of Qt's dialogs that the
// installed translation leaves in English: the page-range choice of the print dialog and the
// folder and drive types of the file dialogs.
class CQtJapaneseTranslator : public QTranslator {
    Q_OBJECT
public:
    using QTranslator::QTranslator;

    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override { return false; }

    // The program's own text for a Qt text the installed translation lacks; empty when it has none.
    static QString MissingText(const char* context, const char* sourceText);
};
