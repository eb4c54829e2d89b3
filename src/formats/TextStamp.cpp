/*
 * Puts a stamp of fixed text, date and time, and file name into a corner of a page bitmap, or of
 * the pages of an image file one after another. The settings come as a record from the installed
 * provider or the stored user value; text, font and rectangle are derived from it in that order,
 * since the rectangle is measured with the finished font and text. One drawing routine joins these
 * steps, the single-bitmap calls turn its outcome into a message and 1 or 0, and the all-pages
 * call loads, stamps and saves each page through them. The provider is shared state guarded by a
 * mutex.
 */
#include "formats/TextStamp.h"

#include "base/StringPatternRec.h"
#include "platform/TextCodec.h"

#include "formats/ImageFileOps.h"
#include "formats/RedBlackPlanes.h"
#include "imaging/ColourResolution.h"
#include "imaging/ImageCodec.h"
#include "imaging/PageFormatRegistry.h"
#include "imaging/PageTextPainter.h"
#include "platform/MessageBox.h"
#include "platform/SettingsStore.h"
#include "platform/StringTable.h"

#include <QApplication>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLocale>
#include <QMainWindow>
#include <QPointer>
#include <QProgressBar>
#include <QStatusBar>
#include <mutex>

namespace {

constexpr int kMsgStampOutside = 2060;
constexpr int kMsgBusy = 207;

std::mutex g_providerMutex;
std::function<TextStampRecord()> g_viewerProvider;

// The status bar panes the all-pages stamp uses: pane 1 a text, pane 2 a progress bar.
struct StatusProgress {
    // Both pointers are QPointers, so they turn null if the main window goes away during a long
    // run, and Step and End then do nothing.
    QPointer<QStatusBar> bar;
    QPointer<QProgressBar> progress;
    void Begin(int pages) {
        bar = GetMainFrameStatusBar();
        // Without a status bar the progress pointer stays null too, which makes the later Step and
        // End calls harmless.
        if (!bar)
            return;
        bar->showMessage(LoadResString(kMsgBusy));
        progress = new QProgressBar(bar);
        progress->setTextVisible(false);
        progress->setRange(0, pages);
        progress->setValue(0);
        bar->addPermanentWidget(progress);
    }
    void Step(int value) {
        if (progress)
            progress->setValue(value);
    }
    void End() {
        if (progress) {
            progress->setValue(0);
            // Deleting the widget also takes it out of the status bar and nulls the QPointer, so a
            // second End finds nothing to delete.
            delete progress;
        }
        if (bar)
            bar->clearMessage();
    }
};

} // namespace

// Turns the stored record into the stamp's own settings: nonzero flags become true and the
// fixed-size strings become QStrings. corner and dateForm are copied unchecked, so the switches
// that use them must cope with other values.
TextStampRecord TextStampRecordFrom(const StringPatternRec& rec) {
    TextStampRecord r;
    r.corner = rec.corner;
    r.xOffsetMm = rec.offsetXMm;
    r.yOffsetMm = rec.offsetYMm;
    r.textOn = rec.fixedTextOn != 0;
    r.dateOn = rec.dateTimeOn != 0;
    r.dateForm = rec.dateForm;
    r.fileNameOn = rec.fileNameOn != 0;
    r.sizePercent = rec.sizePercent;
    r.fontName = FromFixed(rec.fontName);
    r.text = FromFixed(rec.fixedText);
    return r;
}

// Replaces the provider under the lock. An empty function brings back the stored user settings as
// the source.
void SetViewerStampRecordProvider(std::function<TextStampRecord()> provider) {
    std::lock_guard lock(g_providerMutex);
    g_viewerProvider = std::move(provider);
}

TextStampRecord ViewerStampRecord() {
    {
        std::lock_guard lock(g_providerMutex);
        // The provider runs while the mutex is held, and the mutex is not recursive: a provider
        // that calls ViewerStampRecord or SetViewerStampRecordProvider would block itself.
        if (g_viewerProvider)
            return g_viewerProvider();
    }
    StringPatternRec rec;
    // The defaults must be in place before the stored bytes are read over them, because there may
    // be no stored value.
    InitStringPatternRec(rec);
    StringPatternRecFromBytes(
        CSettingsStore(CSettingsStore::User)
            .GetBinary(QStringLiteral("Settings"), QStringLiteral("StringPatternRecViewer")),
        rec);
    return TextStampRecordFrom(rec);
}

