/*
 * Walks a page's content stream to find out whether it paints anything besides XObjects, and hands
 * each XObject drawn to a callback with the transform and fill colour in force. Operands are
 * collected until an operator arrives, which is classified, applied to the current state and then
 * clears them. Saving and restoring push and pop that state on m_stack. The scan ends with false
 * at the first mark painted in another way, at too deep nesting or when the callback refuses;
 * invisible text is let through and noted in m_showsText.
 */
#include "formats/PdfContentScan.h"

#include "formats/PdfSyntax.h"

#include <algorithm>
#include <cstdlib>
#include <string>

// Names are matched whole and with case, since "w" and "W" or "f" and "f*" are different
// operators. A name not in the table is Unknown, which the scan passes over like an operator
// without effect.
PdfOpKind PdfClassifyOperator(std::string_view op) {
    struct Entry {
        const char* name;
        PdfOpKind kind;
    };
    static const Entry kOps[] = {
        {"q", PdfOpKind::Save},         {"Q", PdfOpKind::Restore},      {"cm", PdfOpKind::Transform},
        {"w", PdfOpKind::State},        {"J", PdfOpKind::State},        {"j", PdfOpKind::State},
        {"M", PdfOpKind::State},        {"d", PdfOpKind::State},        {"ri", PdfOpKind::State},
        {"i", PdfOpKind::State},        {"gs", PdfOpKind::State},       {"CS", PdfOpKind::State},
        {"cs", PdfOpKind::State},       {"SC", PdfOpKind::State},       {"SCN", PdfOpKind::State},
        {"sc", PdfOpKind::State},       {"scn", PdfOpKind::State},      {"G", PdfOpKind::State},
        {"g", PdfOpKind::State},        {"RG", PdfOpKind::State},       {"rg", PdfOpKind::State},
        {"K", PdfOpKind::State},        {"k", PdfOpKind::State},        {"m", PdfOpKind::PathBuild},
        {"l", PdfOpKind::PathBuild},    {"c", PdfOpKind::PathBuild},    {"v", PdfOpKind::PathBuild},
        {"y", PdfOpKind::PathBuild},    {"h", PdfOpKind::PathBuild},    {"re", PdfOpKind::PathBuild},
        {"W", PdfOpKind::Clip},         {"W*", PdfOpKind::Clip},        {"n", PdfOpKind::EndPath},
        {"S", PdfOpKind::PathPaint},    {"s", PdfOpKind::PathPaint},    {"f", PdfOpKind::PathPaint},
        {"F", PdfOpKind::PathPaint},    {"f*", PdfOpKind::PathPaint},   {"B", PdfOpKind::PathPaint},
        {"B*", PdfOpKind::PathPaint},   {"b", PdfOpKind::PathPaint},    {"b*", PdfOpKind::PathPaint},
        {"BT", PdfOpKind::TextObject},  {"ET", PdfOpKind::TextObject},  {"Tc", PdfOpKind::TextState},
        {"Tw", PdfOpKind::TextState},   {"Tz", PdfOpKind::TextState},   {"TL", PdfOpKind::TextState},
        {"Tf", PdfOpKind::TextState},   {"Tr", PdfOpKind::TextState},   {"Ts", PdfOpKind::TextState},
        {"Td", PdfOpKind::TextState},   {"TD", PdfOpKind::TextState},   {"Tm", PdfOpKind::TextState},
        {"T*", PdfOpKind::TextState},   {"Tj", PdfOpKind::TextShow},    {"TJ", PdfOpKind::TextShow},
        {"'", PdfOpKind::TextShow},     {"\"", PdfOpKind::TextShow},    {"BMC", PdfOpKind::Marked},
        {"BDC", PdfOpKind::Marked},     {"EMC", PdfOpKind::Marked},     {"MP", PdfOpKind::Marked},
        {"DP", PdfOpKind::Marked},      {"BX", PdfOpKind::Compat},      {"EX", PdfOpKind::Compat},
        {"Do", PdfOpKind::XObject},     {"BI", PdfOpKind::InlineImage}, {"ID", PdfOpKind::InlineImage},
        {"EI", PdfOpKind::InlineImage}, {"sh", PdfOpKind::Shading},     {"d0", PdfOpKind::Type3Glyph},
        {"d1", PdfOpKind::Type3Glyph},
    };
    for (const Entry& e : kOps)
        if (op == e.name)
            return e.kind;
    return PdfOpKind::Unknown;
}

