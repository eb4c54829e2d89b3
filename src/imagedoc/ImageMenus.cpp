/*
 * Maps command ids to Japanese menu texts through one constant table, so menus that share a
 * command show the same wording.
 */
#include "imagedoc/ImageMenus.h"

#include <QHash>

QString ImageMenuText(int id) {
    // Built once, on the first call, and only read afterwards. Ids 32872 and 32874 carry the same
    // text, so a text cannot be turned back into its id.
    static const QHash<int, QString> texts = {
        {32100, QStringLiteral("全体表示")},
        {32101, QStringLiteral("10％")},
        {32102, QStringLiteral("25％")},
        {32103, QStringLiteral("50％")},
        {32104, QStringLiteral("75％")},
        {32105, QStringLiteral("100％")},
        {32106, QStringLiteral("選択範囲に拡大")},
        {32203, QStringLiteral("拡大")},
        {32204, QStringLiteral("縮小")},
        {32310, QStringLiteral("サムネイル表示")},
        {32802, QStringLiteral("細線強調")},
        {32803, QStringLiteral("グレー階調")},
        {32804, QStringLiteral("小")},
        {32805, QStringLiteral("中")},
        {32806, QStringLiteral("大")},
        {32807, QStringLiteral("ページを追加...")},
        {32808, QStringLiteral("ページを削除...")},
        {32809, QStringLiteral("ページを入れ替え...")},
        {32811, QStringLiteral("水平線を指定して補正")},
        {32812, QStringLiteral("角度を指定して補正")},
        {32813, QStringLiteral("LPRプリント...")},
        {32815, QStringLiteral("このページを表示")},
        {32816, QStringLiteral("キャンセル")},
        {32817, QStringLiteral("実行")},
        {32872, QStringLiteral("高解像度表示")},
        {32874, QStringLiteral("高解像度表示")},
        {32883, QStringLiteral("シンプルカラーコピー...")},
        {57634, QStringLiteral("コピー")},
        {57635, QStringLiteral("切り取り")},
    };
    // An unknown id gives an empty string and adds no entry, as value() does not insert.
    return texts.value(id);
}
