#pragma once
// One sheet of paper in the simulated feeder: generated content or an image file, rendered row by
// row at any pixel density.

#include "praxsdrv/PraxsSimControl.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class CSimSheet {
public:
    explicit CSimSheet(const praxssim::SheetDescription& desc);

    // Loads the image file of an image sheet; false with a message when it cannot be read.
    bool Load(std::string* error);

    const praxssim::SheetDescription& Description() const { return m_description; }
    double WidthMm() const { return m_widthMm; }
    double LengthMm() const { return m_lengthMm; }

    // Renders output row `row` of `width` pixels into rgb (3 bytes a pixel). Output pixel (i, row)
    // shows the paper point ((i + 0.5) / xDpi + xOffsetIn, (row + 0.5) / yDpi + yOffsetIn) in
    // inches; outside the paper the row is white.
    void RenderRow(int row, int width, double xDpi, double yDpi, double xOffsetIn, double yOffsetIn,
                   uint8_t* rgb) const;

private:
    struct Image {
        int width = 0;
        int height = 0;
        double dpi = 200.0;
        std::vector<uint8_t> rgb;
    };
    static bool LoadTiff(const std::string& path, Image* image, std::string* error);
    // Decodes the JPEG file open at `f` (left open); `path` names it in the message.
    static bool LoadJpeg(FILE* f, const std::string& path, Image* image, std::string* error);
    void RenderGenerated(int row, int width, double xDpi, double yDpi, double xOffsetIn, double yOffsetIn,
                         uint8_t* rgb) const;
    void RenderText(double yMm, int width, double xDpi, double xOffsetIn, uint8_t* rgb) const;

    praxssim::SheetDescription m_description;
    double m_widthMm = 210.0;
    double m_lengthMm = 297.0;
    std::shared_ptr<Image> m_image;
};