QStatusBar* GetMainFrameStatusBar() {
    QWidget* w = QApplication::activeWindow();
    auto* main = qobject_cast<QMainWindow*>(w ? w->window() : nullptr);
    // The active window may be missing or may be a dialog; then the first main window among the
    // top-level widgets is taken.
    if (!main) {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if ((main = qobject_cast<QMainWindow*>(top)))
                break;
        }
    }
    // QMainWindow creates an empty status bar on the first request, so null comes back only when
    // no main window was found.
    return main ? main->statusBar() : nullptr;
}

// Builds the stamp line by line in the fixed order text, date, file name. With all three on, the
// result has the form "SAMPLE", "2024/03/05 09:07", "scan.tif", joined by line breaks.
QString FormatTextStamp(const TextStampRecord& rec, const QDateTime& time, const QString& fileName) {
    QString text;
    if (rec.textOn)
        text = rec.text;
    if (rec.dateOn) {
        const QDate d = time.date();
        const QTime t = time.time();
        QString date;
        switch (rec.dateForm) {
        case 0:
            date = QString::asprintf("%04d/%02d/%02d %02d:%02d", d.year(), d.month(), d.day(), t.hour(),
                                     t.minute());
            break;
        case 1:
            date = QString::asprintf("%02d/%02d/%04d %02d:%02d", d.day(), d.month(), d.year(), t.hour(),
                                     t.minute());
            break;
        case 2:
            date = QString::asprintf("%02d/%02d/%04d %02d:%02d", d.month(), d.day(), d.year(), t.hour(),
                                     t.minute());
            break;
        case 3: {
            // The locale's long date as the system's long-date setting writes it (year, month and
            // day, no weekday: "2024年3月5日"), a blank, then the time.
            const QLocale locale(QLocale::Japanese, QLocale::Japan);
            // The format comes from the fixed Japanese locale, not from the user's, and loses its
            // weekday part before the date is written with it.
            const QString longDate =
                locale.dateFormat(QLocale::LongFormat).remove(QStringLiteral("dddd")).trimmed();
            date = locale.toString(d, longDate) + QLatin1Char(' ') +
                   QString::asprintf("%02d:%02d", t.hour(), t.minute());
        } break;
        default:
            break;
        }
        // The break is added only after existing text, so a fixed text that is off or empty leaves
        // no blank first line.
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += date;
    }
    if (rec.fileNameOn) {
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += fileName;
    }
    return text;
}

int TextStampCellHeight(const TextStampRecord& rec, int resolution) {
    // At 100 percent the cell is a quarter of the resolution: 400 dpi gives 100 pixels, 200 dpi
    // gives 50. The division truncates, so 300 dpi at 75 percent gives 56.
    return resolution * rec.sizePercent / 400;
}

QFont MakeTextStampFont(const TextStampRecord& rec, int resolution) {
    QFont font(rec.fontName);
    font.setWeight(QFont::Normal);
    font.setStyleStrategy(QFont::PreferAntialias);
    // Qt needs a pixel size above zero, so a very small size or resolution is raised to 1.
    const int cell = std::max(1, TextStampCellHeight(rec, resolution));
    // The height is the cell height (ascent + descent), as the stamp's size is defined.
    font.setPixelSize(cell);
    // A font's line height usually differs from its pixel size, so the size is scaled once by the
    // ratio found. With a cell of 100 and a measured height of 125, the size becomes 100 * 100 /
    // 125 = 80.
    const int measured = QFontMetrics(font).height();
    if (measured > 0 && measured != cell)
        font.setPixelSize(std::max(1, cell * cell / measured));
    return font;
}

