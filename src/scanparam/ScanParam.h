#pragma once

#include "scanparam/ScanParamBlock.h"

#include <QByteArray>
#include <QString>

struct tagStdSizeEntry;

// One row of the paper list that a scan announces to the scanner: width, length and length again,
// all in 0.1 mm.
struct PaperRow {
    int32_t m_width;
    int32_t m_length1;
    int32_t m_length2;
};

// The scan parameters of a settings document, a CSV job, the standard settings or a scan: the
// current block (with its name arrays) and a saved copy of the block that tells whether the
// settings were changed. Copying copies the 1820-byte block only, never the name arrays.
class CScanParam : public tagScanParam {
public:
    CScanParam();
    CScanParam(const CScanParam& other);
    explicit CScanParam(const tagScanParamBlock& block);
    CScanParam& operator=(const CScanParam& other);
    virtual ~CScanParam();

    // Fills the factory defaults; with allowStandard the application's standard settings, when it
    // holds them, replace the whole block and become the saved copy too.
    void SetDefaults(bool allowStandard);

    bool IsModified() const;
    // Makes the saved copy equal to the current block.
    void MarkSaved() { static_cast<tagScanParamBlock&>(m_saved) = Block(); }
    // ".tif", ".pdf", ".jpg" or ".kvd" by the output type.
    QString GetOutputExtension() const;

    // The image-quality block that the colour mode selects, and its elements.
    imageQualityRec& QualityBlock();
    const imageQualityRec& QualityBlock() const;
    int& OriginalType() { return QualityBlock().m_values[IQ_ORIGINAL_TYPE]; }
    int& DensityUnevenness() { return QualityBlock().m_values[IQ_DENSITY_UNEVENNESS]; }
    int& ReadingDensity() { return QualityBlock().m_values[IQ_READING_DENSITY]; }
    int& BinarizeThreshold() { return QualityBlock().m_values[IQ_BINARIZE_THRESHOLD]; }
    int& BackgroundRemovalMode() { return QualityBlock().m_values[IQ_BACKGROUND_MODE]; }
    int& BackgroundAutoLevel() { return QualityBlock().m_values[IQ_BACKGROUND_AUTO]; }
    int& BackgroundManualLevel() { return QualityBlock().m_values[IQ_BACKGROUND_MANUAL]; }
    int& Mirror() { return QualityBlock().m_values[IQ_MIRROR]; }
    int& Negative() { return QualityBlock().m_values[IQ_NEGATIVE]; }
    int& Sharpness() { return QualityBlock().m_values[IQ_SHARPNESS]; }
    int& Contrast() { return QualityBlock().m_values[IQ_CONTRAST]; }

    // The raw 1820 bytes of the current block.
    QByteArray BlockBytes() const;
    QByteArray CurrentBlock() const { return BlockBytes(); }
    // Replaces the current block by a stored image (the registry's standard settings). Taken only
    // when it is exactly one block with the version and signature words; values are held to their
    // ranges. False, with the block unchanged, otherwise.
    bool SetCurrentBlock(const QByteArray& image);

    // Writes the current block as a file of its own (an existing file is replaced whole) and makes
    // the saved copy equal to it. False when the file cannot be written or another process of ours
    // holds it exclusively.
    bool Save(const QString& path);
    // Reads the header of a ".vl3" file. The file is taken only when it holds a whole current
    // block (1820 bytes, version and signature) or a plausible old 664-byte header; otherwise the
    // result is false and nothing here changes. Values are held to their ranges.
    bool Load(const QString& path);
    // The same on bytes already read (the start of a file). With heldByCaller the values are left
    // as read (only the text field is ended inside its array): the caller holds every field to
    // its page's range in one pass that lists each change (HoldScanParamToPages).
    enum class Hold { Here, ByCaller };
    bool LoadFromBytes(const QByteArray& bytes, Hold hold = Hold::Here);
    // Moves the fields of an old header into the current block.
    void ConvertOldFormat(const tagOldScanParam& old);

    // Standard-size lookups on the table the application holds (77 entries).
    int GetPaperList(PaperRow* rows) const;
    void GetStandardLengths(int widthMm, int& length1Mm, int& length2Mm, int& length1Tenth,
                            int& length2Tenth) const;
    void SnapToStandardWidth(unsigned detectedMm, int& widthMm, int& widthTenth) const;

    tagScanParam m_saved;       // only its block is used
    int m_convertedFromOld = 0; // 1 when Load converted an old header

private:
    void Construct();
};

// True when an old 664-byte header holds values the older program could have written.
bool IsPlausibleOldHeader(const tagOldScanParam& old);
// Holds the values that later code divides by, allocates by or indexes with to their ranges, and
// forces the text field to end inside its array.
void HoldScanParamToRanges(tagScanParamBlock& block);
