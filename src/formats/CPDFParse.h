#pragma once

#include "formats/CPDFPages.h"
#include "formats/CPdfByteSource.h"
#include "formats/JpegFrame.h"
#include "formats/PdfContentScan.h"
#include "formats/PdfFilters.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// The text of the catalog's /Pages entry.
struct CPDFCatalog {
    std::string m_pages;
};

// Reader of image-only PDF files (one or two image XObjects per page): the PDFs our TIFF to
// PDF writer makes (also after pages were added to them as incremental updates), the page PDFs
// of the KVD library and those of similar tools. Objects are found by their exact number, in
// their newest form where the cross-reference sections tell it, values are read from the
// object's own dictionary, and every read is bounded by the file. Build it on the stack, test IsValid(), then
// SaveAsTIFF().
class CPDFParse {
public:
    enum errorcodes {
        ErrNotPdf = 1,     // "Is not PDF."
        ErrOpen = 2,       // "Fail to Open PDF."
        ErrLowMemory = 3,  // "Memory is low."
        ErrZeroLength = 4, // "The file is zero length."
        ErrUnknown = 5,    // "Unknown error."
        // The document is encrypted (its trailer names /Encrypt): its streams cannot be read.
        ErrEncrypted = 6,
        // A page names an image whose data this reader cannot decode completely: a filter or
        // a filter parameter it does not know, a depth PDF does not define, or data that ends
        // before the image does.
        ErrUndecodable = 7,
        // A page draws more than images (text, paths, shadings, inline images) or more images
        // than a page keeps (two: the page and its red layer).
        ErrNotImageOnly = 8,
        // A page's image is JPEG 2000 data (JPXDecode), which this reader does not decode.
        ErrJpeg2000 = 9,
        // A page's image is in a colour space no page of ours holds (Separation, DeviceN,
        // a pattern) or whose palette cannot be read.
        ErrColourSpace = 10,
        // A page's image claims a size that its stored data cannot describe, or a page larger
        // than the page allocation limit lets the program hold: refused before anything of it
        // is decoded or allocated.
        ErrClaimTooLarge = 11,
    };
    // The message of an error code, from the string table.
    static QString ErrorText(int code);
    // Why the last load or save failed: for an image whose claimed size is refused, which page
    // and why (its claim, the bytes stored, the least its coding needs, or the limit); otherwise
    // the error code's text. Empty when nothing failed.
    QString ErrorMessage() const;

    // Loads the file at once; in first-page-only mode only the first page's images are read.
    // Objects are read from the file as they are needed; scanChunk is the size of the chunks
    // in which a search runs over the file.
    CPDFParse(const QString& path, bool firstPageOnly, size_t scanChunk = CPdfByteSource::kDefaultChunk);
    // Loads from bytes held in memory (the fuzz target uses this).
    CPDFParse(const std::vector<uint8_t>& bytes, bool firstPageOnly);
    virtual ~CPDFParse();

    CPDFParse(const CPDFParse&) = delete;
    CPDFParse& operator=(const CPDFParse&) = delete;

    // 1 when loaded and, in first-page-only mode, the first page has an image; otherwise when
    // every page has an image. A PDF without pages is not valid, nor is an encrypted one or one
    // whose read pages hold an image that cannot be decoded (see ErrorCode()).
    int IsValid() const;

    // Writes the first image of every page as a page of the TIFF file at tiffPath and the
    // second (the red layer) as a page of tiffPath + ".br.tif". 1 when every page was written
    // and decodes completely; otherwise 0, the files are not written (an earlier file stays)
    // and ErrorCode() tells a page that cannot be decoded. With pageCount of 0 or more only the
    // pages firstPage .. firstPage + pageCount - 1 (0-based) are written, in order (a viewer
    // showing one page of a long PDF writes that page alone); a range outside the document
    // writes nothing and gives 0.
    int SaveAsTIFF(const QString& tiffPath, int firstPage = 0, int pageCount = -1);

    // The data of a page's image as a TIFF strip holds it, read again from the file (the
    // reader keeps where each image's stream lies, not its data). 0 when read; otherwise
    // ErrUndecodable (the data no longer reads as it did when checked), ErrOpen (a read
    // error) or ErrLowMemory.
    int ImageData(const pageImageRec& image, std::vector<uint8_t>& data) const;