// Multiplies in the row vector order of PDF, so this matrix acts first and o after it. A scale by
// 2 times a shift by (10, 20) gives 2 0 0 2 10 20; the other way round the shift would double to
// (20, 40).
PdfMatrix PdfMatrix::Times(const PdfMatrix& o) const {
    const double* a = m;
    const double* b = o.m;
    PdfMatrix r;
    r.m[0] = a[0] * b[0] + a[1] * b[2];
    r.m[1] = a[0] * b[1] + a[1] * b[3];
    r.m[2] = a[2] * b[0] + a[3] * b[2];
    r.m[3] = a[2] * b[1] + a[3] * b[3];
    r.m[4] = a[4] * b[0] + a[5] * b[2] + b[4];
    r.m[5] = a[4] * b[1] + a[5] * b[3] + b[5];
    return r;
}

bool CPdfContentScan::PaintsBesideImages(PdfOpKind kind, const PdfScanState& state) {
    switch (kind) {
    case PdfOpKind::PathPaint:
    case PdfOpKind::InlineImage:
    case PdfOpKind::Shading:
    case PdfOpKind::Type3Glyph:
        return true;
    case PdfOpKind::TextShow:
        // Text shown in render mode 3 draws nothing (the invisible text layer OCR puts over a
        // page image); any other text is part of the page.
        return state.textRenderMode != 3;
    default:
        return false;
    }
}

namespace {

// The fill colour that a colour operator sets, by the numbers it is given: one grey, three RGB or
// four CMYK values (device colour, as a page without profiles shows them). A new colour space
// starts again from black; a colour given by a name (a pattern) stays unknown and counts as black.
void SetFillColour(std::string_view op, const std::vector<std::string_view>& operands, PdfScanState& state) {
    // The stroke operators G, RG, K, CS, SC and SCN are not listed and so leave the fill colour
    // alone.
    const bool numbered = op == "g" || op == "rg" || op == "k" || op == "sc" || op == "scn";
    if (op == "cs" || (numbered && !operands.empty() && operands.back()[0] == '/')) {
        std::fill(state.fill, state.fill + 3, 0.0);
        return;
    }
    if (!numbered)
        return;
    const size_t n = operands.size();
    double v[4] = {0, 0, 0, 0};
    // sc and scn do not say which colour space they mean, so the number of operands decides: 1 is
    // grey, 3 RGB, 4 CMYK. Any other count leaves the colour as it was.
    const size_t want = op == "g" ? 1 : op == "rg" ? 3 : op == "k" ? 4 : (n == 1 || n == 3 || n == 4) ? n : 0;
    if (want == 0 || n < want)
        return;
    // The last operands count, so extra ones in front are ignored. Values outside 0 to 1 are
    // clamped.
    for (size_t k = 0; k < want; ++k)
        v[k] = std::clamp(std::strtod(std::string(operands[n - want + k]).c_str(), nullptr), 0.0, 1.0);
    if (want == 1) {
        std::fill(state.fill, state.fill + 3, v[0]);
    } else if (want == 3) {
        std::copy(v, v + 3, state.fill);
    } else {
        // CMYK 0 1 1 0.5 becomes red (1 - 0) * (1 - 0.5) = 0.5, with green and blue 0.
        for (int c = 0; c < 3; ++c)
            state.fill[c] = (1 - v[c]) * (1 - v[3]);
    }
}

} // namespace

