#pragma once

#include <QString>
#include <cstdint>

// The outcome of a KVD operation as one small code, and the messages that go with the codes.
// 0 success; 1 source not readable exclusively; 9 page image or TIFF assembly failed;
// 10 to 30 an error answer of the KVD library; 31 more than 10000 pages; 32 scale outside
// 8 % to 400 %; 33 not an image page / not convertible; 34 no page image / unreadable source;
// 35 a side above 65535 pixels; 36 a page image above 1 GB; 37 not enough temporary space;
// 38 a stored page image whose data cannot be the page its claim says (CKVDDecoder::RefusalReason).
enum KvdResultCode : int {
    KVD_OK = 0,
    KVD_SOURCE_LOCKED = 1,
    KVD_PAGE_IMAGE_FAILED = 9,
    KVD_PROTECTED = 23,
    KVD_TOO_MANY_PAGES = 31,
    KVD_SCALE_OUT_OF_RANGE = 32,
    KVD_NOT_IMAGE_PAGE = 33,
    KVD_NO_PAGE_IMAGE = 34,
    KVD_TOO_MANY_PIXELS = 35,
    KVD_PAGE_TOO_LARGE = 36,
    KVD_NO_TEMP_SPACE = 37,
    KVD_PAGE_DATA_UNSOUND = 38,
};

// The code of a failed answer of the KVD library (any non-zero answer gives a non-zero code;
// answers the table does not know give 30).
int KvdResultFromHResult(int32_t hresult);

// The string id of the creation message of a result code (21 to 37), or 0 for codes that have
// none.
int KvdCreateMessageId(int resultCode);
// Shows the creation message of a result code in an error box, with the reason the conversion
// gave (CKVDDecoder::RefusalReason: which page, and what is wrong with it) under it; codes
// without a message show the reason alone, or nothing.
void ShowKvdResultMessage(int resultCode, const QString& reason = QString());

// The string id of the message for a KVD document that cannot be opened for viewing, from the
// result of CKVDDecoder::DecodeToTIFF (non-zero).
int KvdDecodeMessageId(int decodeResult);
// Shows that message with the document's path, and the reason the decoding gave under it
// (CKVDDecoder::RefusalReason: which page, and what is wrong with its data).
void ShowKvdDecodeMessage(int decodeResult, const QString& path, const QString& reason = QString());
// Shows the message for a document whose information could not be read.
void ShowKvdInfoFailureMessage(bool isProtected, const QString& path);
