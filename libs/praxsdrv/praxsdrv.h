/* Scanner driver library: the C interface through which the program reaches its scanners.
 *
 * Every function answers an int result: ZSC_OK (0) on success, ZSC_END (1) for the last data of a
 * page, ZSC_READY (2) when the call cannot complete yet and is to be repeated, the ZSC_ERR_... codes
 * below for refusals, and ZSC_ERR_IIT_NOTREADY (0x1000000) to ZSC_ERR_IIT_ETC (0x8000000) for
 * device errors whose detail, the sense code (key << 24 | ASC << 16 | ASCQ << 8), is the result of
 * zscGetIITLastError.
 *
 * Records are allocated by the library, handed out through the address of a record pointer and
 * released only with zscFreeMemory. Their layouts are fixed wire formats: every record is packed,
 * starts with its own size in bytes, and keeps the offsets noted beside each field. Pointers in a
 * record are eight bytes wide; the strings they point to live inside the record's own allocation.
 */
#ifndef PRAXSDRV_H
#define PRAXSDRV_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define PRAXSDRV_API __attribute__((visibility("default")))
#else
#define PRAXSDRV_API
#endif

/* Result codes. */
enum {
    ZSC_OK = 0,
    ZSC_END = 1,
    ZSC_READY = 2,
    ZSC_TRANSFER = 3,
    ZSC_TIMEOUT = 4,
    ZSC_TRUE = 5,
    ZSC_FALSE = 6,
    ZSC_CANCEL = 7,
    ZSC_IITDETECTION_NG = 8,
    ZSC_ERR_ETC = 129,
    ZSC_ERR_INVALIDPARAMETER = 130,
    ZSC_ERR_OUT_OF_MEMORY = 131,
    ZSC_ERR_INVALIDHANDLE = 132,
    ZSC_ERR_IIT_NOTLOCKED = 133,
    ZSC_ERR_ILLEGALMODE = 134,
    ZSC_ERR_NOT_FOUND_DIRECTORY = 135,
    ZSC_ERR_STI = 136,
    ZSC_ERR_LOCKWAIT = 137,
    ZSC_ERR_IITDETECTION_NG = 138,
    ZSC_ERR_CREATEFILE_ERROR = 144,
    ZSC_ERR_WRITEFILE_ERROR = 145,
    ZSC_ERR_FAIL_OPEN_DIALOG = 146,
    ZSC_ERR_NOT_FOUND_FILE = 147,
    ZSC_ERR_FILEOPEN_ERROR = 148,
    ZSC_ERR_NON_READDATA = 149,
    ZSC_ERR_MODECHANGE_ERROR = 150,
    ZSC_ERR_OLDVERSION_STI = 151,
    ZSC_ERR_OLDVERSION_ZSC = 152,
    ZSC_ERR_INVALIDMODE = 153,
    ZSC_ERR_IIT_LOCKED = 154,
    ZSC_ERR_IIT_NOTREADY = 0x1000000,
    ZSC_ERR_IIT_MEDIUMERROR = 0x2000000,
    ZSC_ERR_IIT_HARDWAREERROR = 0x3000000,
    ZSC_ERR_IIT_ILLEGALREQUST = 0x4000000,
    ZSC_ERR_IIT_DATAREMAINS = 0x5000000,
    ZSC_ERR_IIT_UNITATTENTION = 0x6000000,
    ZSC_ERR_IIT_ABORTEDCOMMAND = 0x7000000,
    ZSC_ERR_IIT_ETC = 0x8000000
};

/* Sense codes the device reports (key << 24 | ASC << 16 | ASCQ << 8). A device error's result is
 * its sense key << 24. */
enum {
    ZSC_SENSE_NONE = 0,
    ZSC_SENSE_NOT_READY = 0x2040000,
    ZSC_SENSE_BECOMING_READY = 0x2040100,
    ZSC_SENSE_MEDIUM_NOT_PRESENT = 0x23a0000,
    ZSC_SENSE_DOCUMENT_JAM = 0x33b8000,
    ZSC_SENSE_DOCUMENT_TOO_LONG = 0x33b8100,
    ZSC_SENSE_COMMUNICATION_FAILURE = 0x4080000,
    ZSC_SENSE_PARAMETER_VALUE_INVALID = 0x5260200,
    ZSC_SENSE_COMMAND_SEQUENCE_ERROR = 0x52c0000,
    ZSC_SENSE_POWER_OFF_WAIT = 0x6298000
};

