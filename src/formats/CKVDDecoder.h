#pragma once

#include "kvdapi/kvdapi.h"

#include <QLibrary>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

class CProgressSink;

namespace KVDCONVERTER {

// The per-user settings the KVD operations follow. The application sets them after reading its
// settings; until then the defaults below hold.
struct KvdSettings {
    int kd6Compatible = 1;  // write documents in the version-6 compatible format
    int kvdNewApi = -1;     // the newer interface is in use; -1: derive it from the loaded library
    int paperWidthMm = 297; // the paper that pages outside the size limits are fitted to
    int paperHeightMm = 420;
};
void SetKvdSettings(const KvdSettings& settings);
KvdSettings GetKvdSettings();

// Size facts of one page of a creation.
struct resizeinfoRec {
    int needsScaling = 0;
    int width = 0;
    int height = 0;
    int dpi = 0;
};

// Progress of an operation: (phase, index, count). Phase 0 starts a pass over count items, 1 comes
// before an item, 2 ends the pass.
using KvdProgress = std::function<void(int phase, int index, int count)>;

// The wrapper of the KVD library (libkvdapi.so), built on the stack for one operation or a
// version probe. The library is loaded from the installation folder (the machine setting
// "installpath", else the program's own folder), else by name through the system library path;
// never from the current directory. Results are the codes of KvdResult.h.
class CKVDDecoder {
public:
    CKVDDecoder();
    virtual ~CKVDDecoder();

    CKVDDecoder(const CKVDDecoder&) = delete;
    CKVDDecoder& operator=(const CKVDDecoder&) = delete;

    // Deletes the temporary files of the last operation.
    void DeleteTempFiles();

    // 1 when the document could be opened (the record then holds its information); isProtected
    // is 1 exactly when the library answered that the document is protected.
    int GetDocumentInfo(const QString& path, kvdDocumentInfoRec& info, int& isProtected);
    // 1 when the page's information was read into info (its 32-byte form).
    int GetPageInfo(const QString& path, kvdPageInfoRec& info, int page);

    // Every page of the KVD document as a page of a new TIFF file. 0 or a result code.
    int DecodeToTIFF(const QString& kvdPath, const QString& tiffPath, const KvdProgress& progress = {});

    // The pages of a TIFF or JPEG file into a new KVD document, or appended to an existing one.
    // For a JPEG source, sourcePath is set to the converted TIFF's name (deleted again before
    // the call returns). 0 or a result code.
    int CreateFromImage(QString& sourcePath, const QString& kvdPath, const KvdProgress& progress = {},
                        CProgressSink* progressBar = nullptr);
    // Pages appended one file at a time (the pages of a scan going into one document): while the
    // target is kept open, each CreateFromImage that ends with its pages in the kept target's
    // open document leaves it open and unsaved, and the next one into the same target inserts
    // into it; SaveKeptTarget saves it once (0 or a result code). Saved once instead of once a
    // file, N files cost time linear in N. A decoder destroyed with a kept target leaves the
    // target as it was before the first of those files.
    void KeepTargetOpen() { m_keepTarget = true; }
    int SaveKeptTarget();

    // Why the last CreateFromImage or DecodeToTIFF failed, in the user's words (which page, and
    // what is wrong with it); empty when it succeeded or no page was found at fault. It stays with the
    // decoder, so that whoever shows the failure has it on any thread.
    const QString& RefusalReason() const { return m_refusal; }

    bool IsLoaded() const { return m_library.isLoaded(); }
    QString LibraryFile() const { return m_library.fileName(); }
    // The newer interface as the settings loader judges it: version 7.2.2 or later and the
    // entry point for documents drawn from several images.
    bool QualifiesForNewApi() const { return m_qualifiesNewApi && m_canCreateFromMultipleImages; }

    // Test seam: the free space of the temporary folder.
    static void SetFreeSpaceProbe(std::function<int64_t(const QString& folder)> probe);

