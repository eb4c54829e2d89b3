/*
 * Forces each setting that a page can show into the range that page allows and reports what had to
 * change. HoldScanParamToPages walks the block in page order through a Holder, which corrects
 * values in place and appends one entry per change to the result. CorrectionLines then turns that
 * list into text for display. The name count must be settled before the current index, because it
 * supplies the index's upper limit.
 */
#include "scanparam/ScanParamPageRanges.h"

#include <QStringList>
#include <algorithm>
#include <cmath>

namespace {

class Holder {
public:
    // Keeps a reference to the caller's vector, which must outlive the Holder; entries appear in
    // the order of the calls.
    explicit Holder(std::vector<ScanParamCorrection>& out) : m_out(out) {}

    void Range(int32_t& v, int32_t lo, int32_t hi, const QString& setting) {
        const int32_t held = std::clamp(v, lo, hi);
        Note(v, held, setting);
    }
    // A value that is no number (NaN, infinite) becomes the page's own value.
    void Range(double& v, double lo, double hi, double fallback, const QString& setting) {
        // The finite test comes first because std::clamp would pass NaN through and turn infinity
        // into a limit. For the scale, 500 becomes 400, while NaN becomes 100.
        const double held = std::isfinite(v) ? std::clamp(v, lo, hi) : fallback;
        if (held == v)
            return;
        m_out.push_back({setting, v, held});
        v = held;
    }
    void RangeOrUnset(int32_t& v, int32_t lo, int32_t hi, const QString& setting) {
        // Exactly 0 stays and is not reported; any other value is clamped, so a width of 50
        // becomes 100.
        if (v != 0)
            Range(v, lo, hi, setting);
    }
    // A check box stores 0 or 1.
    void Flag(int32_t& v, const QString& setting) { Note(v, v != 0 ? 1 : 0, setting); }
    void Range(int32_t* values, int count, int32_t lo, int32_t hi, const QString& setting) {
        // Each element is reported by itself, numbered from 1: index 2 of the frame widths appears
        // as "[3]".
        for (int i = 0; i < count; ++i)
            Range(values[i], lo, hi, QStringLiteral("%1 [%2]").arg(setting).arg(i + 1));
    }
    void Flags(int32_t* values, int count, const QString& setting) {
        for (int i = 0; i < count; ++i)
            Flag(values[i], QStringLiteral("%1 [%2]").arg(setting).arg(i + 1));
    }

private:
    void Note(int32_t& v, int32_t held, const QString& setting) {
        if (held == v)
            return;
        // Recorded before the overwrite, while the old value still exists. A double holds every
        // int32_t exactly.
        m_out.push_back({setting, double(v), double(held)});
        v = held;
    }
    std::vector<ScanParamCorrection>& m_out;
};

// The names of the four image-quality blocks (by the colour modes they serve).
const char* const kQualityBlockNames[4] = {"白黒", "赤黒", "グレースケール", "フルカラー"};

} // namespace

