#pragma once

#include <QString>

class CSettingsStore;

// What the PDF writers do about a text layer: read the pages with OCR or not, in which languages
// (Tesseract's names joined by '+', "jpn+eng"), from which data folder (empty: Tesseract's own),
// within which time per page. The application installs the user's setting at start-up and when
// the user changes it; the command line may put its own in place for one run. Every write takes
// a copy when it starts.
struct COcrSettings {
    bool enabled = false;
    QString languages = QStringLiteral("jpn+eng");
    QString dataPath;
    int timeLimitMs = 120 * 1000;
    int workers = 0; // 0: one per processor core but one, at least one

    // The languages of a first start: Japanese and English, as far as their data is installed
    // ("jpn+eng" when neither is, so that the missing data is named when OCR is asked for).
    static QString DefaultLanguages(const QString& dataPath = QString());

    // The values "OCR_ENABLED" and "OCR_LANGUAGES" of section "Settings" (off and
    // DefaultLanguages() when absent). A stored list names each language once; one that is no
    // list of recognition languages is replaced by the default, and *replaced (when given)
    // receives the message that says so (empty otherwise).
    static COcrSettings Read(const CSettingsStore& store, QString* replaced = nullptr);
    bool Write(CSettingsStore& store) const;
};

void SetOcrSettings(const COcrSettings& settings);
COcrSettings GetOcrSettings();
