/*
 * Lays out two generations of stored scan settings as structs that map directly onto file and
 * registry bytes, with no parsing step. The program edits a tagScanParam, whose base class is the
 * stored image, and Block() hands that base to code that copies, compares or saves it. The old
 * struct is only a source for conversion. Field order, widths and packing are therefore the format
 * itself, and the assertions stop the build when a checked size or offset moves. A new setting has
 * to take its bytes from m_reserved; inserting it elsewhere would shift the fields behind it.
 */
#pragma once

#include <QStringList>
#include <cstddef>
#include <cstdint>

// The scan parameter block: a fixed 1820-byte little-endian image that is written raw as the
// header of every ".vl3" settings file and as the registry values "defaultPrefSets" and
// "defaultPrefSetsCMS". Its layout is a storage format: every offset below is fixed.

// Image-quality settings of one colour-mode group (11 ints, 44 bytes).
struct imageQualityRec {
    // Slots follow ImageQualityIndex. In the block, element i of record q lies at 140 + 44q + 4i,
    // so the sharpness (9) of record 2 is at 140 + 88 + 36 = 264.
    int32_t m_values[11];
};
static_assert(sizeof(imageQualityRec) == 44);

// Indexes into imageQualityRec::m_values.
enum ImageQualityIndex {
    // These numbers are storage positions: renumbering one would make existing files read back
    // under the wrong setting.
    IQ_ORIGINAL_TYPE = 0,
    IQ_DENSITY_UNEVENNESS = 1,
    IQ_READING_DENSITY = 2,
    IQ_BINARIZE_THRESHOLD = 3,
    IQ_BACKGROUND_MODE = 4,
    IQ_BACKGROUND_AUTO = 5,
    IQ_BACKGROUND_MANUAL = 6,
    IQ_MIRROR = 7,
    IQ_NEGATIVE = 8,
    IQ_SHARPNESS = 9,
    IQ_CONTRAST = 10,
};

// Stored little-endian as the bytes 00 70 00 00, followed by 55 AA 00 00 for the signature. An
// image lacking either word is not accepted as a current block.
constexpr uint32_t SCANPARAM_VERSION = 0x7000;
constexpr uint32_t SCANPARAM_SIGNATURE = 0xAA55;
// Made up of 612 bytes of header words and settings, 948 reserved bytes and 260 bytes of folder
// text.
constexpr size_t SCANPARAM_BLOCK_SIZE = 1820;
constexpr size_t SCANPARAM_OLD_SIZE = 664;
// Upper limit of m_nameCount, which makes 9998 the highest name index.
constexpr int SCANPARAM_MAX_NAMES = 9999;
constexpr int SCANPARAM_DEFAULT_NAMES = 1000;

