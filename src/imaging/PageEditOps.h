#pragma once

#include "imaging/PageBitmap.h"
#include "imaging/PageRegion.h"

#include <QColor>
#include <cstdint>
#include <functional>

// Pixel operations of the page edits (page window and image documents). Each works on the page
// as it is stored, leaves the page as it was when it fails (a new buffer is taken before anything
// changes) and reports how far it is in percent through the imaging status callback
// (ReportImgStatus). Results are ImgResult codes: ImgOk, ImgFailure (no page, bad argument),
// ImgErrNoMemory.
//
// Colours: white is the white of the page's depth (bit 0 on 1-bit pages, the palette's white
// index on palette pages, RGB(255, 255, 255) on 24-bit pages). Red is RGB(255, 0, 0) on 24-bit
// pages and the palette entry nearest to red on palette pages (entry 1 of the white-red-black
// palette).

// The pixels of the page as viewed become its stored pixels (view perspective 1). Pages already
// at perspective 1 are left alone.
int BakeViewPerspective(CPageBitmap& bitmap);

// Turns the page by 90, 180 or 270 degrees clockwise; the page takes the turned size (and the
// turned resolutions). 1-bit pages are turned by Leptonica.
int RotatePageRightAngle(CPageBitmap& bitmap, int degreesClockwise);

// Turns the page by hundredths of a degree clockwise about its centre, keeping its size: corners
// that leave the page are lost, uncovered areas become white. Each pixel takes the colour of the
// source pixel under its centre (no new colours, so 1-bit and palette pages stay exact).
int RotatePageKeepSize(CPageBitmap& bitmap, int hundredthsClockwise);

// Resizes the page to width x height (each pixel takes the source pixel under its centre).
int ResizePage(CPageBitmap& bitmap, int64_t width, int64_t height);

// Cuts the rectangle (left, top, width, height) out of the page; the parts of the rectangle that
// lie outside the page become white.
int TrimPage(CPageBitmap& bitmap, int64_t left, int64_t top, int64_t width, int64_t height);

// Adds white margins of the given widths around the page (none may be negative).
int AddWhiteBorder(CPageBitmap& bitmap, int64_t left, int64_t top, int64_t right, int64_t bottom);

// The pixel value a colour is written with: 24-bit pages the colour itself, 1-bit pages 1 for a
// dark colour and 0 for a light one, palette pages the nearest palette entry (the first of
// equals; on a white-red-black page red is entry 1).
uint32_t PixelValueFor(const CPageBitmap& bitmap, QRgb colour);

// Calls run(y, x0, x1) for every run of stored pixels [x0, x1) of row y that the region (given as
// the page is viewed) covers: the painter clipped to the region that the region edits use.
void ForEachRegionRun(const CPageBitmap& bitmap, const CPageRegion& viewedRegion,
                      const std::function<void(int64_t y, int64_t x0, int64_t x1)>& run);

// Sets one stored pixel to a value from PixelValueFor.
void PutPixelValue(CPageBitmap& bitmap, int64_t x, int64_t y, uint32_t value);
uint32_t PixelValueAt(const CPageBitmap& bitmap, int64_t x, int64_t y);

// Hatch patterns of 8 x 8 pixels, laid from the page's top-left corner as the page is viewed.
enum HatchStyle { HatchNone = -1, HatchBDiagonal = 0, HatchVertical = 1, HatchHorizontal = 2 };
// True when the hatch draws the viewed pixel (x, y).
bool HatchCovers(HatchStyle style, int64_t x, int64_t y);
// Draws the hatch in the region with the colour (the background is left as it is). The page
// must hold the colour (PixelValueFor decides the value written).
int HatchRegion(CPageBitmap& bitmap, const CPageRegion& viewedRegion, HatchStyle style, QRgb colour);

// Every pixel of the rectangle (as viewed) of an 8-bit page whose index is not `white` takes
// `index`: the conversion of a one-rectangle selection by palette indexes.
int SetNonWhiteIndexes(CPageBitmap& bitmap, const QRect& viewedRect, uint8_t white, uint8_t index);
// Pixel by pixel over the rectangle (as viewed): black-and-white turns every colour that is not
// RGB(255, 255, 255) black; white-and-red turns black pixels red and leaves other colours.
enum AreaConversion { AreaToBlackWhite, AreaToWhiteRed };
int ConvertAreaColours(CPageBitmap& bitmap, const QRect& viewedRect, AreaConversion conversion);

// Every pixel of plane that is not white makes the page pixel under it red; plane's top-left lies
// at the viewed point (x, y) of the page, both pages taken as viewed. The page must hold red (a
// palette page with a red entry or a 24-bit page).
int MergeRedPlaneAt(CPageBitmap& page, const CPageBitmap& plane, int64_t x, int64_t y);
