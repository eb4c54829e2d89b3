/*
 * Looks a text up in the loaded translation first and then in a small built-in table. A text found
 * in neither gives a null string, which Qt takes as untranslated.
 */
#include "app/CQtJapaneseTranslator.h"

#include <cstring>

namespace {

// One fallback text. Context and source must equal Qt's own byte for byte, since strcmp compares
// them; the Japanese text is read as UTF-8.
struct MissingQtText {
    const char* context;
    const char* source;
    const char* japanese;
};

// Texts of Qt's dialogs that "qtbase_ja" has no translation for.
const MissingQtText kMissing[] = {
    {"QPrintSettingsOutput", "Pages", "ページ指定"},
    {"QPrintSettingsOutput",
     "Specify pages or ranges separated by commas. Ranges are specified by two numbers separated by a "
     "hyphen. "
     "E.g: 3,5-7,9 prints pages 3, 5, 6, 7 and 9.",
     "ページまたは範囲をカンマで区切って指定します。範囲はハイフンでつないだ二つの番号で指定します。"
     "例: 3,5-7,9 で 3、5、6、7、9 ページを印刷します。"},
    {"QAbstractFileIconProvider", "Folder", "フォルダー"},
    {"QAbstractFileIconProvider", "File Folder", "ファイル フォルダー"},
    {"QAbstractFileIconProvider", "Drive", "ドライブ"},
    {"QAbstractFileIconProvider", "File", "ファイル"},
    {"QAbstractFileIconProvider", "Shortcut", "ショートカット"},
    {"QAbstractFileIconProvider", "Alias", "エイリアス"},
    {"QAbstractFileIconProvider", "Unknown", "不明"},
};

} // namespace

QString CQtJapaneseTranslator::MissingText(const char* context, const char* sourceText) {
    if (!context || !sourceText)
        return QString();
    for (const MissingQtText& t : kMissing)
        if (std::strcmp(t.context, context) == 0 && std::strcmp(t.source, sourceText) == 0)
            return QString::fromUtf8(t.japanese);
    return QString();
}

QString CQtJapaneseTranslator::translate(const char* context, const char* sourceText,
                                         const char* disambiguation, int n) const {
    const QString text = QTranslator::translate(context, sourceText, disambiguation, n);
    // The test is for null, not for empty, so a translation that exists but is blank is kept. The
    // fallback ignores the disambiguation and the count.
    return text.isNull() ? MissingText(context, sourceText) : text;
}
