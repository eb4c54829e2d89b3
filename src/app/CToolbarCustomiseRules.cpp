/*
 * Answers what a toolbar may hold and be called, working only on command ids and names passed in,
 * so nothing here touches a widget or keeps state. The two id tables supply the default layouts,
 * and a third picks out the ids that CanAdd ties to the image-editing toolbar. Names are either
 * checked against the other toolbars' names or generated from them.
 */
#include "app/CToolbarCustomiseRules.h"

#include "platform/StringTable.h"

#include <QRegularExpression>
#include <algorithm>
#include <iterator>

namespace {
constexpr int kStrNewName = 7950;     // "ユーザー定義ツールバー%1"
constexpr int kStrNameMissing = 7951; // "ツールバー名を入力してください。"
constexpr int kStrNameTaken = 7952;   // "ツールバー名「%1」はすでに使われています。..."
constexpr int kStrNameTooLong = 7641; // "ツールバー名が長すぎます。%2 バイト以内..."
constexpr int kStrNameControl = 7642; // "ツールバー名に改行や制御文字は使えません。"

constexpr int kStandard[] = {57600, 57601, 57603, 0,     57635, 57634, 57637, 0, 57607, 0,     32000, 0,
                             32001, 32002, 0,     32003, 0,     32004, 32005, 0, 32877, 32878, 0,     57664};
constexpr int kImage[] = {32200, 32201, 32202, 0, 32203, 32204, 32205, 0, 32206, 32207,
                          32208, 32209, 32210, 0, 32300, 32301, 32302, 0, 32303, 32304,
                          0,     32305, 32306, 0, 32307, 0,     32826, 0, 32310};
// Each id here also stands in kImage, so the default image-editing layout satisfies CanAdd.
constexpr int kControls[] = {32205, 32208, 32306, 32307, 32826};
} // namespace

QList<int> CToolbarCustomiseRules::DefaultEntries(int toolBarId) {
    if (toolBarId == kStandardToolBarId)
        return QList<int>(std::begin(kStandard), std::end(kStandard));
    if (toolBarId == kImageToolBarId)
        return QList<int>(std::begin(kImage), std::end(kImage));
    return {};
}

bool CToolbarCustomiseRules::IsImageToolBarControl(int id) {
    return std::find(std::begin(kControls), std::end(kControls), id) != std::end(kControls);
}

bool CToolbarCustomiseRules::CanAdd(const QList<int>& entries, int id, int toolBarId) {
    if (id == 0)
        return true;
    // Separators must have returned by now: they share id 0, so this test would refuse the second
    // one.
    if (entries.contains(id))
        return false;
    return !IsImageToolBarControl(id) || toolBarId == kImageToolBarId;
}

int CToolbarCustomiseRules::NameProblem(const QString& name, const QStringList& otherNames) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return kStrNameMissing;
    // The limit counts bytes, not characters: 21 kana at three bytes each make 63 and pass, 22
    // make 66 and fail.
    if (trimmed.toUtf8().size() > kMaxNameBytes)
        return kStrNameTooLong;
    for (const QChar c : trimmed) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph)
            return kStrNameControl;
    }
    return otherNames.contains(trimmed) ? kStrNameTaken : 0;
}

QString CToolbarCustomiseRules::NewName(const QStringList& names) {
    for (int n = 1;; ++n) {
        const QString name = LoadResString(kStrNewName, QString::number(n));
        if (!names.contains(name))
            return name;
    }
}

QString CToolbarCustomiseRules::PlainText(const QString& menuText) {
    // Takes the letter out together with its parentheses, so "開く(&O)..." becomes "開く". Dropping
    // only the "&" would leave "開く(O)".
    static const QRegularExpression accessInParentheses(QStringLiteral("\\(&[^&]\\)"));
    QString text = menuText;
    text.remove(accessInParentheses);
    if (text.endsWith(QLatin1String("...")))
        text.chop(3);
    // "&&" stands for one "&"; a single "&" marks the access letter.
    text.replace(QLatin1String("&&"), QStringLiteral("\x01"));
    text.remove(u'&');
    text.replace(u'\x01', u'&');
    return text.trimmed();
}
