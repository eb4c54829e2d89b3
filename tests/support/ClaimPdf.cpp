/*
 * Builds a one-page PDF in memory from the claims it is given and can write it to a file. The
 * claimed sizes are never compared with the image data, so a test can make them disagree. ClaimPdf
 * and WriteClaimPdf wrap a single image as a page; PagePdf does the real work, numbering the
 * objects, noting where each begins and closing with the cross-reference table.
 */
#include "support/ClaimPdf.h"

#include <QFile>
#include <vector>

namespace fixtures {

namespace {

QByteArray ImageObject(const PdfClaim& c, const QByteArray& extra) {
    QByteArray image = "<< /Type /XObject /Subtype /Image /Width " + QByteArray::number(c.width) +
                       " /Height " + QByteArray::number(c.height) + " /BitsPerComponent " +
                       QByteArray::number(c.bitsPerComponent);
    // An empty colour space makes the image a stencil.
    image += c.colourSpace.isEmpty() ? QByteArray(" /ImageMask true") : " /ColorSpace " + c.colourSpace;
    if (!c.filter.isEmpty())
        image += " /Filter " + c.filter;
    if (!c.decodeParms.isEmpty())
        image += " /DecodeParms " + c.decodeParms;
    if (!extra.isEmpty())
        image += " " + extra;
    // /Length is the true size of the stored data, whatever width and height claim; the line break
    // before endstream is not counted.
    return image + " /Length " + QByteArray::number(c.data.size()) + " >>\nstream\n" + c.data + "\nendstream";
}

} // namespace

QByteArray ClaimPdf(const PdfClaim& c) {
    PdfPageClaim page;
    page.images = {c};
    return PagePdf(page);
}

QByteArray PagePdf(const PdfPageClaim& p) {
    if (p.images.empty())
        return {};
    const PdfClaim& first = p.images.front();
    const QByteArray w = QByteArray::number(p.pageWidth > 0 ? p.pageWidth : first.width),
                     h = QByteArray::number(p.pageHeight > 0 ? p.pageHeight : first.height);
    const QByteArray content =
        p.content.isEmpty() ? "q " + w + " 0 0 " + h + " 0 0 cm /Im1 Do Q\n" : p.content;
    QByteArray xobjects;
    // Objects 1 to 4 are fixed, so /Im1 is object 5 and /Im2 object 6. The images must be appended
    // below in this same order.
    for (size_t i = 0; i < p.images.size(); ++i)
        xobjects += " /Im" + QByteArray::number(qsizetype(i + 1)) + " " +
                    QByteArray::number(qsizetype(i + 5)) + " 0 R";
    std::vector<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + w + " " + h + "] /Resources << /XObject <<" +
            xobjects + " >> >> /Contents 4 0 R >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "endstream",
    };
    for (size_t i = 0; i < p.images.size(); ++i)
        objects.push_back(ImageObject(p.images[i], i < p.extras.size() ? p.extras[i] : QByteArray()));
    QByteArray out = "%PDF-1.4\n";
    std::vector<qsizetype> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // Noted before the object is appended: the header takes 9 bytes, so object 1 is at offset
        // 9.
        offsets.push_back(out.size());
        out += QByteArray::number(qsizetype(i + 1)) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    // The count includes the free entry 0: one image makes five objects and a table of 6.
    out += "xref\n0 " + QByteArray::number(qsizetype(objects.size() + 1)) + "\n0000000000 65535 f \n";
    // Readers rely on entries of exactly 20 bytes, hence the zero padding and the space before the
    // line break.
    for (qsizetype at : offsets)
        out += QByteArray::number(at).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(qsizetype(objects.size() + 1)) +
           " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

PdfClaim StencilClaim(int width, int height, const QByteArray& samples) {
    PdfClaim mask;
    mask.width = width;
    mask.height = height;
    mask.bitsPerComponent = 1;
    // PdfClaim starts out as /DeviceGray, which would make this an ordinary image.
    mask.colourSpace.clear();
    mask.data = samples;
    return mask;
}

bool WriteClaimPdf(const QString& path, const PdfClaim& claim) {
    PdfPageClaim page;
    page.images = {claim};
    return WritePagePdf(path, page);
}

bool WritePagePdf(const QString& path, const PdfPageClaim& page) {
    const QByteArray bytes = PagePdf(page);
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace fixtures
