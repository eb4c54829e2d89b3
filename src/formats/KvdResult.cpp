/*
 * Turns the KVD library's HRESULT answers into small result codes, and those codes into string ids
 * and error boxes. Creation and decoding have separate id tables, so one code can give two
 * messages: 31 is 2017 on creation and 2009 on decoding. The tables hold no state; the functions
 * that show a box pick the id first and put the reason, if there is one, on a line below its text.
 */
#include "formats/KvdResult.h"

#include "platform/MessageBox.h"
#include "platform/StringTable.h"

int KvdResultFromHResult(int32_t hresult) {
    // The cast lets the cases be written as plain hex constants: as an int32_t, 0x80040001 is
    // negative and would match none of them.
    switch (uint32_t(hresult)) {
    case 0x80040001u:
        return 10;
    case 0x80040002u:
        return 11;
    case 0x8007007Au:
        return 12;
    case 0x80070002u:
        return 13;
    case 0x80070050u:
        return 14;
    case 0x80070005u:
        return 15;
    case 0x8007000Bu:
        return 16;
    case 0x8007000Eu:
        return 17;
    case 0x8007001Du:
        return 18;
    case 0x80070020u:
        return 19;
    case 0x80070027u:
        return 20;
    case 0x80070057u:
        return 21;
    case 0x8007007Bu:
        return 22;
    case 0x80040003u:
        return 23;
    case 0x80040004u:
        return 24;
    case 0x800E0004u:
        return 25;
    case 0x800E0005u:
        return 26;
    case 0x80001156u:
        return 27;
    case 0x800E0010u:
        return 28;
    case 0x8000FFFFu:
        return 29;
    case 0x80040005u:
        return 30;
    default:
        // Only exactly 0 maps to 0, so a non-zero success answer such as 1 becomes 30 too.
        return hresult == 0 ? 0 : 30;
    }
}

int KvdCreateMessageId(int resultCode) {
    switch (resultCode) {
    case 21:
    case 29:
        return 2020;
    case 22:
    case 23:
    case 24:
    case 25:
    case 26:
    case 27:
    case 28:
    case 30:
    case 33:
    case 34:
        return 2021;
    case 31:
        return 2017;
    case 32:
        return 2016;
    case 35:
        return 2018;
    case 36:
        return 2019;
    case 37:
        return 1009;
    default:
        return 0;
    }
}

void ShowKvdResultMessage(int resultCode, const QString& givenReason) {
    // Which page could not go into the document and why, where the creation found out.
    const QString reason = resultCode != 0 ? givenReason : QString();
    // For code 0 the reason is already dropped and the id is 0, so a success opens no box.
    const int id = KvdCreateMessageId(resultCode);
    if (id && reason.isEmpty())
        AppMessageBoxId(id, MB_OK | MB_ICONERROR);
    else if (id)
        AppMessageBox(LoadResString(id) + QLatin1Char('\n') + reason, MB_OK | MB_ICONERROR);
    else if (!reason.isEmpty()) // a failure that has no message of its own (a page image)
        AppMessageBox(reason, MB_OK | MB_ICONERROR);
}

int KvdDecodeMessageId(int decodeResult) {
    switch (decodeResult) {
    case 9:
        return 2003;
    case 31:
        return 2009;
    case 23:
        return 2010;
    case 33:
        return 2011;
    case 34:
        return 2012;
    default:
        // The default takes 0 as well, so the id alone does not tell whether the decoding failed.
        return 2013;
    }
}

void ShowKvdDecodeMessage(int decodeResult, const QString& path, const QString& reason) {
    const int id = KvdDecodeMessageId(decodeResult);
    if (reason.isEmpty())
        AppMessageBoxId(id, MB_OK | MB_ICONERROR, id == 2003 ? QString() : path);
    else
        AppMessageBox(LoadResString(id, id == 2003 ? QString() : path) + QLatin1Char('\n') + reason,
                      MB_OK | MB_ICONERROR);
}

void ShowKvdInfoFailureMessage(bool isProtected, const QString& path) {
    AppMessageBoxId(isProtected ? 2023 : 2013, MB_OK | MB_ICONERROR, path);
}
