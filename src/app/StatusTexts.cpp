/*
 * Turns output states and result codes into display texts from the string table; both failure
 * texts get their reason from OutputResultText.
 */
#include "app/StatusTexts.h"

#include "outputcore/OutputQueue.h"
#include "platform/StringTable.h"

QString LprStateText(int lprPrintingEnabled) {
    return LoadResString(lprPrintingEnabled ? 200 : 201);
}

QString RemainingCopiesText(int copies) {
    return LoadResString(202) + QString::number(copies);
}

// Result 0 shows the job name itself; a code without a text, such as 5, gives an empty string.
QString OutputResultText(int result, const QString& jobName) {
    switch (result) {
    case 0:
        return jobName;
    case 1:
        return LoadResString(203);
    case 2:
        return LoadResString(204);
    case 3:
        return LoadResString(205);
    case 4:
        return LoadResString(206);
    case 6:
        return LoadResString(219);
    case 7:
        return LoadResString(220);
    case 8:
        return LoadResString(240);
    default:
        return QString();
    }
}

QString OutputFailureText(const OutputFailure& failure, int count) {
    // Filled in one call, so a job name holding "%1" is not filled in again.
    return CStringTable::Instance().Text(221).arg(OutputResultText(failure.result, QString()),
                                                  failure.jobName, failure.destination,
                                                  QString::number(count));
}

QString OutputFailureQuestion(const OutputFailure& failure) {
    // The job name has its own place in the question, so none is passed here.
    QString error = OutputResultText(failure.result, QString());
    if (!failure.detail.isEmpty())
        error += u'\n' + failure.detail;
    return CStringTable::Instance().Text(226).arg(failure.jobName, failure.destination, error);
}