StampRect CalcTextStampRect(const TextStampRecord& rec, const QFontMetrics& metrics, const QString& text,
                            const StampRect& page, int resolution) {
    // Pixels per millimetre. At 400 dpi an offset of 10 mm is 157.48 pixels, cut to 157.
    const double k = resolution / 25.4;
    const int64_t dx = static_cast<int64_t>(rec.xOffsetMm * k);
    const int64_t dy = static_cast<int64_t>(rec.yOffsetMm * k);
    // Only the width and height of the result are used. No word wrap is requested, so the box
    // passed in does not break lines; only the line breaks in the text do.
    const QRect measured = metrics.boundingRect(QRect(0, 0, static_cast<int>(page.Width() / 2), 100),
                                                Qt::AlignLeft | Qt::AlignTop, text);
    StampRect r{0, 0, measured.width(), measured.height()};
    const int64_t w = r.Width(), h = r.Height();
    const int64_t W = page.Width(), H = page.Height();
    switch (rec.corner) {
    case 0:
        r = {dx, dy, dx + w, dy + h};
        break;
    case 1:
        r = {W - dx - w, dy, W - dx, dy + h};
        break;
    case 2:
        r = {dx, H - dy - h, dx + w, H - dy};
        break;
    case 3:
        // On a page of 1000 x 800 with offsets of 100 and a text of 200 x 50, this gives left 700,
        // top 650, right 900, bottom 700.
        r = {W - dx - w, H - dy - h, W - dx, H - dy};
        break;
    // An unknown corner keeps the text at the page origin, without the offsets.
    default:
        break;
    }
    return r;
}

int DrawTextStamp(int colourType, CPageBitmap& bmp, const QString& path, const TextStampRecord& rec,
                  const QDateTime& time, bool& overflow) {
    overflow = false;
    if (!bmp.IsAllocated())
        return ImgFailure;
    bmp.FreeRegion();
    const int depth = bmp.BitsPerPixel();
    // A black stamp is drawn at the page's present depth, and a 24-bit page can take every stamp
    // colour, so neither is converted.
    if (depth != 24 && colourType != StampBlack) {
        const bool greyPage = depth == 8 && bmp.GreyPaletteKind() != 0;
        int target = 8;
        // A grey palette cannot show red, and a colour palette need not hold the stamp's grey, so
        // these two cases go to full colour.
        if ((colourType == StampRed && depth == 8 && greyPage) ||
            (colourType == StampGrey && depth == 8 && !greyPage))
            target = 24;
        // An 8-bit page that stays at 8 bits keeps its own palette: this holds for grey on a grey
        // page and red on a colour palette page.
        if (depth != target) {
            const std::vector<RgbQuad> pal =
                (target == 8 && colourType == StampGrey) ? NewGreyPalette() : NewWhiteRedBlackPalette();
            if (const int r = ChangeColourResolution(bmp, target, ColourUsePalette, pal.data(), 256);
                r != ImgOk)
                return r;
        }
    }
    QColor colour(0, 0, 0);
    if (colourType == StampRed)
        colour = QColor(255, 0, 0);
    else if (colourType == StampGrey)
        colour = QColor(0x80, 0x80, 0x80);
    const int dpi = static_cast<int>(bmp.XResolution() + 0.5);
    const QString text = FormatTextStamp(rec, time, QFileInfo(path).fileName());
    const QFont font = MakeTextStampFont(rec, dpi);
    StampRect page{0, 0, bmp.Width(), bmp.Height()};
    // For a quarter-turned bitmap width and height change places, so the corner and the fit are
    // worked out on the turned page.
    if (bmp.IsQuarterTurned())
        page = {0, 0, bmp.Height(), bmp.Width()};
    const StampRect r = CalcTextStampRect(rec, QFontMetrics(font), text, page, dpi);
    // Right and bottom are exclusive, so a stamp ending at 1000 still fits a page 1000 pixels
    // wide.
    const bool inside =
        r.left >= page.left && r.top >= page.top && r.right <= page.right && r.bottom <= page.bottom;
    if (!inside || r.Width() <= 0 || r.Height() <= 0) {
        overflow = true;
        return ImgOk;
    }
    // The alignment matters when lines differ in length: at the right-hand corners the shorter
    // ones end at the right edge too.
    const int align = (rec.corner == 1 || rec.corner == 3) ? Qt::AlignRight : Qt::AlignLeft;
    const QRect rect(static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.Width()),
                     static_cast<int>(r.Height()));
    return CPageTextPainter::DrawText(bmp, rect, text, font, colour, align) ? ImgOk : ImgFailure;
}

int StampTextOnBitmapWith(int colourType, CPageBitmap& bmp, const QString& path, const TextStampRecord& rec,
                          const QDateTime& time) {
    bool overflow = false;
    const int r = DrawTextStamp(colourType, bmp, path, rec, time, overflow);
    // A stamp that does not fit comes back as ImgOk with overflow set, so the flag must be tested
    // before the result is read as success.
    if (r == ImgOk && overflow) {
        AppMessageBoxId(kMsgStampOutside, MB_OK);
        return 0;
    }
    return r == ImgOk ? 1 : 0;
}

