#pragma once

#include "app/CommandLineServices.h"

#include <QString>
#include <QStringList>

// The program's command-line modes: usage text, LPR printing, printing on the default or a named
// printer, and conversions between TIFF, PDF and KVD.
//
// Options are whole arguments whose letters are compared without case ("/P0", "/c1", "/D:x");
// paths are never lower-cased, and a path that begins with "/" is a file, never an option.
class CAnalyzeCommandLine {
public:
    enum Mode { ModeNone = -1, ModeLprPrint = 0, ModePrint = 1, ModePrintTo = 2, ModeConvert = 3 };

    // Result codes, also the exit codes of the LPR print and conversion modes.
    enum Result {
        Done = 0,
        MissingFile = 1,
        TargetFolderMissing = 2,
        StepFailed = 3,
        SourceUnreadable = 4,
        Unsupported = 5,
        SameType = 6,
        InvalidTargetName = 7,
        TargetFolderNotWritable = 8,
        OcrLanguageMissing = 9, // "/T:" or the setting names a language whose data is not installed,
                                // damaged, or recognises no text ("osd")
        NoOption = 12,
        Usage = 13,
    };

    // Conversion kinds (source type x target type).
    enum Kind { TiffToPdf = 0, TiffToKvd = 1, PdfToTiff = 2, PdfToKvd = 3, KvdToTiff = 4, KvdToPdf = 5 };

    // The arguments after the program name, as the runtime split them.
    explicit CAnalyzeCommandLine(const QStringList& arguments, CommandLineServices services = {});

    // Decides the mode from the first argument and runs it; returns the result code.
    int Analyze();
    // The mode the first argument selects, without running it: ModeNone when there is no
    // argument, for "/?" and for anything that is no option of the program.
    static int ModeOf(const QStringList& arguments);
    int ParseLprPrint();
    int ParsePrint();
    int ParseConvert();
    int Convert();

    int Mode() const { return m_mode; }
    QString Source() const { return m_source; }
    QString Target() const { return m_target; }
    int ConvertKind() const { return m_kind; }
    bool OverwriteAllowed() const { return m_overwrite; }
    QString LprFile() const { return m_lprFile; }
    int LprIndex() const { return m_lprIndex; }
    QString PrintFile() const { return m_printFile; }
    QString PrinterName() const { return m_printerName; }
    QString DriverName() const { return m_driverName; }
    QString PortName() const { return m_portName; }
    // "/T:<languages>": 1 (OCR on with OcrLanguages()), "/T:-": -1 (off), none: 0 (the setting).
    int OcrOption() const { return m_ocrOption; }
    QString OcrLanguages() const { return m_ocrLanguages; }
    // The message a conversion leaves for the user (a missing language, pages saved without
    // their text layer); empty when there is none.
    QString Message() const { return m_message; }

    // The usage text shown for "/?".
    static QString UsageText();

private:
    QString Argument(int index) const;
    // Runs the conversion of m_kind from m_source into out (the staged new target).
    int RunConversion(IConvertSteps& steps, const QString& out);

    QString m_source;
    QString m_target;
    int m_kind = -1;
    bool m_overwrite = true;
    QString m_lprFile;
    int m_lprIndex = 0;
    QString m_printFile;
    QString m_printerName;
    QString m_driverName;
    QString m_portName;
    int m_ocrOption = 0;
    QString m_ocrLanguages;
    QString m_message;
    QStringList m_arguments;
    int m_mode = ModeNone;
    CommandLineServices m_services;
};

// The default conversion target: the source's folder and base name with ".pdf" (kinds 0 and 5),
// ".tif" (2 and 4) or ".kvd" (1 and 3).
QString MakeConvertTarget(const QString& source, int kind);
// With folderFlag false: the file exists. With it: the folder part of the path exists.
bool PathOrFolderExists(const QString& path, bool folderFlag);
// True when a new file can be created in the folder (the path itself with the flag, else its
// folder part); the probe is a uniquely named file that is removed again, so no file of the user
// is ever touched.
bool CanCreateFileInFolder(const QString& path, bool folderFlag);
