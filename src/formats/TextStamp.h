#pragma once

#include "imaging/PageBitmap.h"

#include <QByteArray>
#include <QDateTime>
#include <QFont>
#include <QString>
#include <functional>

class QFontMetrics;
class QProgressBar;
class QStatusBar;

struct StringPatternRec;

// The text-stamp settings the stamp uses, by meaning (from a StringPatternRec).
struct TextStampRecord {
    int corner = 0; // 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right
    int xOffsetMm = 10;
    int yOffsetMm = 10;
    bool textOn = true;
    bool dateOn = true;
    int dateForm = 0; // 0 to 3
    bool fileNameOn = true;
    int sizePercent = 100;
    QString fontName = QStringLiteral("MS UI Gothic");
    QString text = QStringLiteral("SAMPLE");
};
TextStampRecord TextStampRecordFrom(const StringPatternRec& rec);

// The image viewer's stamp settings. By default the per-user value "StringPatternRecViewer" of
// section "Settings" (the defaults when there is none); the application installs its own
// provider (its m_StringPatternRecViewer).
void SetViewerStampRecordProvider(std::function<TextStampRecord()> provider);
TextStampRecord ViewerStampRecord();

// Colour types of a stamp.
enum StampColour { StampBlack = 0, StampRed = 1, StampGrey = 2 };

// A rectangle in page pixels; right and bottom are exclusive.
struct StampRect {
    int64_t left = 0, top = 0, right = 0, bottom = 0;
    int64_t Width() const { return right - left; }
    int64_t Height() const { return bottom - top; }
    bool operator==(const StampRect&) const = default;
};

// The status bar of the main window (null when there is none).
QStatusBar* GetMainFrameStatusBar();

// The stamp text: the enabled lines joined by "\n".
QString FormatTextStamp(const TextStampRecord& record, const QDateTime& time, const QString& fileName);
// The font: cell height = resolution x size / 400 pixels, normal weight, antialiased.
QFont MakeTextStampFont(const TextStampRecord& record, int resolution);
// The cell height MakeTextStampFont aims for.
int TextStampCellHeight(const TextStampRecord& record, int resolution);
// The stamp rectangle for a page rectangle, measured with the font's metrics.
StampRect CalcTextStampRect(const TextStampRecord& record, const QFontMetrics& metrics, const QString& text,
                            const StampRect& page, int resolution);
// Draws the viewer's stamp (local time now, file name of path) on the bitmap. 1 = drawn; 0 = not
// drawn (message 2060 when the stamp does not fit the page).
int StampTextOnBitmap(int colourType, CPageBitmap& bitmap, const QString& path);
// The stamp without messages: the page is taken to the depth the colour needs (a grey stamp on a
// 1-bit page: 8-bit grey; red on an 8-bit grey page or grey on a palette page: 24 bits; else 8
// bits with the white-red-black palette), then the text is drawn at the record's corner. A stamp
// that would leave the page draws nothing and sets overflow (result ImgOk). ImgOk, or the failure
// of the depth change or of the drawing. path names the file in the stamp (its file-name part).
int DrawTextStamp(int colourType, CPageBitmap& bitmap, const QString& path, const TextStampRecord& record,
                  const QDateTime& time, bool& overflow);
// The same with a given record and time and message 2060 when the stamp does not fit (StampTextOnBitmap
// calls it).
int StampTextOnBitmapWith(int colourType, CPageBitmap& bitmap, const QString& path,
                          const TextStampRecord& record, const QDateTime& time);
// Stamps every page of file (pathText names the file in the stamp) and writes each back in place.
// 1 = every page stamped; 0 = stopped at a failure (the pages before it stay stamped).
int StampTextOnAllPages(QProgressBar** progress, const QString& file, const QString& pathText,
                        int colourType);
