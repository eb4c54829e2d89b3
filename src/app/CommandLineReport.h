#pragma once

#include <QString>
#include <QStringList>

class CAnalyzeCommandLine;

// What a command line that failed says: one line on standard error, naming what failed, for every
// result of the analyser other than done, usage and "no option" (a normal start). The results of
// the LPR print itself (9 and above in the LPR mode) are said by the print, which knows the cause.

// The line for a result, empty when the result is no failure or is said elsewhere.
QString CommandLineFailureText(const CAnalyzeCommandLine& analyzer, int result);
// Writes that line (when there is one) to standard error.
void ReportCommandLineResult(const CAnalyzeCommandLine& analyzer, int result);

// A detail of the last failed conversion step (a reader's refusal), added to the line; set by the
// conversion steps, taken (and cleared) by the report.
void SetCommandLineStepDetail(const QString& detail);

// True when the first argument asks for the usage text ("/?").
bool IsUsageRequest(const QStringList& arguments);
// Writes the usage text to standard output.
void PrintUsageText();