    // An object as the file holds it, for copying into another file: the text after its "obj"
    // header up to its stream keyword (or up to "endobj" without a stream), and, when stream is
    // given, the stream's bytes unchanged. hasStream tells whether the object has a stream.
    // False when the object is missing.
    bool RawObject(int32_t num, int32_t gen, std::string& text, bool& hasStream,
                   std::vector<uint8_t>* stream) const;

    int ErrorCode() const { return m_errorCode; }
    const CPDFPages& Pages() const { return m_pages; }
    const CPDFCatalog& Catalog() const { return m_catalog; }

private:
    // A piece of the file's text, in practice an object's dictionary: the bytes from begin up to
    // end (its "stream" keyword when stream is set), and the byte after them when there is one.
    struct Range {
        std::string text;
        size_t end = 0;
        uint64_t begin = 0;
        bool stream = false;
    };
    struct XObjectRef {
        std::string name;
        int32_t num = 0;
        int32_t gen = 0;
    };

    // What a /Pages node hands down to the pages under it.
    struct Inherited {
        std::string resources; // the /Resources value as written
        std::string mediaBox;  // resolved
        int rotate = 0;
    };
    // Page trees nested deeper than this are refused (no real document comes near it).
    static constexpr int kMaxTreeDepth = 64;
    // Forms drawn inside forms deeper than this are refused.
    static constexpr int kMaxFormDepth = 3;
    // The most XObjects a page's content (with its forms) may draw.
    static constexpr int kMaxDraws = 1000;

    void Load();
    Inherited InheritedBy(const Range& node, const Inherited& above) const;
    // The pages under the root's /Kids, in order, with what the nodes above each hand down.
    void CollectPages(const std::string& rootKids, const Inherited& rootInherits);
    bool IsEncrypted() const;
    // Calls f with every trailer dictionary and every cross-reference stream's dictionary in the
    // file, in file order, until f returns true; true when it did.
    bool ForEachTrailerDict(const std::function<bool(const Range&)>& f) const;
    [[noreturn]] void Refuse(int code);
    void LoadBuffer();
    void ReadPage(CPDFPage& page);
    // 0 when the image reads; otherwise the error code that refuses it.
    // asSamples: the image is read as 8-bit samples whatever its filters (a soft mask).
    // paint: the fill colour (red, green, blue from 0 to 1) a stencil image paints the page with,
    // when it is the page's one image; nullptr for black.
    int ReadImage(int32_t num, int32_t gen, pageImageRec& image, bool asSamples = false,
                  const double* paint = nullptr);
    // The components of a colour space (1, 3 or 4; 0 for one the reader does not take) and, for
    // an ICC-based one, the object of its profile.
    int ColourComponents(const std::string& colourSpace, int32_t& iccNum, int32_t& iccGen) const;
    // An L*a*b* colour space (with its white point and range set in layout); false for any other,
    // and for one without a valid white point.
    bool LabSpace(const std::string& colourSpace, PdfSampleLayout& layout) const;
    bool IccProfile(int32_t num, int32_t gen, std::vector<uint8_t>& profile) const;
    // Reads the image's stream and turns it into strip data; false when it does not read.
    bool LoadImageData(const pageImageRec& image, std::vector<uint8_t>& data) const;
    void ReadPalette(const std::string& colourSpace, pageImageRec& image);
    // The frame header of an image's DCT data (whose stream lies at start, length bytes, under
    // the filters `before`, which give at most `limit` bytes); false when it cannot be read.
    bool JpegFrameOf(uint64_t start, uint64_t length, const std::vector<PdfFilterStep>& before, size_t limit,
                     JpegFrame& frame) const;
    // 0 when the image's claimed size can be held and described by the length bytes of its
    // stream; otherwise ErrClaimTooLarge, with the reason kept for ErrorMessage(). heldBits is
    // the depth of the page the image becomes.
    int CheckClaim(const pageImageRec& image, int components, int heldBits,
                   const std::vector<PdfFilterStep>& before, const PdfFilterStep& last, uint64_t start,
                   uint64_t length);

