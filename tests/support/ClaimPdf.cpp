#include "support/ClaimPdf.h"

#include <QFile>
#include <vector>

namespace fixtures {

QByteArray ClaimPdf(const PdfClaim& c) {
    const QByteArray w = QByteArray::number(c.width), h = QByteArray::number(c.height);
    const QByteArray content = "q " + w + " 0 0 " + h + " 0 0 cm /Im1 Do Q\n";
    QByteArray image = "<< /Type /XObject /Subtype /Image /Width " + w + " /Height " + h +
                       " /BitsPerComponent " + QByteArray::number(c.bitsPerComponent) + " /ColorSpace " +
                       c.colourSpace;
    if (!c.filter.isEmpty())
        image += " /Filter " + c.filter;
    if (!c.decodeParms.isEmpty())
        image += " /DecodeParms " + c.decodeParms;
    image += " /Length " + QByteArray::number(c.data.size()) + " >>\nstream\n" + c.data + "\nendstream";
    const std::vector<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + w + " " + h +
            "] /Resources << /XObject << /Im1 5 0 R >> >> /Contents 4 0 R >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "endstream",
        image,
    };
    QByteArray out = "%PDF-1.4\n";
    std::vector<qsizetype> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += QByteArray::number(qsizetype(i + 1)) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    out += "xref\n0 " + QByteArray::number(qsizetype(objects.size() + 1)) + "\n0000000000 65535 f \n";
    for (qsizetype at : offsets)
        out += QByteArray::number(at).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(qsizetype(objects.size() + 1)) +
           " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

bool WriteClaimPdf(const QString& path, const PdfClaim& claim) {
    const QByteArray bytes = ClaimPdf(claim);
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace fixtures
