#pragma once

#include "imaging/PageBitmap.h"
#include "imaging/PageRegion.h"
#include "imaging/ViewOrientation.h"

#include <QImage>
#include <QTransform>

// Pixel operations limited to a region of a page. Regions and points are in page pixels as the
// page is viewed (its view perspective applied); the pixels are changed where they are stored.

// The transform from viewed page coordinates to stored ones (pixel corners, not centres).
QTransform ViewToStoredTransform(int perspective, int64_t storedWidth, int64_t storedHeight);

// Fills the region's pixels with white. ImgOk, or ImgFailure without a page.
int FillRegionWhite(CPageBitmap& bitmap, const CPageRegion& region);

// Copies the bounding box of the region (inside the page) into out, at the page's depth, palette
// and view perspective; pixels of the box outside the shape become colour 0, black, at every
// depth. shape (optional) receives the region moved to the box's top-left. ImgOk, ImgFailure when
// the region holds no pixel of the page, ImgErrNoMemory.
int CopyRegion(const CPageBitmap& bitmap, const CPageRegion& region, CPageBitmap& out,
               CPageRegion* shape = nullptr);

// Writes src onto dst, src's top-left at the viewed point (x, y), each pixel converted to the
// nearest colour dst can hold; what falls outside dst is dropped. ImgOk or ImgFailure.
int CombineAt(CPageBitmap& dst, const CPageBitmap& src, int64_t x, int64_t y);

// The page as viewed, as a QImage (1 bit: Mono; otherwise 32-bit RGB); null when too large.
QImage ViewedImage(const CPageBitmap& bitmap);
// A page bitmap from an image: 1 bit for two-colour black-and-white images, 8-bit grey for grey
// images, 24 bits otherwise. False when memory is short or the image is null.
bool BitmapFromImage(const QImage& image, CPageBitmap& bitmap);
