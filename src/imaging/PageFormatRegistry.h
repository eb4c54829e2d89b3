#pragma once

#include "imaging/ImageFileInfo.h"
#include "imaging/PageBitmap.h"

#include <QString>
#include <functional>
#include <memory>

// Further page formats (the PDF variants) are connected here by the code that reads and writes
// them: the imaging layer asks each registered handler whether it recognises a file it cannot
// read itself, and which handler writes a format code it does not write itself.
class IPageFormatHandler {
public:
    virtual ~IPageFormatHandler() = default;
    // True when the handler reads this file.
    virtual bool Recognises(const QString& path) const = 0;
    // True when the handler writes this format code.
    virtual bool Writes(int format) const = 0;
    virtual int ReadInfo(const QString& path, int page, bool wantPageCount, CImageFileInfo& info) = 0;
    virtual int LoadPage(const QString& path, int page, CPageBitmap& bitmap) = 0;
    // Writes the bitmap as page `pageNumber` (1-based) of the target; optionFlags are ImgSaveOption bits.
    virtual int SavePage(const QString& path, const CPageBitmap& bitmap, int format, int quality,
                         int pageNumber, uint32_t optionFlags) = 0;
    // Writes page `page` (1-based) of the file `source`, at bpp bits per pixel (0 = its own), as
    // page `pageNumber` of the target without holding the page whole in memory. The default,
    // ImgErrUnsupported, tells the caller to load the page and hand it to SavePage.
    virtual int ConvertPage(const QString& source, int page, int bpp, const QString& target, int format,
                            int quality, int pageNumber, uint32_t optionFlags,
                            const std::function<void(int64_t row)>& progress) {
        (void)source, (void)page, (void)bpp, (void)target, (void)format, (void)quality, (void)pageNumber,
            (void)optionFlags, (void)progress;
        return ImgErrUnsupported;
    }
};

void RegisterPageFormatHandler(std::shared_ptr<IPageFormatHandler> handler);
void UnregisterPageFormatHandler(const std::shared_ptr<IPageFormatHandler>& handler);
std::shared_ptr<IPageFormatHandler> FindReadingHandler(const QString& path);
std::shared_ptr<IPageFormatHandler> FindWritingHandler(int format);