#pragma pack(push, 4)
// The 1820 bytes themselves. Packed to 4 so the double at 112 adds no tail padding.
struct tagScanParamBlock {
    uint32_t m_version;            // 0
    uint32_t m_signature;          // 4
    int32_t m_copyMode;            // 8
    int32_t m_preview;             // 12
    int32_t m_saveToSubfolder;     // 16
    // 0 TIFF, 1 PDF, 2 JPEG, 3 KVD; the output file extension follows from it.
    int32_t m_outputType;          // 20
    int32_t m_autoDeskew;          // 24
    int32_t m_despeckle;           // 28
    int32_t m_despeckleSize;       // 32
    int32_t m_lprPrint;            // 36
    int32_t m_rotationMode;        // 40
    // The old header splits these five words: four at 116 and m_rotationMask5 at 364.
    uint32_t m_rotationBySize[5];  // 44
    // Zero-based and below m_nameCount, so the two must be changed together: a count of 10 allows
    // 9 at most.
    int32_t m_currentIndex;        // 64
    int32_t m_nameCount;           // 68
    int32_t m_multipage;           // 72
    int32_t m_sizeMode;            // 76
    int32_t m_standardSeries;      // 80
    int32_t m_synchroSeries;       // 84
    // The settings pages allow 0 to 76, which matches the 77 entries of the standard-size table.
    int32_t m_specificSize;        // 88
    int32_t m_fixedSaveSize;       // 92
    // Millimetres, like the length below. 0 means that no custom size was ever set, so it must not
    // be used as a measurement.
    int32_t m_customWidth;         // 96
    int32_t m_customLength;        // 100
    int32_t m_startOffsetX;        // 104
    int32_t m_startOffsetY;        // 108
    // A percentage, not a factor: 100.0 keeps the size. The offset is a multiple of 8 but the
    // block size is not (1820 = 227 × 8 + 4), so default alignment would grow the struct to 1824
    // bytes.
    double m_scale;                // 112
    int32_t m_resolution;          // 120
    int32_t m_lowSpeed;            // 124
    int32_t m_startMethod;         // 128
    // Separate switch for m_fixedSaveSize, where 0 is a valid choice and cannot mean "off".
    int32_t m_fixedSaveSizeOn;     // 132
    // Six modes (0 to 5) share the four records of m_quality, so this value is not an index into
    // them; CScanParam::QualityBlock() picks the record.
    int32_t m_colorMode;           // 136
    imageQualityRec m_quality[4];  // 140, 184, 228, 272
    int32_t m_frameEraseOn;        // 316
    int32_t m_frameErase[4];       // 320
    int32_t m_colorDensity[8];     // 336
    int32_t m_colorDensityFull[8]; // 368
    int32_t m_redScanColors[8];    // 400
    int32_t m_colorCut[8];         // 432
    int32_t m_blackDensity;        // 464
    int32_t m_redDensity;          // 468
    int32_t m_lprSettings[25];     // 472
    int32_t m_cmsDocument;         // 572
    int32_t m_copies;              // 576
    int32_t m_collate;             // 580
    int32_t m_hotFolderAlias;      // 584
    int32_t m_saveScans;           // 588
    int32_t m_reverseOrder;        // 592
    // The upper bound is the number of owner names the running application knows, so a value
    // stored elsewhere can be out of range here.
    int32_t m_ownerIndex;          // 596
    int32_t m_pjSheetPrint;        // 600
    int32_t m_pjSheetFolder;       // 604
    int32_t m_synchroCut;          // 608
    // A field added in front must shrink this array by its own size to keep m_saveFolder at 1560:
    // one new int32_t leaves 944 bytes.
    uint8_t m_reserved[948];       // 612
    // Holds 259 bytes of text and a terminator. Stored data can fill all 260 bytes, so loading
    // forces an end inside the array before the text is used.
    char m_saveFolder[260];        // 1560
};

// The older 664-byte header, read only to convert it.
struct tagOldScanParam {
    // Shares offset 0 with m_version of the current block, so the first word read has a different
    // meaning in each layout.
    uint32_t m_format;             // 0
    int32_t m_reserved1;           // 4
    // The old layout has one set of image-quality values, scattered and in another order, where
    // the current block has four records. Conversion must therefore go field by field, not by
    // copying bytes.
    int32_t m_readingDensity;      // 8
    int32_t m_colorMode;           // 12
    int32_t m_originalType;        // 16
    int32_t m_backgroundAuto;      // 20
    int32_t m_backgroundManual;    // 24
    int32_t m_backgroundMode;      // 28
    int32_t m_binarizeThreshold;   // 32
    int32_t m_sharpness;           // 36
    int32_t m_densityUnevenness;   // 40
    int32_t m_colorDensity[8];     // 44
    int32_t m_colorDensityFull[8]; // 76
    int32_t m_resolution;          // 108
    int32_t m_rotationMode;        // 112
    uint32_t m_rotationBySize[4];  // 116
    int32_t m_specificSize;        // 132
    int32_t m_customWidth;         // 136
    int32_t m_customLength;        // 140
    int32_t m_startOffsetX;        // 144
    int32_t m_startOffsetY;        // 148
    int32_t m_negative;            // 152
    int32_t m_preview;             // 156
    int32_t m_saveToSubfolder;     // 160
    // Spells out the four bytes that natural alignment would put before the double. Under packing
    // of 4 they would otherwise vanish and m_scale would slip from 168 to 164.
    int32_t m_gap;                 // 164
    double m_scale;                // 168
    int32_t m_currentIndex;        // 176
    int32_t m_nameCount;           // 180
    int32_t m_contrast;            // 184
    int32_t m_frameEraseOn;        // 188
    int32_t m_frameErase[4];       // 192
    int32_t m_mirror;              // 208
    int32_t m_startMethod;         // 212
    int32_t m_lowSpeed;            // 216
    int32_t m_lprPrint;            // 220
    int32_t m_reserved2;           // 224
    int32_t m_multipage;           // 228
    int32_t m_lprSettings[25];     // 232
    int32_t m_outputType;          // 332
    int32_t m_despeckle;           // 336
    int32_t m_despeckleSize;       // 340
    int32_t m_autoDeskew;          // 344
    int32_t m_standardSeries;      // 348
    int32_t m_synchroSeries;       // 352
    int32_t m_sizeMode;            // 356
    int32_t m_copyMode;            // 360
    uint32_t m_rotationMask5;      // 364
    uint8_t m_reserved3[36];       // 368
    char m_saveFolder[260];        // 404
};
#pragma pack(pop)

