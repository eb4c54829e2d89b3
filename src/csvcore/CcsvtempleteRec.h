#pragma once

#include <QByteArray>
#include <cstddef>
#include <cstdint>

// The settings of one CSV-linked job: which instruction-file columns make the save name, which are
// copied into the progress rows and which go into the scan result information file, and how
// that file is written. Stored whole at the head of every job file and of every template file.

inline constexpr int kCsvColumns = 256;
// "RQ90" as a multi-character constant; on disk the bytes "09QR".
inline constexpr uint32_t kCsvTemplateTag = 0x52513930;
inline constexpr size_t kCsvTemplateImageSize = 6684;

struct tag_csvtempleteRec {
    uint32_t m_tag;
    int32_t m_recordVersion;
    int32_t m_saveNameColumnOrder[kCsvColumns];
    int32_t m_saveNameColumnUsed[kCsvColumns];
    int32_t m_progressColumnOrder[kCsvColumns];
    int32_t m_progressColumnUsed[kCsvColumns];
    int32_t m_resultColumnOrder[kCsvColumns];
    int32_t m_resultColumnUsed[kCsvColumns];
    int32_t m_makeResultFile;
    int32_t m_resultSaveName;
    int32_t m_resultLabel;
    int32_t m_resultPerScanFile;
    int32_t m_labelIndex;
    char m_joinString[8];
    char m_resultExtension[8];
    char m_separator[8];
    char m_templateName[64];
    int32_t m_rowFilter;
    int32_t m_columnFilter;
    int32_t m_skipFirstLine;
    int32_t m_checkinColumnFilter;
    int32_t m_autoSaveName;
    int32_t m_saveNamePosition;
    int32_t m_addTextColumn;
    int32_t m_addText;
    char m_textBefore[64];
    char m_textAfter[64];
    char m_reserved[260];
};

// The file image: four bytes that stood for the object header (written as 0, never read), then
// the record.
struct csvtempleteImage {
    uint32_t m_objectHeader;
    tag_csvtempleteRec m_rec;
};

static_assert(sizeof(csvtempleteImage) == kCsvTemplateImageSize);
#define CSVTPL_AT(field, offset)                                                                             \
    static_assert(offsetof(csvtempleteImage, m_rec) + offsetof(tag_csvtempleteRec, field) == offset)
CSVTPL_AT(m_tag, 4);
CSVTPL_AT(m_recordVersion, 8);
CSVTPL_AT(m_saveNameColumnOrder, 12);
CSVTPL_AT(m_saveNameColumnUsed, 1036);
CSVTPL_AT(m_progressColumnOrder, 2060);
CSVTPL_AT(m_progressColumnUsed, 3084);
CSVTPL_AT(m_resultColumnOrder, 4108);
CSVTPL_AT(m_resultColumnUsed, 5132);
CSVTPL_AT(m_makeResultFile, 6156);
CSVTPL_AT(m_resultSaveName, 6160);
CSVTPL_AT(m_resultLabel, 6164);
CSVTPL_AT(m_resultPerScanFile, 6168);
CSVTPL_AT(m_labelIndex, 6172);
CSVTPL_AT(m_joinString, 6176);
CSVTPL_AT(m_resultExtension, 6184);
CSVTPL_AT(m_separator, 6192);
CSVTPL_AT(m_templateName, 6200);
CSVTPL_AT(m_rowFilter, 6264);
CSVTPL_AT(m_columnFilter, 6268);
CSVTPL_AT(m_skipFirstLine, 6272);
CSVTPL_AT(m_checkinColumnFilter, 6276);
CSVTPL_AT(m_autoSaveName, 6280);
CSVTPL_AT(m_saveNamePosition, 6284);
CSVTPL_AT(m_addTextColumn, 6288);
CSVTPL_AT(m_addText, 6292);
CSVTPL_AT(m_textBefore, 6296);
CSVTPL_AT(m_textAfter, 6360);
CSVTPL_AT(m_reserved, 6424);
#undef CSVTPL_AT

class CcsvtempleteRec : public tag_csvtempleteRec {
public:
    // Identity orders, no column used, the four result switches on, texts empty.
    CcsvtempleteRec();
    virtual ~CcsvtempleteRec() = default;

    // The 6684-byte file image (little-endian, leading four bytes 0).
    QByteArray ToImage() const;
    // Takes a file image. A short image leaves the fields it does not reach at their constructed
    // values. What is read is checked: an order table that is not a permutation of 0..255 becomes
    // the identity, flags become 0 or 1, indexes are held to their ranges and texts end inside
    // their arrays. Returns whether the image carried the record tag.
    bool FromImage(const QByteArray& image);

    // Holds every field to what the record allows (see FromImage).
    void Sanitize();
};
