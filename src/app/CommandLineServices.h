#pragma once

#include <QString>
#include <functional>

// What the command-line modes hand their work to. The conversion steps answer with the codes of
// the converters they stand for; the print hooks with the results of the print paths.
class IConvertSteps {
public:
    virtual ~IConvertSteps() = default;
    // Image file to PDF: 1 written, -1 source cannot be opened, -100 a page of the source cannot
    // be read (the reason is noted for the report), anything else failed.
    virtual int ConvertImageFile(const QString& source, const QString& target) = 0;
    // Image file to a new KVD document: 0 written, 1 source cannot be read, 34 a page of the
    // source cannot be read, anything else failed.
    virtual int KvdCreateFromImage(const QString& source, const QString& target) = 0;
    // KVD document to TIFF: 0 written, 1 source cannot be read, 16 not convertible, else failed.
    virtual int KvdDecodeToTiff(const QString& source, const QString& target) = 0;
    // PDF (every page) to TIFF: 1 written, 0 writing failed, -1 the PDF or a page of it cannot be
    // read (the reason is noted for the report).
    virtual int PdfToTiff(const QString& source, const QString& target) = 0;
};

// The converters of the program (a test may put others in their place; null restores them).
IConvertSteps* ProgramConvertSteps();
void SetProgramConvertSteps(IConvertSteps* steps);

struct CommandLineServices {
    // Prints a file over LPR with the 0-based LPR setting; returns the print result.
    std::function<int(const QString& file, int lprIndex)> lprPrint;
    // Prints a file on a printer (empty printer = the default one): "/p" and "/pt".
    std::function<void(const QString& file, const QString& printer, const QString& driver,
                       const QString& port, bool printTo)>
        directPrint;
    // The conversion steps; ProgramConvertSteps() when null.
    IConvertSteps* convert = nullptr;
};

// LPR printing of a file for the command line (the output subsystem installs it); while none is
// installed the LPR print mode ends with result 3.
using CommandLineLprPrintFn = std::function<int(const QString& file, int lprIndex)>;
void SetCommandLineLprPrint(CommandLineLprPrintFn print);
CommandLineLprPrintFn CommandLineLprPrintHook();
