/*
 * Changes or measures pages either by handing pixels to an external raster tool through temporary
 * TIFF files or by recolouring a selection in memory. Deskew measuring passes the tool's printed
 * number through DeskewAnswer, DeskewAngleOf and DeskewApplies in that order, so that one place
 * decides what counts as a usable skew. Despeckling sends black and red content through the tool
 * separately and joins the results afterwards. The colour edits first bring the page to a depth
 * that can hold red, then paint.
 */
#include "viewer/PageEditTools.h"

#include "formats/ImageFileOps.h"
#include "formats/RedBlackPlanes.h"
#include "imaging/ColourResolution.h"
#include "imaging/RegionOps.h"
#include "platform/ChildProcess.h"

#include <QFile>
#include <cmath>

int RunHiddenAndWait(const QString& program, const QStringList& arguments, QByteArray* standardOutput) {
    return RunChildProcess(program, arguments, standardOutput);
}

// Only the first printed line counts, so "1150" followed by further lines gives 1150. A run that
// did not start gives -1 and unreadable text gives 0; DeskewAngleOf turns both into no angle. A
// positive exit code is not looked at here.
int DeskewAnswer(int exitCode, const QByteArray& standardOutput) {
    if (exitCode < 0)
        return -1;
    bool ok = false;
    const int value = standardOutput.trimmed().split('\n').value(0).trimmed().toInt(&ok);
    return ok ? value : 0;
}

// 1150 means 1.5 degrees and 850 means -1.5.
double DeskewAngleOf(int answer) {
    return answer < 1 ? 0.0 : (answer - 1000) / 100.0;
}

// The limits fall between whole hundredths: 0.06 is refused and 0.07 accepted, 5.00 accepted and
// 5.01 refused. In tool answers that is 1007 to 1500 and 500 to 993.
bool DeskewApplies(double degrees) {
    const double a = std::fabs(degrees);
    return a > 0.06250000106614 && a < 5.0000000852911;
}

HatchBrush CreateHatchBrushFor(int pattern, bool /*twentyFourBit: red is red at every depth*/) {
    HatchBrush brush;
    if (pattern < 0 || pattern > 5)
        return brush;
    static const HatchStyle styles[] = {HatchBDiagonal, HatchVertical, HatchHorizontal};
    // The remainder picks the direction and the half of the range picks the colour: pattern 4
    // gives style 1, vertical, in red.
    brush.style = styles[pattern % 3];
    brush.colour = pattern >= 3 ? qRgb(255, 0, 0) : qRgb(0, 0, 0);
    return brush;
}

int MeasureDeskew(const CPageBitmap& page, int64_t margin, const QString& toolPath,
                  const QString& trimmedPath, bool& saveFailed) {
    saveFailed = false;
    const PlaneRect inner{margin, margin, page.Width() - margin, page.Height() - margin};
    if (!inner.IsEmpty() && SaveTrimmedMonochromeTIFF(page, inner, trimmedPath) != 1) {
        saveFailed = true;
        return 0;
    }
    // One run of the tool on the file as it is: the turn it asks for, 0 when none applies.
    auto measure = [&]() {
        QByteArray out;
        const int code = RunHiddenAndWait(toolPath, {trimmedPath, QStringLiteral("DESKEW")}, &out);
        const int answer = DeskewAnswer(code, out);
        // The angle is used for the check alone; the result stays in whole hundredths, so 1150
        // returns 150.
        return DeskewApplies(DeskewAngleOf(answer)) ? answer - 1000 : 0;
    };
    // Zero covers both a straight page and an angle out of range, and either one leads to the
    // second run.
    if (const int turn = measure())
        return turn;
    // No clear skew without the margins: the whole page is tried once more.
    if (SaveTrimmedMonochromeTIFF(page, PlaneRect{}, trimmedPath) != 1)
        return 0;
    // The second run reads the same path, which the save above has just overwritten with the
    // untrimmed page.
    return measure();
}

namespace {
// Removes the files of one despeckle run however it ends.
class RunFiles {
public:
    explicit RunFiles(QStringList files) : m_files(std::move(files)) {}
    ~RunFiles() {
        for (const QString& f : m_files)
            QFile::remove(f);
    }
    // A copy would delete the files when it went out of scope, while the run still needs them.
    RunFiles(const RunFiles&) = delete;
    RunFiles& operator=(const RunFiles&) = delete;

private:
    QStringList m_files;
};
} // namespace