int StampTextOnBitmap(int colourType, CPageBitmap& bmp, const QString& path) {
    // Settings and clock are read anew on each call, so pages stamped in one long run can show
    // different minutes.
    return StampTextOnBitmapWith(colourType, bmp, path, ViewerStampRecord(), QDateTime::currentDateTime());
}

int StampTextOnAllPages(QProgressBar** progress, const QString& file, const QString& pathText,
                        int colourType) {
    const int count = GetImagePageCount(file);
    if (count <= 0)
        return 0;
    const ImageOpsSettings s = CurrentImageOpsSettings();
    const bool bigEndian = s.tiffByteOrderIntel == 0;
    // This object has no destructor to tidy up. After Begin, failures must leave the loop with
    // break, not return, so that End still removes the progress bar and message.
    StatusProgress status;
    status.Begin(count);
    CPageFileWriter writer;
    bool sessionOpen = false;
    int result = 1;
    for (int i = 1; i <= count && result == 1; ++i) {
        status.Step(i - 1);
        CPageBitmap bmp;
        CImageFileInfo info;
        ReadImageFileInfo(file, i, false, info);
        // The caller's bar counts rows of the current page, while the status bar counts pages. The
        // height is capped because the range takes an int.
        if (progress && *progress) {
            (*progress)->setRange(0, static_cast<int>(std::min<int64_t>(info.height, INT32_MAX)));
            (*progress)->setValue(0);
        }
        // Any stamp result but 1 ends the run, so the message about a stamp that does not fit
        // appears at most once.
        if (CImageCodec::LoadPage(file, i, 0, LoadNormal, bmp,
                                  [&](int64_t row) { ReportLoadProgress(row, progress); }) != ImgOk ||
            StampTextOnBitmap(colourType, bmp, pathText) != 1) {
            result = 0;
            break;
        }
        // The page is classified as the stamp left it: a 1-bit page stamped in red is a
        // white/red/black palette page now, and saving it as a grey page would lose the red.
        const bool palette = bmp.BitsPerPixel() == 8 && bmp.GreyPaletteKind() == 0;
        const bool grey = bmp.BitsPerPixel() == 8 && !palette;
        const int format = ChooseSaveFormat(file, bmp.BitsPerPixel(), palette);
        int r;
        // A format with a writing handler has its page replaced in the file at once; the other
        // formats go through the shared writer session.
        if (auto handler = FindWritingHandler(format)) {
            r = handler->SavePage(file, bmp, format, s.jpegQFactor, i,
                                  SaveOptReplacePage | (bigEndian ? uint32_t(SaveOptBigEndian) : 0u) |
                                      (grey ? uint32_t(SaveOptGreyPage) : 0u));
        } else {
            // One session: pages are read from the file as it is and written into its new copy.
            if (!sessionOpen) {
                // Opened at the first page that needs it. The size passed counts all pages as
                // large as this one at 24 bits, the greatest depth a stamp converts to.
                r = writer.Begin(file, true, bigEndian,
                                 CPageBitmap::RowBytesFor(info.width, 24) * info.height * count);
                sessionOpen = r == ImgOk;
                if (!sessionOpen) {
                    result = 0;
                    break;
                }
            }
            // The description is taken from the bitmap, not from the file information read
            // earlier, because stamping may have changed depth and palette.
            CPageDesc d;
            d.width = bmp.Width();
            d.height = bmp.Height();
            d.bitsPerPixel = bmp.BitsPerPixel();
            d.palette = bmp.Palette();
            d.xResolution = bmp.XResolution();
            d.yResolution = bmp.YResolution();
            d.viewPerspective = bmp.ViewPerspective();
            r = writer.WritePage(i, true, d, format, s.jpegQFactor, grey, [&](int64_t y, uint8_t* row) {
                return SupplySaveRows(bmp, row, y, 1, progress) == 1 ? int(ImgOk) : int(ImgFailure);
            });
        }
        if (r != ImgOk)
            result = 0;
        if (progress && *progress)
            (*progress)->setValue(0);
    }
    // Commit also runs when the loop stopped early, so pages already written to the session are
    // not dropped. If it fails, the whole run counts as failed.
    if (sessionOpen && writer.Commit() != ImgOk)
        result = 0;
    if (progress && *progress)
        (*progress)->setValue(0);
    status.Step(0);
    status.End();
    return result;
}