/* Window compositions (ZscWindowParamRec.Composition). */
enum {
    ZSC_COMP_BW = 0,
    ZSC_COMP_HALFTONE = 1,
    ZSC_COMP_GRAY = 2,
    ZSC_COMP_COLOR_JPEG = 3,
    ZSC_COMP_COLOR_RAW = 7,
    ZSC_COMP_BW_11 = 11,
    ZSC_COMP_BW_12 = 12,
    ZSC_COMP_REDBLACK = 14,
    ZSC_COMP_REDBLACK_HALFTONE = 15
};

/* Low four bits of ZscStatusRec.Status. */
enum {
    ZSC_STATE_OPEN = 0,     /* open, not locked */
    ZSC_STATE_LOCKED = 1,   /* locked, waiting for paper */
    ZSC_STATE_PAPER = 2,    /* a sheet is ready */
    ZSC_STATE_SCANNING = 3, /* a sheet has been started, window may be negotiated */
    ZSC_STATE_TRANSFER = 4, /* page data is being transferred */
    ZSC_STATE_PAGEDONE = 5, /* the last data of the page has been read */
    ZSC_STATE_BUSY = 7
};

#pragma pack(push, 1)

/* Scanner information (zscGetInformation). */
typedef struct ZscInformationRec {
    int32_t Size;             /* 0: size of the fixed part in bytes */
    const wchar_t* VendorId;  /* 4 */
    const wchar_t* ProductId; /* 12 */
    const wchar_t* Revision;  /* 20: four characters */
    uint8_t Capability;       /* 28: bit 0 colour, 1 grey, 2 halftone, 3 black and white, 5 red-black */
    uint8_t Reserved29[3];    /* 29 */
    int32_t Configuration;    /* 32: low two bits: 0 scanner only, 1 multifunction device */
    int32_t PageMemoryMB;     /* 36 */
    int32_t HddSizeMB;        /* 40 */
    int32_t Reserved44;       /* 44 */
    int32_t BaseResolution;   /* 48: dpi */
    int32_t MinResolution;    /* 52: dpi */
    int32_t MaxResolution;    /* 56: dpi */
    uint8_t Reserved60[28];   /* 60 */
    int32_t MaxWidth;         /* 88: pixels */
    int32_t MaxLength;        /* 92: pixels at the base resolution */
} ZscInformationRec;

/* Mode parameters (zscGetModeParam / zscSetModeParam). */
typedef struct ZscModeParamRec {
    int32_t Size;           /* 0 */
    int32_t OperationMode;  /* 4: 2 scanner operation */
    int32_t TransferMode;   /* 8: 1 image transfer to the host */
    int32_t XResolution;    /* 12: dpi of the device's internal reading */
    int32_t YResolution;    /* 16 */
    uint8_t Reserved20[12]; /* 20 */
} ZscModeParamRec;

/* Status (zscGetStatus). */
typedef struct ZscStatusRec {
    int32_t Size;    /* 0 */
    uint32_t Status; /* 4: low four bits ZSC_STATE_..., bits 4-7 lock mode, bit 8 locked by this handle */
    int32_t SheetsInFeeder; /* 8 */
    int32_t LastSense;      /* 12 */
} ZscStatusRec;

/* Action parameters (zscGetActionParam / zscSetActionParam). */
typedef struct ZscActionParamRec {
    int32_t Size;       /* 0 */
    uint32_t Flags;     /* 4: bits 0-1 speed, 2-5 transfer path, 6-7 start method, 8-11 colour kind */
    uint8_t Density[7]; /* 8-14: red, green, yellow, cyan, blue, magenta, black; 1 drops the colour */
    uint8_t Reserved15; /* 15 */
} ZscActionParamRec;

