#pragma once

#include "imaging/ImageFileInfo.h"
#include "imaging/PageBitmap.h"

#include <QString>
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
};

void RegisterPageFormatHandler(std::shared_ptr<IPageFormatHandler> handler);
void UnregisterPageFormatHandler(const std::shared_ptr<IPageFormatHandler>& handler);
std::shared_ptr<IPageFormatHandler> FindReadingHandler(const QString& path);
std::shared_ptr<IPageFormatHandler> FindWritingHandler(int format);