    QStringList m_pageFiles;
    int m_pageAtWork = 0; // the source page whose image CreatePages is making (1-based), 0 none
    QString m_refusal;    // the first reason noted by the last CreateFromImage or DecodeToTIFF
    QStringList m_tempFiles;
    QStringList m_blackPlaneFiles;
    QStringList m_redPlaneFiles;
    int m_newFormat = 0;
    int m_apiVersion7 = 0;
    int m_apiVersion70 = 0;
    int m_canCreateFromMultipleImages = 0;

private:
    using GetInformationFn = decltype(&KVD_GetInformation);
    using OpenDocumentHandleFn = decltype(&KVD_OpenDocumentHandle);
    using GetDocumentInformationFn = decltype(&KVD_GetDocumentInformation);
    using GetPageInformationFn = decltype(&KVD_GetPageInformation);
    using GetPageColorInformationFn = decltype(&KVD_GetPageColorInformation);
    using ConvertPageToImageFileFn = decltype(&KVD_ConvertPageToImageFile);
    using CloseDocumentHandleFn = decltype(&KVD_CloseDocumentHandle);
    using SaveDocumentFn = decltype(&KVD_SaveDocument);
    using CreateKvdFromImageFileFn = decltype(&KVD_CreateKvdFromImageFile);
    using CreateKvdFromImageFileAndInsertDocumentFn = decltype(&KVD_CreateKvdFromImageFileAndInsertDocument);
    using GetCompressedPageImageFn = decltype(&KVD_GetCompressedPageImage);
    using GetPageImageFn = decltype(&KVD_GetPageImage);
    using CreateKvdFromMultipleImageFilesFn = decltype(&KVD_CreateKvdFromMultipleImageFiles);
    using MergeKvdFilesFn = decltype(&KVD_MergeKvdFiles);

    void LoadLibrary();
    int DecodePages(KVDHANDLE handle, int pageCount, const KvdProgress& progress);
    int PageImageFromPdf(const QString& pdfPath, const QString& tiffPath, bool mergeRed);
    int CreatePages(const QString& source, const QString& kvdPath, const KvdProgress& progress,
                    CProgressSink* progressBar);
    // The target held open for update while the pages go in: every page is inserted into the
    // open document and the document is saved once, so writing N pages costs time linear in N,
    // and the old target stays as it was until the save has put the whole new one in its place.
    int OpenTarget(const QString& kvdPath, KVDHANDLE& handle, int& pageCount);
    int InsertPage(KVDHANDLE handle, int& pageCount, const QString& pageImage,
                   const kvdCreateOptionRec& options);
    int SaveAndCloseTarget(KVDHANDLE& handle);
    void CloseTargetUnsaved(KVDHANDLE& handle);

    bool m_keepTarget = false;
    KVDHANDLE m_kept = nullptr; // the kept target's open document, not saved yet
    QString m_keptPath;
    int m_keptPages = 0;
    // Merges the part documents after the target's pages and puts the result in its place; the
    // merge's own group files are added to parts (for the caller to remove).
    int MergeParts(const QString& kvdPath, QStringList& parts);

    QLibrary m_library;
    KvdSettings m_settings;
    bool m_qualifiesNewApi = false;

    GetInformationFn m_GetInformation = nullptr;
    OpenDocumentHandleFn m_OpenDocumentHandle = nullptr;
    GetDocumentInformationFn m_GetDocumentInformation = nullptr;
    GetPageInformationFn m_GetPageInformation = nullptr;
    GetPageColorInformationFn m_GetPageColorInformation = nullptr;
    ConvertPageToImageFileFn m_ConvertPageToImageFile = nullptr;
    CloseDocumentHandleFn m_CloseDocumentHandle = nullptr;
    SaveDocumentFn m_SaveDocument = nullptr;
    CreateKvdFromImageFileFn m_CreateKvdFromImageFile = nullptr;
    CreateKvdFromImageFileAndInsertDocumentFn m_CreateKvdFromImageFileAndInsertDocument = nullptr;
    GetCompressedPageImageFn m_GetCompressedPageImage = nullptr;
    GetPageImageFn m_GetPageImage = nullptr;
    CreateKvdFromMultipleImageFilesFn m_CreateKvdFromMultipleImageFiles = nullptr;
    MergeKvdFilesFn m_MergeKvdFiles = nullptr;
};

} // namespace KVDCONVERTER