// Changes b directly; an empty result means nothing was reported. The rotation words, LPR
// settings, m_cmsDocument, m_hotFolderAlias and the folder text are not touched here.
std::vector<ScanParamCorrection> HoldScanParamToPages(tagScanParamBlock& b, int ownerCount) {
    std::vector<ScanParamCorrection> out;
    Holder h(out);
    // Scan view.
    h.Range(b.m_copyMode, 0, 2, QStringLiteral("読み取りモード"));
    h.Flag(b.m_preview, QStringLiteral("プレビュー"));
    h.Flag(b.m_saveToSubfolder, QStringLiteral("サブフォルダに保存"));
    h.Range(b.m_outputType, 0, 3, QStringLiteral("出力ファイル形式"));
    h.Flag(b.m_autoDeskew, QStringLiteral("自動傾き補正"));
    h.Flag(b.m_despeckle, QStringLiteral("ゴミ取り"));
    h.Range(b.m_despeckleSize, 0, 29, QStringLiteral("ゴミ取りサイズ"));
    h.Flag(b.m_lprPrint, QStringLiteral("LPRプリント"));
    // The name list: 0 names is a count never set (the factory count applies); the current name
    // is one of them.
    if (b.m_nameCount == 0)
        b.m_nameCount = SCANPARAM_DEFAULT_NAMES;
    // The lower limit of 1 keeps m_nameCount - 1 from going negative, which std::clamp needs for a
    // valid range below. A stored count of 0 with index 1200 ends as 1000 and 999, and only the
    // index is reported.
    h.Range(b.m_nameCount, 1, SCANPARAM_MAX_NAMES, QStringLiteral("ファイル名の数"));
    h.Range(b.m_currentIndex, 0, b.m_nameCount - 1, QStringLiteral("現在のファイル名"));
    h.Range(b.m_rotationMode, 0, 4, QStringLiteral("回転"));
    h.Flag(b.m_multipage, QStringLiteral("マルチページ"));
    // Reading size and resolution page.
    h.Range(b.m_sizeMode, 0, 3, QStringLiteral("読み取りサイズ"));
    h.Range(b.m_standardSeries, 0, 8, QStringLiteral("定型サイズ系列"));
    h.Range(b.m_synchroSeries, 0, 8, QStringLiteral("シンクロ系列"));
    h.Range(b.m_specificSize, 0, 76, QStringLiteral("サイズ指定"));
    h.Range(b.m_fixedSaveSize, 0, 42, QStringLiteral("保存サイズ固定"));
    // A custom size of 0 is one never set (old files carry it so); the page asks for one when
    // the custom size is chosen.
    h.RangeOrUnset(b.m_customWidth, 100, 914, QStringLiteral("任意サイズ 幅(mm)"));
    h.RangeOrUnset(b.m_customLength, 100, 15000, QStringLiteral("任意サイズ 長さ(mm)"));
    h.Range(b.m_startOffsetX, -500, 500, QStringLiteral("読み取り開始位置 横(mm)"));
    h.Range(b.m_startOffsetY, -999, 999, QStringLiteral("読み取り開始位置 縦(mm)"));
    h.Range(b.m_scale, 25.0, 400.0, 100.0, QStringLiteral("倍率(%)"));
    h.Range(b.m_resolution, 100, 600, QStringLiteral("解像度(dpi)"));
    h.Flag(b.m_lowSpeed, QStringLiteral("低速読み取り"));
    h.Range(b.m_startMethod, 0, 2, QStringLiteral("読み取り開始方法"));
    h.Flag(b.m_fixedSaveSizeOn, QStringLiteral("保存サイズ固定"));
    // Image quality page.
    h.Range(b.m_colorMode, 0, 5, QStringLiteral("カラーモード"));
    // All four records are held, not just the one the colour mode selects, so switching the mode
    // later also finds values in range. The record name in front tells equal settings apart.
    for (int q = 0; q < 4; ++q) {
        int32_t* v = b.m_quality[q].m_values;
        const QString block = QString::fromUtf8(kQualityBlockNames[q]) + u' ';
        h.Range(v[IQ_ORIGINAL_TYPE], 0, 7, block + QStringLiteral("原稿の画質"));
        h.Range(v[IQ_DENSITY_UNEVENNESS], 0, 79, block + QStringLiteral("濃度ムラ調整"));
        h.Range(v[IQ_READING_DENSITY], 0, 8, block + QStringLiteral("読み取り濃度"));
        h.Range(v[IQ_BINARIZE_THRESHOLD], 0, 254, block + QStringLiteral("中間色の2値化振分け"));
        h.Range(v[IQ_BACKGROUND_MODE], 0, 2, block + QStringLiteral("地色除去 方式"));
        h.Range(v[IQ_BACKGROUND_AUTO], 0, 6, block + QStringLiteral("地色除去 自動レベル"));
        h.Range(v[IQ_BACKGROUND_MANUAL], 0, 38, block + QStringLiteral("地色除去 手動レベル"));
        h.Flag(v[IQ_MIRROR], block + QStringLiteral("ミラー"));
        h.Flag(v[IQ_NEGATIVE], block + QStringLiteral("ネガ"));
        h.Range(v[IQ_SHARPNESS], 0, 4, block + QStringLiteral("シャープネス"));
        h.Range(v[IQ_CONTRAST], 0, 4, block + QStringLiteral("コントラスト"));
    }
    h.Flag(b.m_frameEraseOn, QStringLiteral("枠消し"));
    h.Range(b.m_frameErase, 4, 0, 50, QStringLiteral("枠消し幅(mm)"));
    // Colour page.
    h.Range(b.m_colorDensity, 8, 0, 6, QStringLiteral("色別濃度"));
    h.Range(b.m_colorDensityFull, 8, 0, 6, QStringLiteral("色別濃度 フルカラー"));
    h.Flags(b.m_redScanColors, 8, QStringLiteral("赤として読む色"));
    h.Flags(b.m_colorCut, 8, QStringLiteral("色消し"));
    h.Range(b.m_blackDensity, 1, 255, QStringLiteral("黒の濃度"));
    h.Range(b.m_redDensity, 1, 255, QStringLiteral("赤の濃度"));
    // Simple colour copy and output.
    h.Range(b.m_copies, 1, 99, QStringLiteral("部数"));
    h.Flag(b.m_collate, QStringLiteral("部単位"));
    h.Flag(b.m_saveScans, QStringLiteral("読み取ったファイルを保存"));
    h.Flag(b.m_reverseOrder, QStringLiteral("逆順"));
    // With 3 owners the range is 0 to 2, and with none only 0 remains. An unknown count (-1)
    // leaves the top open, so only negative indexes are changed.
    h.Range(b.m_ownerIndex, 0, ownerCount > 0 ? ownerCount - 1 : (ownerCount == 0 ? 0 : INT32_MAX),
            QStringLiteral("オーナー名"));
    h.Flag(b.m_pjSheetPrint, QStringLiteral("プリントシート連携"));
    h.Range(b.m_pjSheetFolder, 0, 99, QStringLiteral("プリントシート出力先"));
    h.Flag(b.m_synchroCut, QStringLiteral("シンクロカット"));
    return out;
}

QString CorrectionLines(const std::vector<ScanParamCorrection>& corrections) {
    QStringList lines;
    for (const ScanParamCorrection& c : corrections)
        lines << QStringLiteral("%1: %2 → %3")
                     .arg(c.setting, QString::number(c.was, 'g', 15), QString::number(c.now, 'g', 15));
    // Joining leaves no trailing line break, and an empty list gives an empty string.
    return lines.join(u'\n');
}