int DespeckleWithTool(CPageBitmap& page, const CPageRegion* selection, bool redBlack, int level,
                      const QString& toolPath, const QString& speckPath, const QString& redPath) {
    if (!page.IsAllocated())
        return ImgFailure;
    const QString speckResult = speckPath + QStringLiteral(".dst.tif"),
                  redResult = redPath + QStringLiteral(".dst.tif");
    // Declared before the first file is written, so the early returns below clean up too. Removing
    // a file that was never made does no harm.
    RunFiles files({speckPath, speckResult, redPath, redResult});
    const QString levelText = QString::number(level);
    // The tool cleans one file; true when it answered 0 and wrote its result.
    auto clean = [&](const QString& input, const QString& result) {
        return RunHiddenAndWait(toolPath, {input, QStringLiteral("DESPECK"), levelText}) == 0 &&
               QFile::exists(result);
    };
    CPageBitmap cleaned, cleanedRed;
    if (selection) {
        const bool turned = page.IsQuarterTurned();
        // The selection is in coordinates of the page as viewed, so a quarter turn swaps the
        // sides: a stored 2000 x 3000 page is clipped to 3000 x 2000. The corner of the clipped
        // box is where the cleaned pixels go back.
        const QRect viewed(0, 0, int(turned ? page.Height() : page.Width()),
                           int(turned ? page.Width() : page.Height()));
        const QRect box = selection->Bounds().intersected(viewed);
        CPageBitmap copy;
        if (const int r = CopyRegion(page, *selection, copy); r != ImgOk)
            return r;
        if (redBlack && (SaveRedPlaneTIFF(copy, redPath) != 1 || !clean(redPath, redResult)))
            return ImgFailure;
        if (SaveMonochromeTIFF(speckPath, copy) != 1)
            return ImgFailure;
        // Taken before the copy is freed, because the bitmaps read back from the tool's files get
        // it again before they are joined to the page.
        const int perspective = copy.ViewPerspective();
        copy.Free();
        if (!clean(speckPath, speckResult) || !ReloadBitmapFromFile(cleaned, speckResult))
            return ImgFailure;
        if (redBlack && !ReloadBitmapFromFile(cleanedRed, redResult))
            return ImgFailure;
        cleaned.SetViewPerspective(perspective);
        cleanedRed.SetViewPerspective(perspective);
        // The black result goes in first and the red plane is merged over it at the same corner.
        if (const int r = CombineInRegion(page, cleaned, box.left(), box.top(), *selection); r != ImgOk)
            return r;
        return redBlack ? MergeRedPlaneAt(page, cleanedRed, box.left(), box.top()) : ImgOk;
    }
    if (redBlack && (SaveRedPlaneTIFF(page, redPath) != 1 || !clean(redPath, redResult)))
        return ImgFailure;
    if (SaveMonochromeTIFF(speckPath, page) != 1 || !clean(speckPath, speckResult))
        return ImgFailure;
    // The result becomes the page only once it is whole, so a failing tool loses nothing.
    if (!ReloadBitmapFromFile(cleaned, speckResult))
        return ImgFailure;
    if (redBlack) {
        const std::vector<RgbQuad> wrb = NewWhiteRedBlackPalette();
        if (!ReloadBitmapFromFile(cleanedRed, redResult))
            return ImgFailure;
        // The tool's result has no room for red, so it is raised to 8 bits with the
        // white-red-black palette before the red plane is merged in.
        int r = ChangeColourResolution(cleaned, 8, ColourUsePalette, wrb.data(), 256);
        if (r == ImgOk)
            r = MergeRedPlaneAt(cleaned, cleanedRed, 0, 0);
        if (r != ImgOk)
            return r;
    }
    // The assignment below replaces the whole page object, so its resolution and viewing direction
    // must be carried over first.
    cleaned.SetResolution(page.XResolution(), page.YResolution());
    cleaned.SetViewPerspective(page.ViewPerspective());
    page = std::move(cleaned);
    return ImgOk;
}

int HatchSelection(CPageBitmap& page, const CPageRegion& selection, int pattern) {
    if (pattern >= 3 && pattern <= 5 && page.BitsPerPixel() != 24) {
        const std::vector<RgbQuad> wrb = NewWhiteRedBlackPalette();
        // An 8-bit grey page needs its palette for the shades and has no entry for red, hence 24
        // bits. Black patterns skip this block and keep the page's depth.
        const bool grey = page.BitsPerPixel() == 8 && page.GreyPaletteKind() != 0;
        if (const int r = ChangeColourResolution(page, grey ? 24 : 8, ColourUsePalette, wrb.data(), 256);
            r != ImgOk)
            return r;
    }
    // The depth is asked for again because the change above may have altered it.
    const HatchBrush brush = CreateHatchBrushFor(pattern, page.BitsPerPixel() == 24);
    return HatchRegion(page, selection, brush.style, brush.colour);
}

int ConvertSelectionColours(CPageBitmap& page, const CPageRegion& selection, bool oneRectangle,
                            bool toBlackWhite) {
    const bool grey = page.BitsPerPixel() == 8 && page.GreyPaletteKind() != 0;
    const int target = grey ? 24 : 8;
    // A colour page that already has 8 bits is left alone and keeps its own palette.
    if (page.BitsPerPixel() != target) {
        const std::vector<RgbQuad> wrb = NewWhiteRedBlackPalette();
        if (const int r = ChangeColourResolution(page, target, ColourUsePalette, wrb.data(), 256); r != ImgOk)
            return r;
    }
    if (oneRectangle && page.BitsPerPixel() == 8) {
        uint8_t red = 2, black = 1, white = 0;
        // The positions are looked up in the page's palette rather than assumed, since such a page
        // may order its colours differently. Grey pages are at 24 bits by now and take the pixel
        // path below even for one rectangle.
        FindRedBlackWhiteIndexes(page, red, black, white);
        return SetNonWhiteIndexes(page, selection.Bounds(), white, toBlackWhite ? black : red);
    }
    return ConvertAreaColours(page, selection.Bounds(), toBlackWhite ? AreaToBlackWhite : AreaToWhiteRed);
}
