#pragma once

// The KVD document library: the C entry points and records that the program resolves at run
// time. Every entry point answers an HRESULT-style code: 0 (or a small positive value where
// noted) for success, a negative value for an error. Every record starts with its size in
// bytes, set by the caller.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t KVDRESULT;
typedef void* KVDHANDLE;

#define KVD_S_OK ((KVDRESULT)0)
#define KVD_E_API1 ((KVDRESULT)0x80040001u)
#define KVD_E_API2 ((KVDRESULT)0x80040002u)
#define KVD_E_PROTECTED ((KVDRESULT)0x80040003u)
#define KVD_E_NO_STORED_IMAGE ((KVDRESULT)0x80040004u)
#define KVD_E_API5 ((KVDRESULT)0x80040005u)
#define KVD_E_INSUFFICIENT_BUFFER ((KVDRESULT)0x8007007Au)
#define KVD_E_FILE_NOT_FOUND ((KVDRESULT)0x80070002u)
#define KVD_E_FILE_EXISTS ((KVDRESULT)0x80070050u)
#define KVD_E_ACCESS_DENIED ((KVDRESULT)0x80070005u)
#define KVD_E_BAD_FORMAT ((KVDRESULT)0x8007000Bu)
#define KVD_E_OUTOFMEMORY ((KVDRESULT)0x8007000Eu)
#define KVD_E_WRITE_FAULT ((KVDRESULT)0x8007001Du)
#define KVD_E_SHARING_VIOLATION ((KVDRESULT)0x80070020u)
#define KVD_E_DISK_FULL ((KVDRESULT)0x80070027u)
#define KVD_E_INVALIDARG ((KVDRESULT)0x80070057u)
#define KVD_E_INVALID_NAME ((KVDRESULT)0x8007007Bu)
#define KVD_E_UNEXPECTED ((KVDRESULT)0x8000FFFFu)
#define KVD_E_NOTIMPL ((KVDRESULT)0x80004001u)

// Answers of KVD_GetCompressedPageImage.
#define KVD_IMAGE_TIFF 1
#define KVD_IMAGE_JPEG 2
#define KVD_IMAGE_PDF 3

// Page kinds (kvdPageInfoRec.pageType) and colour kinds (kvdPageInfoRec.colorKind).
#define KVD_PAGE_IMAGE 1
#define KVD_COLOR_BILEVEL 1
#define KVD_COLOR_GREY 8
#define KVD_COLOR_RGB 24
#define KVD_COLOR_REDBLACK 11

typedef struct kvdOpenModeRec {
    int32_t size;     // 12
    int32_t access;   // 0 read, 1 update
    int32_t reserved; // 1
} kvdOpenModeRec;

typedef struct kvdDocumentInfoRec {
    int32_t size; // 40
    int32_t pageCount;
    int32_t format; // 1 version-6 compatible, 2 new
    int32_t isProtected;
    int32_t reserved[6];
} kvdDocumentInfoRec;

typedef struct kvdPageInfoRec {
    int32_t size;      // 32 or 60
    int32_t widthHmm;  // page width, hundredths of a millimetre
    int32_t heightHmm; // page height, hundredths of a millimetre
    int32_t pageType;  // 1 = image page
    int32_t dpi;
    int32_t storage;   // 1 TIFF, 2 JPEG, 3 two planes
    int32_t colorKind; // 1 bilevel, 8 grey, 24 colour, 11 red-black
    int32_t scale;     // hundred-thousandths
    // The 60-byte form continues here.
    int32_t widthPx;
    int32_t heightPx;
    int32_t reserved[5];
} kvdPageInfoRec;

typedef struct kvdPageColorInfoRec {
    int32_t size; // 12
    int32_t colorValue;
    int32_t reserved;
} kvdPageColorInfoRec;

typedef struct kvdImageOptionRec {
    int32_t size; // 20
    int32_t dpi;
    int32_t colorValue;
    int32_t outputKind; // 3 = PDF
    int32_t reserved;
} kvdImageOptionRec;

typedef struct kvdCreateOptionRec {
    int32_t size; // 40, or 36 for the version-6 compatible layout
    int32_t field2;
    int32_t field3;
    int32_t reserved[5];
    int32_t scale;  // hundred-thousandths (100000 = 100 %)
    int32_t format; // 1 version-6 compatible, 2 new (absent in the 36-byte layout)
} kvdCreateOptionRec;

typedef struct kvdImageRec {
    int32_t size; // 16
    int32_t reserved1;
    int32_t reserved2;
    int32_t color; // 0 black, 0xFF red
} kvdImageRec;

KVDRESULT KVD_GetInformation(int32_t index, char* buffer, int32_t bufferSize, int32_t reserved);
KVDRESULT KVD_OpenDocumentHandle(const char* path, KVDHANDLE* handle, const kvdOpenModeRec* mode);
KVDRESULT KVD_GetDocumentInformation(KVDHANDLE handle, kvdDocumentInfoRec* info);
KVDRESULT KVD_GetPageInformation(KVDHANDLE handle, int32_t page, kvdPageInfoRec* info);
KVDRESULT KVD_GetPageColorInformation(KVDHANDLE handle, int32_t page, kvdPageColorInfoRec* info,
                                      int32_t reserved);
KVDRESULT KVD_ConvertPageToImageFile(KVDHANDLE handle, int32_t page, const char* outputPath,
                                     const kvdImageOptionRec* options);
KVDRESULT KVD_CloseDocumentHandle(KVDHANDLE handle, int32_t reserved);
KVDRESULT KVD_SaveDocument(KVDHANDLE handle, int32_t reserved);
KVDRESULT KVD_CreateKvdFromImageFile(const char* imagePath, const char* documentPath,
                                     const kvdCreateOptionRec* options);
KVDRESULT KVD_CreateKvdFromImageFileAndInsertDocument(KVDHANDLE handle, int32_t position,
                                                      const char* imagePath,
                                                      const kvdCreateOptionRec* options, int32_t reserved);
KVDRESULT KVD_GetCompressedPageImage(KVDHANDLE handle, int32_t page, const char* outputPath,
                                     int32_t reserved);
KVDRESULT KVD_GetPageImage(KVDHANDLE handle, int32_t page, void* reserved1, int32_t reserved2);
KVDRESULT KVD_CreateKvdFromMultipleImageFiles(const char* const* imagePaths, int32_t count,
                                              const char* documentPath, const kvdImageRec* images,
                                              const kvdCreateOptionRec* options, int32_t reserved);
KVDRESULT KVD_MergeKvdFiles(const char* const* documentPaths, int32_t count, const char* outputPath,
                            int32_t reserved);

#ifdef __cplusplus
}

static_assert(sizeof(kvdOpenModeRec) == 12);
static_assert(sizeof(kvdDocumentInfoRec) == 40);
static_assert(sizeof(kvdPageInfoRec) == 60);
static_assert(sizeof(kvdPageColorInfoRec) == 12);
static_assert(sizeof(kvdImageOptionRec) == 20);
static_assert(sizeof(kvdCreateOptionRec) == 40);
static_assert(sizeof(kvdImageRec) == 16);
#endif
