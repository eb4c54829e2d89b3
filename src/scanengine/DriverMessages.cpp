/*
 * Turns the driver library's numeric results and the scanner's sense codes into names and into the
 * message box a failed call is shown with. Two constant tables feed one shared lookup for the
 * names. The box is chosen from the result first, and the sense code is consulted just for device
 * errors other than 0x6000000. Whatever ends up with message id 0 gets a composed text instead.
 * Nothing here keeps state between calls.
 */
#include "scanengine/DriverMessages.h"

#include <iterator>

namespace {

struct Named {
    int code;
    const char* name;
};

// Kept apart from the sense table because the same number means different things in each:
// 0x3000000 is ZSC_ERR_IIT_HARDWAREERROR here and ZSC_ERR_IIT_MEDIUM_ERROR there.
const Named kResults[] = {
    {0, "ZSC_OK"},
    {1, "ZSC_END"},
    {2, "ZSC_READY"},
    {3, "ZSC_TRANSFER"},
    {4, "ZSC_TIMEOUT"},
    {5, "ZSC_TRUE"},
    {6, "ZSC_FALSE"},
    {7, "ZSC_CANCEL"},
    {8, "ZSC_IITDETECTION_NG"},
    {129, "ZSC_ERR_ETC"},
    {130, "ZSC_ERR_INVALIDPARAMETER"},
    {131, "ZSC_ERR_OUT_OF_MEMORY"},
    {132, "ZSC_ERR_INVALIDHANDLE"},
    {133, "ZSC_ERR_IIT_NOTLOCKED"},
    {134, "ZSC_ERR_ILLEGALMODE"},
    {135, "ZSC_ERR_NOT_FOUND_DIRECTORY"},
    {136, "ZSC_ERR_STI"},
    {137, "ZSC_ERR_LOCKWAIT"},
    {138, "ZSC_ERR_IITDETECTION_NG"},
    {144, "ZSC_ERR_CREATEFILE_ERROR"},
    {145, "ZSC_ERR_WRITEFILE_ERROR"},
    {146, "ZSC_ERR_FAIL_OPEN_DIALOG"},
    {147, "ZSC_ERR_NOT_FOUND_FILE"},
    {148, "ZSC_ERR_FILEOPEN_ERROR"},
    {149, "ZSC_ERR_NON_READDATA"},
    {150, "ZSC_ERR_MODECHANGE_ERROR"},
    {151, "ZSC_ERR_OLDVERSION_STI"},
    {152, "ZSC_ERR_OLDVERSION_ZSC"},
    {153, "ZSC_ERR_INVALIDMODE"},
    {154, "ZSC_ERR_IIT_LOCKED"},
    {0x1000000, "ZSC_ERR_IIT_NOTREADY"},
    {0x2000000, "ZSC_ERR_IIT_MEDIUMERROR"},
    {0x3000000, "ZSC_ERR_IIT_HARDWAREERROR"},
    {0x4000000, "ZSC_ERR_IIT_ILLEGALREQUST"},
    {0x5000000, "ZSC_ERR_IIT_DATAREMAINS"},
    {0x6000000, "ZSC_ERR_IIT_UNITATTENTION"},
    {0x7000000, "ZSC_ERR_IIT_ABORTEDCOMMAND"},
    {0x8000000, "ZSC_ERR_IIT_ETC"},
};

const Named kSenses[] = {
    {0, "ZSC_ERR_IIT_NON"},
    {0x2040000, "ZSC_ERR_IIT_LOGICAL_UNIT_NOT_READY_CAUSE_NOT_REPORTABLE"},
    {0x2040100, "ZSC_ERR_IIT_LOGICAL_UNIT_IS_IN_PROCESS_OF_BECOMING_READY"},
    {0x2040200, "ZSC_ERR_IIT_LOGICAL_UNIT_NOT_READY_IOT_ERROR"},
    {0x2049000, "ZSC_ERR_IIT_LOGICAL_UNIT_NOT_READY"},
    {0x2150100, "ZSC_ERR_IIT_MECHANICAL_POSITIONING_ERROR"},
    {0x23a0000, "ZSC_ERR_IIT_MEDIUM_NOT_PRESENT"},
    {0x3000000, "ZSC_ERR_IIT_MEDIUM_ERROR"},
    {0x3000600, "ZSC_ERR_IIT_I_O_PROCESS_TERMINATED"},
    {0x33b8000, "ZSC_ERR_IIT_DOCUMENT_JAM"},
    {0x33b8100, "ZSC_ERR_IIT_DOCUMENT_TOO_LONG"},
    {0x4000000, "ZSC_ERR_IIT_HARDWARE_ERROR"},
    {0x4080000, "ZSC_ERR_IIT_LOGICAL_UNIT_COMMUNICATION_FAILURE"},
    {0x4080100, "ZSC_ERR_IIT_LOGICAL_UNIT_COMMUNICATION_TIME_OUT"},
    {0x5000000, "ZSC_ERR_IIT_ILLEGAL_REQUEST"},
    {0x51a0000, "ZSC_ERR_IIT_PARAMETER_LIST_LENGTH_ERROR"},
    {0x5200000, "ZSC_ERR_IIT_INVALID_COMMAND_OPERATION_CODE"},
    {0x5240000, "ZSC_ERR_IIT_INVALID_FIELD_IN_CDB"},
    {0x5260000, "ZSC_ERR_IIT_INVALID_FIELD_IN_PARAMETER_LIST"},
    {0x5260100, "ZSC_ERR_IIT_PARAMETER_NOT_SUPPORTED"},
    {0x5260200, "ZSC_ERR_IIT_PARAMETER_VALUE_INVALID"},
    {0x52c0000, "ZSC_ERR_IIT_COMMAND_SEQUENCE_ERROR"},
    {0x52c0100, "ZSC_ERR_IIT_TOO_MANY_WINDOWS_SPECIFIED"},
    {0x52c8000, "ZSC_ERR_IIT_THE_COMMAND_CANNOT_EXECUTE_NOW"},
    {0x6290000, "ZSC_ERR_IIT_POWER_ON_RESET_OR_BUS_DEVICE_RESET_OCCURRED"},
    {0x6298000, "ZSC_ERR_IIT_POWER_OFF_WAIT"},
    {0xb3b0900, "ZSC_ERR_IIT_READ_PAST_END_OF_MEDIUM"},
};

// The array is taken by reference so that its length N is deduced and a new row needs no count
// changed. The scan is linear and the first match wins, so row order matters only for duplicate
// codes.
template <size_t N> QString Lookup(const Named (&table)[N], int code) {
    for (const Named& n : table)
        if (n.code == code)
            return QString::fromLatin1(n.name);
    // The cast matches %X, which takes an unsigned value: 128 gives "00000080" and -1 gives
    // "FFFFFFFF".
    return QString::asprintf("%08X", static_cast<unsigned>(code));
}

// Sense code -> message and whether it may ask; messageId 0 is the fallback box.
DriverErrorBox BySense(int sense) {
    switch (sense) {
    case 0x2040000:
        return {1030, false, {}};
    case 0x2040100:
        return {1031, true, {}};
    case 0x2040200:
        return {1032, true, {}};
    case 0x2049000:
        return {1033, true, {}};
    case 0x2150100:
        return {1034, false, {}};
    case 0x3000000:
    case 0x33b8000:
        return {1035, true, {}};
    case 0x33b8100:
        return {1036, true, {}};
    case 0x4000000:
    case 0x4080000:
    case 0x4080100:
        return {1037, false, {}};
    case 0x6290000:
        return {1039, false, {}};
    // These two share id 0 and so get the composed text, unlike unlisted codes, which get 1038.
    case 0x23a0000:
    case 0x3000600:
        return {0, false, {}};
    default:
        return {1038, false, {}};
    }
}

} // namespace