// The size check catches added or removed bytes, but not two fields of equal size trading places;
// the offset checks below cover that.
static_assert(sizeof(tagScanParamBlock) == SCANPARAM_BLOCK_SIZE);
static_assert(sizeof(tagOldScanParam) == SCANPARAM_OLD_SIZE);
static_assert(offsetof(tagScanParamBlock, m_signature) == 4);
static_assert(offsetof(tagScanParamBlock, m_copyMode) == 8);
static_assert(offsetof(tagScanParamBlock, m_preview) == 12);
static_assert(offsetof(tagScanParamBlock, m_saveToSubfolder) == 16);
static_assert(offsetof(tagScanParamBlock, m_outputType) == 20);
static_assert(offsetof(tagScanParamBlock, m_autoDeskew) == 24);
static_assert(offsetof(tagScanParamBlock, m_despeckle) == 28);
static_assert(offsetof(tagScanParamBlock, m_despeckleSize) == 32);
static_assert(offsetof(tagScanParamBlock, m_lprPrint) == 36);
static_assert(offsetof(tagScanParamBlock, m_rotationMode) == 40);
static_assert(offsetof(tagScanParamBlock, m_rotationBySize) == 44);
static_assert(offsetof(tagScanParamBlock, m_currentIndex) == 64);
static_assert(offsetof(tagScanParamBlock, m_nameCount) == 68);
static_assert(offsetof(tagScanParamBlock, m_multipage) == 72);
static_assert(offsetof(tagScanParamBlock, m_sizeMode) == 76);
static_assert(offsetof(tagScanParamBlock, m_standardSeries) == 80);
static_assert(offsetof(tagScanParamBlock, m_synchroSeries) == 84);
static_assert(offsetof(tagScanParamBlock, m_specificSize) == 88);
static_assert(offsetof(tagScanParamBlock, m_fixedSaveSize) == 92);
static_assert(offsetof(tagScanParamBlock, m_customWidth) == 96);
static_assert(offsetof(tagScanParamBlock, m_customLength) == 100);
static_assert(offsetof(tagScanParamBlock, m_startOffsetX) == 104);
static_assert(offsetof(tagScanParamBlock, m_startOffsetY) == 108);
static_assert(offsetof(tagScanParamBlock, m_scale) == 112);
static_assert(offsetof(tagScanParamBlock, m_resolution) == 120);
static_assert(offsetof(tagScanParamBlock, m_lowSpeed) == 124);
static_assert(offsetof(tagScanParamBlock, m_startMethod) == 128);
static_assert(offsetof(tagScanParamBlock, m_fixedSaveSizeOn) == 132);
static_assert(offsetof(tagScanParamBlock, m_colorMode) == 136);
static_assert(offsetof(tagScanParamBlock, m_quality) == 140);
// The last record starts at 140 + 3 × 44 = 272 and ends at 316, where m_frameEraseOn begins.
static_assert(offsetof(tagScanParamBlock, m_quality) + 3 * sizeof(imageQualityRec) == 272);
static_assert(offsetof(tagScanParamBlock, m_frameEraseOn) == 316);
static_assert(offsetof(tagScanParamBlock, m_frameErase) == 320);
static_assert(offsetof(tagScanParamBlock, m_colorDensity) == 336);
static_assert(offsetof(tagScanParamBlock, m_colorDensityFull) == 368);
static_assert(offsetof(tagScanParamBlock, m_redScanColors) == 400);
static_assert(offsetof(tagScanParamBlock, m_colorCut) == 432);
static_assert(offsetof(tagScanParamBlock, m_blackDensity) == 464);
static_assert(offsetof(tagScanParamBlock, m_redDensity) == 468);
static_assert(offsetof(tagScanParamBlock, m_lprSettings) == 472);
static_assert(offsetof(tagScanParamBlock, m_cmsDocument) == 572);
static_assert(offsetof(tagScanParamBlock, m_copies) == 576);
static_assert(offsetof(tagScanParamBlock, m_collate) == 580);
static_assert(offsetof(tagScanParamBlock, m_hotFolderAlias) == 584);
static_assert(offsetof(tagScanParamBlock, m_saveScans) == 588);
static_assert(offsetof(tagScanParamBlock, m_reverseOrder) == 592);
static_assert(offsetof(tagScanParamBlock, m_ownerIndex) == 596);
static_assert(offsetof(tagScanParamBlock, m_pjSheetPrint) == 600);
static_assert(offsetof(tagScanParamBlock, m_pjSheetFolder) == 604);
static_assert(offsetof(tagScanParamBlock, m_synchroCut) == 608);
static_assert(offsetof(tagScanParamBlock, m_reserved) == 612);
static_assert(offsetof(tagScanParamBlock, m_saveFolder) == 1560);