/* Window parameters (zscGetWindowParam / zscSetWindowParam / zscSetScanParam). */
typedef struct ZscWindowParamRec {
    int32_t Size;             /* 0 */
    uint8_t Composition;      /* 4: ZSC_COMP_... */
    uint8_t BitsPerPixel;     /* 5: 1, 2, 8 or 24 */
    uint8_t Compression;      /* 6: 0 none, 1 JPEG, 9 red-black copy */
    uint8_t JpegQuality;      /* 7: 1 smallest .. 255 best, 0 the device's default */
    uint8_t OriginalType;     /* 8 */
    uint8_t Reserved9;        /* 9 */
    uint8_t Reserved10;       /* 10 */
    uint8_t Reserved11;       /* 11 */
    int32_t XResolution;      /* 12 */
    int32_t YResolution;      /* 16 */
    int32_t XOffset;          /* 20: pixels */
    int32_t YOffset;          /* 24: pixels */
    int32_t Width;            /* 28: pixels; the detected width after zscSetScanParam */
    int32_t Length;           /* 32: pixels */
    int32_t SecondLength;     /* 36: pixels */
    int32_t MaxLength;        /* 40: pixels, 0 for none */
    int32_t XScale;           /* 44: 0.1 % */
    int32_t YScale;           /* 48: 0.1 % */
    int32_t FrameEraseLeft;   /* 52: pixels */
    int32_t FrameEraseRight;  /* 56 */
    int32_t FrameEraseTop;    /* 60 */
    int32_t FrameEraseBottom; /* 64 */
    uint8_t Density;          /* 68 */
    uint8_t Threshold;        /* 69: black below this luminance; 0 means 128 */
    uint8_t Contrast;         /* 70 */
    uint8_t Sharpness;        /* 71 */
    uint32_t QualityFlags;    /* 72: bit 18 negative, bit 19 mirror */
    uint8_t ColorDensity[7];  /* 76-82 */
    uint8_t Reserved83;       /* 83 */
    uint32_t SizeFlags;       /* 84: bits 0-2 data kind, bit 3 synchro, bit 4 size detection */
    int32_t SizeMargin[4];    /* 88, 92, 96, 100 */
    int32_t SheetSerial;      /* 104: serial of the sheet being scanned, handed to zscSetScanParam */
    uint8_t Reserved108[20];  /* 108 */
    int32_t WidthClip;        /* 128: scaled width limit in pixels, 0 for none */
    int32_t Reserved132;      /* 132 */
} ZscWindowParamRec;

/* Result of the current scan (zscGetScanResult). */
typedef struct ZscScanResultRec {
    int32_t Size;               /* 0 */
    int32_t XResolution;        /* 4 */
    int32_t YResolution;        /* 8 */
    int32_t ScanWidth;          /* 12: pixels per line */
    int32_t ScanHeight;         /* 16: lines, 0 until the length is known */
    int32_t ScanWidthBoundary;  /* 20 */
    int32_t ScanHeightBoundary; /* 24 */
    int32_t lScanSize;          /* 28: bytes of the page, 0 until known */
    int32_t BytesPerLine;       /* 32 */
    int32_t ParamWidth;         /* 36 */
    int32_t ParamHeight;        /* 40 */
    int32_t Reserved44;         /* 44 */
    int32_t Reserved48;         /* 48 */
    uint32_t DetectResult;      /* 52: bits 0-1 width (1 detected, 2 not), bits 2-3 height (1 known) */
} ZscScanResultRec;

/* One row of the paper list handed to zscSetScanParam, in 0.1 mm. */
typedef struct ZscPaperSizeRec {
    int32_t Width;
    int32_t Length;
    int32_t Length2;
} ZscPaperSizeRec;

#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(ZscInformationRec) == 96, "ZscInformationRec layout");
static_assert(offsetof(ZscInformationRec, VendorId) == 4 && offsetof(ZscInformationRec, ProductId) == 12 &&
                  offsetof(ZscInformationRec, Revision) == 20 &&
                  offsetof(ZscInformationRec, Capability) == 28 &&
                  offsetof(ZscInformationRec, Configuration) == 32 &&
                  offsetof(ZscInformationRec, PageMemoryMB) == 36 &&
                  offsetof(ZscInformationRec, HddSizeMB) == 40 &&
                  offsetof(ZscInformationRec, BaseResolution) == 48 &&
                  offsetof(ZscInformationRec, MaxWidth) == 88 && offsetof(ZscInformationRec, MaxLength) == 92,
              "ZscInformationRec offsets");
static_assert(sizeof(ZscModeParamRec) == 32 && offsetof(ZscModeParamRec, OperationMode) == 4 &&
                  offsetof(ZscModeParamRec, TransferMode) == 8 &&
                  offsetof(ZscModeParamRec, XResolution) == 12 &&
                  offsetof(ZscModeParamRec, YResolution) == 16,
              "ZscModeParamRec layout");
static_assert(sizeof(ZscStatusRec) == 16 && offsetof(ZscStatusRec, Status) == 4, "ZscStatusRec layout");
static_assert(sizeof(ZscActionParamRec) == 16 && offsetof(ZscActionParamRec, Flags) == 4 &&
                  offsetof(ZscActionParamRec, Density) == 8,
              "ZscActionParamRec layout");
