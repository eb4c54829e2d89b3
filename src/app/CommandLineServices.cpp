#include "app/CommandLineServices.h"

#include "formats/CKVDDecoder.h"
#include "formats/CPDFParse.h"
#include "formats/ImageFileOps.h"
#include "formats/TiffToPdf.h"
#include "imaging/PageFormatRegistry.h"

#include <QFile>

namespace {

// The program's converters: the imaging layer's file conversion, the KVD library wrapper and the
// PDF image reader, without progress windows.
class ProgramSteps : public IConvertSteps {
public:
    int ConvertImageFile(const QString& source, const QString& target) override {
        // Until a PDF page writer is registered with the imaging layer, PDF targets are written
        // by the TIFF to PDF writer, whose answers map onto the same codes.
        if (target.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive) && !FindWritingHandler(FmtPdf)) {
            QFile file(source);
            if (!file.open(QIODevice::ReadOnly))
                return -1;
            file.close();
            QString error;
            const int r = convertTiffToPdf(target, nullptr, &error, source, true);
            return r == 1 ? 1 : r == -100 ? -100 : 0;
        }
        return ::ConvertImageFile(source, nullptr, target);
    }
    int KvdCreateFromImage(const QString& source, const QString& target) override {
        KVDCONVERTER::CKVDDecoder decoder;
        QString path = source;
        return decoder.CreateFromImage(path, target);
    }
    int KvdDecodeToTiff(const QString& source, const QString& target) override {
        KVDCONVERTER::CKVDDecoder decoder;
        return decoder.DecodeToTIFF(source, target);
    }
    int PdfToTiff(const QString& source, const QString& target) override {
        CPDFParse pdf(source, false);
        if (!pdf.IsValid())
            return -1;
        return pdf.SaveAsTIFF(target) == 1 ? 1 : 0;
    }
};

ProgramSteps g_programSteps;
IConvertSteps* g_convertSteps = &g_programSteps;

} // namespace

IConvertSteps* ProgramConvertSteps() {
    return g_convertSteps;
}
void SetProgramConvertSteps(IConvertSteps* steps) {
    g_convertSteps = steps ? steps : &g_programSteps;
}

namespace {
CommandLineLprPrintFn& LprPrint() {
    static CommandLineLprPrintFn print;
    return print;
}
} // namespace

void SetCommandLineLprPrint(CommandLineLprPrintFn print) {
    LprPrint() = std::move(print);
}
CommandLineLprPrintFn CommandLineLprPrintHook() {
    return LprPrint();
}
