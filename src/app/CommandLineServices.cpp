#include "app/CommandLineServices.h"

#include "app/CommandLineReport.h"
#include "formats/CKVDDecoder.h"
#include "formats/CPDFParse.h"
#include "formats/ConversionRefusal.h"
#include "formats/ImageFileOps.h"
#include "formats/KvdResult.h"
#include "formats/PdfPageFormatHandler.h"

#include <QFile>

namespace {

// The program's converters: the imaging layer's file conversion, the KVD library wrapper and the
// PDF image reader, without progress windows.
class ProgramSteps : public IConvertSteps {
    // The command line opens no window: why a TIFF source is refused goes into the line the
    // failed command line writes, which names the file the user gave (the source converted here
    // may be a work file of a KVD document's pages).
    static void SayRefused(const QString& source) {
        if (const QString reason = TiffRefusalReason(source); !reason.isEmpty())
            SetCommandLineStepDetail(reason);
    }
    // A page the conversion found it cannot convert: which page and why go into the line the
    // failed command line writes on standard error.
    // Answers whether a page was refused for its data.
    static bool SayPageRefused() {
        const QString reason = CConversionRefusal::Take();
        if (reason.isEmpty())
            return false;
        SetCommandLineStepDetail(reason);
        return true;
    }

public:
    int ConvertImageFile(const QString& source, const QString& target) override {
        RegisterPdfPageFormats(); // PDF targets are written through the imaging layer's PDF pages
        CConversionRefusal::Clear();
        const int result = ::ConvertImageFile(source, nullptr, target);
        // A page refused for its data makes the source one that cannot be read (-100), as a
        // source refused before its first page is; other failures keep their own answer.
        if (result == -100)
            SayRefused(source);
        else if (result != 1 && SayPageRefused())
            return -100;
        return result;
    }
    int KvdCreateFromImage(const QString& source, const QString& target) override {
        KVDCONVERTER::CKVDDecoder decoder;
        QString path = source;
        const int result = decoder.CreateFromImage(path, target);
        if (result == 34) {
            SayRefused(source);
        } else if (result != 0 && !decoder.RefusalReason().isEmpty()) {
            SetCommandLineStepDetail(decoder.RefusalReason());
            return 34; // a page refused for its data: the source cannot be read
        }
        return result;
    }
    int KvdDecodeToTiff(const QString& source, const QString& target) override {
        KVDCONVERTER::CKVDDecoder decoder;
        const int result = decoder.DecodeToTIFF(source, target);
        if (result != 0 && !decoder.RefusalReason().isEmpty()) {
            SetCommandLineStepDetail(decoder.RefusalReason());
            return KVD_PAGE_DATA_UNSOUND; // a page refused for its data: the source cannot be read
        }
        return result;
    }
    int PdfToTiff(const QString& source, const QString& target) override {
        CPDFParse pdf(source, false);
        int result = pdf.IsValid() ? (pdf.SaveAsTIFF(target) == 1 ? 1 : 0) : -1;
        if (const int code = pdf.ErrorCode(); code != 0) {
            // The command line opens no window: the reader's refusal goes into the line the
            // failed command line writes on standard error. A document the reader refuses is one
            // whose data cannot be read.
            SetCommandLineStepDetail(pdf.ErrorMessage());
            if (code >= CPDFParse::ErrEncrypted)
                result = -1;
        }
        return result;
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