    // The text of [begin, end) of the file (bounded), with the byte after it.
    Range TextRange(uint64_t begin, uint64_t end) const;
    // Indexes the file's object headers and "endobj" keywords in one chunked pass (once).
    void EnsureIndex() const;
    void IndexObjAt(uint64_t pos, uint64_t chunkAt, const std::string& chunk) const;
    void LoadXref();
    bool HeaderAt(uint64_t pos, int32_t num, int32_t gen, uint64_t& header) const;
    uint64_t FindObject(int32_t num, int32_t gen) const;
    uint64_t NextEndobj(uint64_t from) const;
    uint64_t ObjectStartBefore(uint64_t pos) const;
    bool ObjectDict(int32_t num, int32_t gen, Range& range) const;
    // An object that a cross-reference stream places in an object stream (whose objects are
    // never streams themselves).
    bool CompressedObject(int32_t num, Range& range) const;
    // Where the cross-reference sections do not read: the objects of every object stream in the
    // file, and the catalog (m_rootNum) when they hold it.
    void ReconstructObjectStreams();
    struct ObjectStream;
    // An object stream decoded (once; kept for later reads), not ok when it does not read.
    std::shared_ptr<const ObjectStream> LoadObjectStream(int32_t streamNum) const;
    size_t FindKey(const std::string& key, const Range& range) const;
    std::string Value(const std::string& key, const Range& range) const;
    std::string ValueAt(const Range& range, size_t pos) const;
    std::string Resolve(const std::string& value) const;
    std::string ResolveEach(const std::string& value) const;
    long IntValue(const std::string& key, const Range& range) const;
    // Where the data of the stream after the dictionary lies; false when it has none.
    bool StreamExtent(const Range& dict, uint64_t& start, uint64_t& length) const;
    bool StreamData(const Range& dict, std::vector<uint8_t>& out) const;
    bool ContentOf(int32_t num, int32_t gen, std::string& text) const;
    // An image a page draws, with the matrix it is drawn under.
    struct Drawn {
        XObjectRef ref;
        PdfMatrix ctm;
        double fill[3] = {0, 0, 0}; // the fill colour a stencil image paints with
    };
    // The images the page's content streams draw, in the order they first draw them; false when
    // the content cannot be read, paints more than images or draws one image in two places.
    // showsText is set when the content shows (invisible) text.
    bool DrawnImages(const Range& pageDict, const std::string& resources, std::vector<Drawn>& drawn,
                     bool& showsText) const;
    bool ScanContent(const std::string& content, const std::string& resources, const PdfMatrix& start,
                     int depth, std::vector<Drawn>& drawn, int& drawBudget, bool& showsText) const;
    void FindRedLayerImage(const Range& pageDict, const std::vector<XObjectRef>& images,
                           int32_t& baseImage) const;

    QString m_path;
    int m_pageAtWork = 0;   // the page being read (1-based), for the reasons given
    QString m_claimRefusal; // why an image's claimed size was refused
    bool m_firstPageOnly = false;
    bool m_loaded = false;
    int m_errorCode = 0;
    CPDFCatalog m_catalog;
    CPDFPages m_pages;
    CPdfByteSource m_src;
    bool m_fromMemory = false;
    // Where each "n g obj" header starts (first definition of each number and generation), the
    // ends of those headers in file order, and every "endobj" in file order: built in one pass
    // over the file, only when an object is not found through the cross-reference sections.
    mutable bool m_indexed = false;
    mutable std::unordered_map<uint64_t, uint64_t> m_objects;
    mutable std::vector<uint64_t> m_objectBodies;
    mutable std::vector<uint64_t> m_endobjs;
    // Where the cross-reference sections place each object (their newest entry, the header
    // checked), when the whole /Prev chain of the file reads: an object updated later in the file
    // is found in its updated form. Objects they do not place are found through the index above.
    std::unordered_map<uint64_t, uint64_t> m_placed;
    bool m_xrefRead = false;      // the whole /Prev chain read
    bool m_xrefEncrypted = false; // and one of its trailers names /Encrypt
    // Objects that the cross-reference streams place inside object streams: the stream's number
    // and the object's index in it; and the object streams decoded so far.
    std::unordered_map<int32_t, std::pair<int32_t, uint32_t>> m_compressed;
    struct ObjectStream {
        bool ok = false;
        std::string data;                                // the decoded stream
        std::vector<std::pair<int32_t, size_t>> objects; // object number, start in data
    };
    mutable std::unordered_map<int32_t, std::shared_ptr<const ObjectStream>> m_objectStreams;
    int32_t m_rootNum = 0; // the newest trailer's /Root (0: none, or the chain did not read)
    int32_t m_rootGen = 0;
};