QString ZscResultName(int code) {
    return Lookup(kResults, code);
}

QString SenseCodeName(int sense) {
    return Lookup(kSenses, sense);
}

bool IsDeviceError(int result) {
    // The mask admits whole multiples of 0x1000000 only: 0x2000000 passes, while 0x2040000, a
    // sense code inside the range, does not.
    return result >= 0x1000000 && result <= 0x8000000 && (result & 0xFFFFFF) == 0;
}

DriverErrorBox ChooseDriverErrorBox(int result, int sense, const QString& api, bool noQuestion) {
    // Starts with message id 0, so a result no branch takes, such as 138 or 151, reaches the
    // fallback text below.
    DriverErrorBox box;
    if (result == 8)
        box = {111, false, {}};
    else if ((result >= 129 && result <= 137) || (result >= 144 && result <= 149))
        box = {1037, false, {}};
    else if (result == 150)
        box = {1040, true, {}};
    else if (result == 0x6000000)
        box = {1039, false, {}};
    else if (IsDeviceError(result))
        box = BySense(sense);
    // Only the question is dropped; result 150 still shows message 1040.
    if (noQuestion)
        box.question = false;
    // Tested after the whole chain, since id 0 can come from an unmatched result or from BySense.
    // The text names the result, not the sense code. The three-argument arg fills all places in
    // one pass, so a "%1" inside api stays as it is.
    if (box.messageId == 0)
        box.text = QStringLiteral("%1\n\n%2\n\n%3")
                       .arg(QStringLiteral("unknown scanner error"), QStringLiteral("API=") + api,
                            ZscResultName(result));
    return box;
}