// Anchor points of the old layout: an extra int32_t ahead of m_resolution, for example, would move
// it from 108 to 112 and stop the build.
static_assert(offsetof(tagOldScanParam, m_readingDensity) == 8);
static_assert(offsetof(tagOldScanParam, m_colorDensity) == 44);
static_assert(offsetof(tagOldScanParam, m_colorDensityFull) == 76);
static_assert(offsetof(tagOldScanParam, m_resolution) == 108);
static_assert(offsetof(tagOldScanParam, m_rotationBySize) == 116);
static_assert(offsetof(tagOldScanParam, m_specificSize) == 132);
static_assert(offsetof(tagOldScanParam, m_negative) == 152);
static_assert(offsetof(tagOldScanParam, m_gap) == 164);
static_assert(offsetof(tagOldScanParam, m_scale) == 168);
static_assert(offsetof(tagOldScanParam, m_currentIndex) == 176);
static_assert(offsetof(tagOldScanParam, m_contrast) == 184);
static_assert(offsetof(tagOldScanParam, m_frameErase) == 192);
static_assert(offsetof(tagOldScanParam, m_mirror) == 208);
static_assert(offsetof(tagOldScanParam, m_reserved2) == 224);
static_assert(offsetof(tagOldScanParam, m_lprSettings) == 232);
static_assert(offsetof(tagOldScanParam, m_outputType) == 332);
static_assert(offsetof(tagOldScanParam, m_autoDeskew) == 344);
static_assert(offsetof(tagOldScanParam, m_sizeMode) == 356);
static_assert(offsetof(tagOldScanParam, m_copyMode) == 360);
static_assert(offsetof(tagOldScanParam, m_rotationMask5) == 364);
static_assert(offsetof(tagOldScanParam, m_reserved3) == 368);
static_assert(offsetof(tagOldScanParam, m_saveFolder) == 404);

// The block as the program holds it: the 1820 bytes followed by the two name arrays, which are
// never part of the block image (they are stored as the page lines of a ".vl3" file).
struct tagScanParam : tagScanParamBlock {
    // The arrays make sizeof(tagScanParam) larger than 1820 and the type unfit for raw byte
    // copies; go through Block() for those.
    QStringList m_fileNames;      // output file names, one per slot
    QStringList m_multipageNames; // multi-page group names, one per slot

    // Returns the base part by reference, so assigning through it replaces the settings and leaves
    // both name arrays as they were.
    tagScanParamBlock& Block() { return *this; }
    const tagScanParamBlock& Block() const { return *this; }
};
