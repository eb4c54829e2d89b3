#include "app/StatusTexts.h"

#include "platform/StringTable.h"

QString LprStateText(int lprPrintingEnabled) {
    return LoadResString(lprPrintingEnabled ? 200 : 201);
}

QString RemainingCopiesText(int copies) {
    return LoadResString(202) + QString::number(copies);
}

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
    default:
        return QString();
    }
}