// Starts from a fresh state whose transform is start, so an object can be reused for several
// streams. The operand views point into s, which must outlive the call.
bool CPdfContentScan::Scan(std::string_view s, const PdfMatrix& start, const DrawFn& draw) {
    m_stack.clear();
    m_showsText = false;
    PdfScanState state;
    state.ctm = start;
    std::vector<std::string_view> operands;
    auto number = [&](size_t k) { return std::strtod(std::string(operands[k]).c_str(), nullptr); };
    size_t i = 0;
    const size_t n = s.size();
    const std::string text(s); // the value helpers work on std::string
    while (i < n) {
        const char c = s[i];
        if (PdfIsWs(c)) {
            ++i;
        } else if (c == '%') {
            while (i < n && s[i] != '\r' && s[i] != '\n')
                ++i;
        } else if (c == '(' || c == '<' || c == '[') {
            // A string, hex string, dictionary or array: one operand, its contents never operators.
            const size_t end = PdfValueEnd(text, i, n);
            operands.push_back(s.substr(i, end - i));
            // Moves on by at least one byte even when no end is found after i, so that broken
            // input cannot hold the loop in place.
            i = end > i ? end : i + 1;
        } else if (c == '/') {
            const size_t start = i++;
            while (i < n && !PdfIsWs(s[i]) && !PdfIsDelim(s[i]))
                ++i;
            operands.push_back(s.substr(start, i - start));
        } else if (c == ')' || c == '>' || c == ']' || c == '{' || c == '}') {
            ++i; // stray delimiter
        } else {
            const size_t start = i;
            while (i < n && !PdfIsWs(s[i]) && !PdfIsDelim(s[i]))
                ++i;
            const std::string_view token = s.substr(start, i - start);
            const char t = token[0];
            if ((t >= '0' && t <= '9') || t == '-' || t == '+' || t == '.' || token == "true" ||
                token == "false" || token == "null") {
                operands.push_back(token);
                // Skips the clearing at the end of the branch: an operand has to wait for its
                // operator.
                continue;
            }
            const PdfOpKind kind = PdfClassifyOperator(token);
            // Asked before the state changes. It also stops at BI, before the binary data of an
            // inline image could be read as operators.
            if (PaintsBesideImages(kind, state))
                return false;
            switch (kind) {
            case PdfOpKind::Save:
                if (m_stack.size() >= 256)
                    return false; // no page of images nests this deep
                m_stack.push_back(state);
                break;
            case PdfOpKind::Restore:
                // A Q without a matching q is ignored and the current state goes on.
                if (!m_stack.empty()) {
                    state = m_stack.back();
                    m_stack.pop_back();
                }
                break;
            case PdfOpKind::Transform:
                // The last six operands are taken; with fewer the operator is skipped and the
                // transform stays.
                if (operands.size() >= 6) {
                    PdfMatrix m;
                    for (int k = 0; k < 6; ++k)
                        m.m[k] = number(operands.size() - 6 + size_t(k));
                    // The new matrix goes on the left: it applies to coordinates first, and the
                    // transform so far follows.
                    state.ctm = m.Times(state.ctm);
                }
                break;
            case PdfOpKind::State:
                SetFillColour(token, operands, state);
                break;
            case PdfOpKind::TextState:
                if (token == "Tr" && !operands.empty())
                    state.textRenderMode = int(number(operands.size() - 1));
                break;
            case PdfOpKind::TextShow:
                // Only text in render mode 3 gets here, as other text has ended the scan above;
                // the flag therefore means invisible text.
                m_showsText = true;
                break;
            case PdfOpKind::XObject:
                // Do needs a name of at least one character after the slash; without one it draws
                // nothing and the scan goes on.
                if (!operands.empty() && operands.back().size() > 1 && operands.back()[0] == '/' &&
                    !draw(std::string(operands.back()), state))
                    return false;
                break;
            default:
                break;
            }
            operands.clear();
        }
    }
    return true;
}
