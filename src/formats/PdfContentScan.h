#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// What an operator of a PDF content stream does to the page.
enum class PdfOpKind {
    Save,        // q
    Restore,     // Q
    Transform,   // cm
    State,       // line widths, colours, rendering intent, graphics state dictionaries ...
    PathBuild,   // m l c v y h re: a path that nothing is painted with yet
    Clip,        // W W*
    EndPath,     // n: ends a path without painting it
    PathPaint,   // S s f F f* B B* b b*
    TextObject,  // BT ET
    TextState,   // Tc Tw Tz TL Tf Tr Ts Td TD Tm T*
    TextShow,    // Tj TJ ' "
    Marked,      // BMC BDC EMC MP DP
    Compat,      // BX EX
    XObject,     // Do
    InlineImage, // BI (ID EI)
    Shading,     // sh
    Type3Glyph,  // d0 d1
    Unknown,
};
PdfOpKind PdfClassifyOperator(std::string_view op);

// An affine matrix [a b c d e f] as PDF writes them: a point (x, y) goes to
// (a x + c y + e, b x + d y + f).
struct PdfMatrix {
    double m[6] = {1, 0, 0, 1, 0, 0};
    // This matrix followed by `after`: "m cm" on the current matrix ctm makes m.Times(ctm).
    PdfMatrix Times(const PdfMatrix& after) const;
};

// The state a content stream sets that the scan follows.
struct PdfScanState {
    PdfMatrix ctm;
    int textRenderMode = 0; // Tr (3: invisible)
    // The fill colour as red, green and blue from 0 to 1 (g, rg, k, and sc/scn with one, three or
    // four numbers): what a stencil image (/ImageMask) paints with. Black until set.
    double fill[3] = {0, 0, 0};
};

// Reads a content stream operator by operator, following q/Q and cm, and hands every Do to the
// caller with the matrix it draws under. It stops at the first operator that makes the page
// more than the images it draws (PaintsBesideImages), so that such a page is refused rather
// than kept without it.
class CPdfContentScan {
public:
    // name: the XObject's resource name (with its "/"); false from the callback ends the scan
    // with failure.
    using DrawFn = std::function<bool(const std::string& name, const PdfScanState& state)>;

    // True when the whole stream was read and paints nothing but through Do.
    bool Scan(std::string_view content, const PdfMatrix& start, const DrawFn& draw);

    // The one place that decides which operators a page of images may hold besides its Do:
    // anything that paints (paths, visible text, shadings, inline images, glyph descriptions)
    // makes it more than images; invisible text (render mode 3) does not.
    static bool PaintsBesideImages(PdfOpKind kind, const PdfScanState& state);

    // The last Scan met text shown (invisible, as any other is refused): the page has a text layer.
    bool ShowsText() const { return m_showsText; }

private:
    std::vector<PdfScanState> m_stack;
    bool m_showsText = false;
};
