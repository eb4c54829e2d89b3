#pragma once

#include <QString>

// Names of the driver library's result codes and of the scanner's sense codes, and the choice of
// the message a failed driver call is shown with.

// "ZSC_OK" ... "ZSC_ERR_IIT_ETC"; any other code as "%08X".
QString ZscResultName(int code);
// The name of a sense code ("ZSC_ERR_IIT_DOCUMENT_JAM" ...); any other as "%08X".
QString SenseCodeName(int sense);
// True for the device errors 0x1000000 .. 0x8000000, whose detail is a sense code.
bool IsDeviceError(int result);

// How a driver failure is shown.
struct DriverErrorBox {
    int messageId = 0;     // string id; 0 for the fallback box
    bool question = false; // a Yes/No question whose Yes lets the caller go on
    QString text;          // the fallback box's text (messageId 0)
};
// The box for a result, the scanner's sense code (read for device errors) and the api name;
// noQuestion turns a question into an error box.
DriverErrorBox ChooseDriverErrorBox(int result, int sense, const QString& api, bool noQuestion);