static_assert(
    sizeof(ZscWindowParamRec) == 136 && offsetof(ZscWindowParamRec, Composition) == 4 &&
        offsetof(ZscWindowParamRec, OriginalType) == 8 && offsetof(ZscWindowParamRec, XResolution) == 12 &&
        offsetof(ZscWindowParamRec, XOffset) == 20 && offsetof(ZscWindowParamRec, Width) == 28 &&
        offsetof(ZscWindowParamRec, MaxLength) == 40 && offsetof(ZscWindowParamRec, XScale) == 44 &&
        offsetof(ZscWindowParamRec, FrameEraseLeft) == 52 &&
        offsetof(ZscWindowParamRec, FrameEraseBottom) == 64 && offsetof(ZscWindowParamRec, Density) == 68 &&
        offsetof(ZscWindowParamRec, QualityFlags) == 72 && offsetof(ZscWindowParamRec, ColorDensity) == 76 &&
        offsetof(ZscWindowParamRec, SizeFlags) == 84 && offsetof(ZscWindowParamRec, SizeMargin) == 88 &&
        offsetof(ZscWindowParamRec, SheetSerial) == 104 && offsetof(ZscWindowParamRec, WidthClip) == 128,
    "ZscWindowParamRec layout");
static_assert(sizeof(ZscScanResultRec) == 56 && offsetof(ZscScanResultRec, ScanWidth) == 12 &&
                  offsetof(ZscScanResultRec, ScanHeight) == 16 &&
                  offsetof(ZscScanResultRec, ScanWidthBoundary) == 20 &&
                  offsetof(ZscScanResultRec, lScanSize) == 28 &&
                  offsetof(ZscScanResultRec, ParamWidth) == 36 &&
                  offsetof(ZscScanResultRec, DetectResult) == 52,
              "ZscScanResultRec layout");
static_assert(sizeof(ZscPaperSizeRec) == 12, "ZscPaperSizeRec layout");
#endif

/* Opening and closing. zscOpenMulti tries the first `count` device names; `reserved` is 0 and
 * `interactive` 1 in every call of the program; `ownerWindow` is not used. */
PRAXSDRV_API int zscOpenMulti(const wchar_t* const* deviceNames, int count, int reserved, int interactive,
                              void* ownerWindow, int* handle);
PRAXSDRV_API int zscClose(int* handle);

/* Lock modes: 1 scan only, 2 scan while the device copies with its own settings, 3 scan while copying
 * with the host's settings. */
PRAXSDRV_API int zscLockEx(int handle, int timeoutMs, int lockMode);
PRAXSDRV_API int zscUnLock(int handle, int timeoutMs);

PRAXSDRV_API int zscGetInformation(int handle, ZscInformationRec** record);
PRAXSDRV_API int zscGetModeParam(int handle, ZscModeParamRec** record);
PRAXSDRV_API int zscSetModeParam(int handle, const ZscModeParamRec* record);
PRAXSDRV_API int zscGetActionParam(int handle, ZscActionParamRec** record);
PRAXSDRV_API int zscSetActionParam(int handle, const ZscActionParamRec* record);
PRAXSDRV_API int zscGetWindowParam(int handle, ZscWindowParamRec** record);
PRAXSDRV_API int zscSetWindowParam(int handle, const ZscWindowParamRec* record);
/* Detects the width of the sheet being scanned against the paper list (tolerances in 0.1 mm) and
 * writes it into window->Width, in pixels at window->XResolution. */
PRAXSDRV_API int zscSetScanParam(int handle, const ZscPaperSizeRec* paperList, int count, int toleranceX,
                                 int toleranceY, int sheetSerial, ZscWindowParamRec* window);
PRAXSDRV_API int zscGetStatus(int handle, ZscStatusRec** record);
PRAXSDRV_API int zscScanReady(int handle);
PRAXSDRV_API int zscScan(int handle);
/* Fills at most *length bytes; *length receives the bytes delivered. ZSC_OK fills the buffer exactly,
 * ZSC_END delivers the last data of the page, ZSC_READY delivers nothing yet. */
PRAXSDRV_API int zscRead(int handle, void* buffer, int* length);
PRAXSDRV_API int zscGetScanResult(int handle, ZscScanResultRec** record);
PRAXSDRV_API int zscScanCancel(int handle, int reserved);
PRAXSDRV_API int zscReScan(int handle);
/* Its result is the sense code of the last device error; *lastError receives that error's result. */
PRAXSDRV_API int zscGetIITLastError(int handle, int* lastError);
/* Takes the address of a record pointer, releases the record and clears the pointer. */
PRAXSDRV_API int zscFreeMemory(void* recordPointerAddress);

#ifdef __cplusplus
}
#endif

#endif
