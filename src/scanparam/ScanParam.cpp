/*
 * Holds a scan parameter block, fills it with defaults and moves it to and from files. Save writes
 * the raw bytes of the block; LoadFromBytes tells the current format from the old one by the first
 * four bytes and converts the old one. Input goes into a temporary and is checked before it
 * replaces the block, so a refused load changes nothing. IsModified compares the block with
 * m_saved, and the file-name lists take no part in comparing, copying or saving.
 */
#include "scanparam/ScanParam.h"

#include "base/RecordTextFields.h"
#include "platform/AtomicFileWriter.h"
#include "platform/FileLock.h"
#include "platform/OpenRegularFile.h"
#include "platform/TextCodec.h"
#include "scanparam/ScanParamHost.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <sys/file.h>

// The blocks' save-folder arrays are the width the edits and stores work with.
static_assert(sizeof(tagScanParamBlock::m_saveFolder) == TextFieldCapacity(TextField::SaveFolder));
static_assert(sizeof(tagOldScanParam::m_saveFolder) == TextFieldCapacity(TextField::SaveFolder));

namespace {

// The starting m_values of each quality record, in the order of the IQ_ indices.
const int kFactoryQuality[11] = {0, 20, 4, 128, 0, 3, 0, 0, 0, 2, 2};

QString DocumentsFolder() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty())
        folder = QDir::homePath();
    QDir().mkpath(folder);
    return folder;
}

// Holds a file open with an advisory exclusive lock for as long as it lives.
class CLockedReader {
public:
    explicit CLockedReader(const QString& path) {
        if (!OpenRegularFile(m_file, path, QIODevice::ReadOnly))
            return;
        // LOCK_NB makes the attempt fail at once instead of waiting while another process holds
        // the lock; the reader then stays not ok.
        if (::flock(m_file.handle(), LOCK_EX | LOCK_NB) != 0) {
            m_file.close();
            return;
        }
        m_ok = true;
    }
    ~CLockedReader() {
        if (m_ok)
            ::flock(m_file.handle(), LOCK_UN);
    }
    bool ok() const { return m_ok; }
    QFile& file() { return m_file; }

private:
    QFile m_file;
    bool m_ok = false;
};

template <typename T> void Clamp(T& v, T lo, T hi) {
    v = std::clamp(v, lo, hi);
}

bool InRange(int v, int lo, int hi) {
    return v >= lo && v <= hi;
}

// Reads a current-format block from the start of data (at least SCANPARAM_BLOCK_SIZE bytes).
// False when its version or signature word is wrong; otherwise its values are held to their
// ranges (or, when the caller holds them, only its text field is ended inside its array).
bool ReadCurrentBlock(const char* data, tagScanParamBlock& block, bool hold = true) {
    // The bytes are copied before they are checked, so the contents of block mean nothing after a
    // false return.
    std::memcpy(&block, data, SCANPARAM_BLOCK_SIZE);
    if (block.m_version != SCANPARAM_VERSION || block.m_signature != SCANPARAM_SIGNATURE)
        return false;
    if (hold)
        HoldScanParamToRanges(block);
    else
        TerminateFixed(block.m_saveFolder);
    return true;
}

} // namespace

void CScanParam::Construct() {
    // Zeroing the whole block also clears any padding, which IsModified would otherwise compare as
    // random bytes.
    std::memset(static_cast<tagScanParamBlock*>(this), 0, sizeof(tagScanParamBlock));
    std::memset(static_cast<tagScanParamBlock*>(&m_saved), 0, sizeof(tagScanParamBlock));
    m_version = SCANPARAM_VERSION;
    m_signature = SCANPARAM_SIGNATURE;
    m_convertedFromOld = 0;
    SetDefaults(true);
    MarkSaved();
}

CScanParam::CScanParam() {
    Construct();
}

// Copies the block alone. The name lists start empty and m_saved stays as Construct left it, so
// IsModified measures the copy against the defaults, not against the source's saved state.
CScanParam::CScanParam(const CScanParam& other) : tagScanParam() {
    Construct();
    Block() = other.Block();
}

CScanParam::CScanParam(const tagScanParamBlock& block) {
    Construct();
    Block() = block;
}

CScanParam& CScanParam::operator=(const CScanParam& other) {
    if (this != &other)
        Block() = other.Block();
    return *this;
}

CScanParam::~CScanParam() {
    m_convertedFromOld = 0;
    m_fileNames.clear();
    m_multipageNames.clear();
    m_saved.m_fileNames.clear();
    m_saved.m_multipageNames.clear();
}

void CScanParam::SetDefaults(bool allowStandard) {
    IScanParamHost& host = ScanParamHost();

    // Clears the tail behind the text as well: IsModified and BlockBytes cover every byte of the
    // array, so leftovers of a longer path would count as a change.
    std::memset(m_saveFolder, 0, sizeof(m_saveFolder));
    CopyToFixed(m_saveFolder, DocumentsFolder());

    m_copyMode = 0;
    m_preview = 1;
    m_saveToSubfolder = 0;
    m_autoDeskew = 0;
    m_despeckle = 0;
    m_despeckleSize = 0;
    m_lprPrint = 0;
    m_rotationMode = 0;
    std::fill(std::begin(m_rotationBySize), std::end(m_rotationBySize), 0u);
    m_currentIndex = 0;
    m_nameCount = SCANPARAM_DEFAULT_NAMES;
    m_multipage = 0;
    m_sizeMode = 0;
    m_standardSeries = 0;
    m_synchroSeries = 0;
    m_specificSize = 0;
    const tagStdSizeEntry* sizes = host.StdSizeTable();
    // The first table entry gives the custom size; without a table both sides are 0.
    m_customWidth = sizes ? sizes[0].widthMm : 0;
    m_customLength = sizes ? sizes[0].lengthMm : 0;
    m_startOffsetX = 0;
    m_startOffsetY = 0;
    m_scale = 100.0;
    m_resolution = 400;
    m_lowSpeed = 0;
    m_startMethod = 1;
    m_fixedSaveSizeOn = 0;
    m_colorMode = 0;
    for (imageQualityRec& q : m_quality)
        std::copy(std::begin(kFactoryQuality), std::end(kFactoryQuality), q.m_values);
    m_frameEraseOn = 0;
    std::fill(std::begin(m_frameErase), std::end(m_frameErase), 0);
    std::fill(std::begin(m_colorDensity), std::end(m_colorDensity), 3);
    std::fill(std::begin(m_colorDensityFull), std::end(m_colorDensityFull), 3);
    std::fill(std::begin(m_redScanColors), std::end(m_redScanColors), 0);
    m_redScanColors[0] = 1;
    std::fill(std::begin(m_colorCut), std::end(m_colorCut), 0);
    m_blackDensity = 128;
    m_redDensity = 128;
    std::fill(std::begin(m_lprSettings), std::end(m_lprSettings), 0);
    m_lprSettings[1] = 1;
    m_copies = 1;
    m_collate = 0;
    m_hotFolderAlias = 0;
    m_saveScans = 0;
    m_reverseOrder = 0;
    m_ownerIndex = host.DefaultOwnerIndex();
    m_pjSheetPrint = 0;
    m_pjSheetFolder = 0;
    m_synchroCut = 0;

    const bool cms = host.CreatingCms();
    // Colour mode 3 reads its quality from m_quality[3], so that record gets its own values while
    // the other three are set alike.
    if (cms) {
        m_colorMode = 3;
        for (int b = 0; b < 3; ++b) {
            m_quality[b].m_values[IQ_ORIGINAL_TYPE] = 0;
            m_quality[b].m_values[IQ_BACKGROUND_MODE] = 0;
            m_quality[b].m_values[IQ_BACKGROUND_MANUAL] = 0;
        }
        m_quality[3].m_values[IQ_ORIGINAL_TYPE] = 3;
        m_quality[3].m_values[IQ_BACKGROUND_MODE] = 2;
        m_quality[3].m_values[IQ_BACKGROUND_MANUAL] = 10;
        for (imageQualityRec& q : m_quality)
            q.m_values[IQ_BACKGROUND_AUTO] = 3;
    }

    if (allowStandard) {
        // Standard settings replace all the values set above except the output type, which the
        // host decides in either case. The test against this skips the copy when the standard
        // object itself is being reset. Without standard settings MarkSaved is not called, so a
        // reset can show up as a modification.
        if (const CScanParam* standard = host.StandardSettings(cms); standard && standard != this) {
            Block() = standard->Block();
            m_outputType = host.SaveDocType();
            MarkSaved();
        }
    }
    m_outputType = host.SaveDocType();
}

bool CScanParam::IsModified() const {
    // Compared as 455 32-bit words; the first difference decides.
    const uint32_t* a = reinterpret_cast<const uint32_t*>(static_cast<const tagScanParamBlock*>(this));
    const uint32_t* b = reinterpret_cast<const uint32_t*>(static_cast<const tagScanParamBlock*>(&m_saved));
    // A comparison of raw bits, so any differing byte counts, even one behind the end of the
    // folder text.
    for (size_t i = 0; i < SCANPARAM_BLOCK_SIZE / 4; ++i)
        if (a[i] != b[i])
            return true;
    return false;
}

QString CScanParam::GetOutputExtension() const {
    // Only the low byte counts, so 0x102 gives .jpg; 0 and unknown types give .tif.
    switch (m_outputType & 0xFF) {
    case 1:
        return QStringLiteral(".pdf");
    case 2:
        return QStringLiteral(".jpg");
    case 3:
        return QStringLiteral(".kvd");
    default:
        return QStringLiteral(".tif");
    }
}

imageQualityRec& CScanParam::QualityBlock() {
    return const_cast<imageQualityRec&>(static_cast<const CScanParam*>(this)->QualityBlock());
}

// Modes 4 and 5 share record 1, while modes 0 and 1 and any value outside 0 to 5 use record 0.
// Edits made in mode 4 therefore show in mode 5 too.
const imageQualityRec& CScanParam::QualityBlock() const {
    switch (m_colorMode) {
    case 2:
        return m_quality[2];
    case 3:
        return m_quality[3];
    case 4:
    case 5:
        return m_quality[1];
    default:
        return m_quality[0];
    }
}

// The file image is the memory layout itself: moving, resizing or adding a field in
// tagScanParamBlock changes the file format.
QByteArray CScanParam::BlockBytes() const {
    return QByteArray(reinterpret_cast<const char*>(static_cast<const tagScanParamBlock*>(this)),
                      int(SCANPARAM_BLOCK_SIZE));
}

bool CScanParam::SetCurrentBlock(const QByteArray& image) {
    // The size must match exactly. Unlike LoadFromBytes, this accepts only the current format and
    // does not call MarkSaved, so the new block can count as modified.
    if (size_t(image.size()) != SCANPARAM_BLOCK_SIZE)
        return false;
    tagScanParamBlock temp;
    if (!ReadCurrentBlock(image.constData(), temp))
        return false;
    Block() = temp;
    return true;
}

bool CScanParam::Save(const QString& path) {
    // A file another process of ours holds exclusively cannot be created over.
    if (CFileLock::IsHeldElsewhere(path) || !CAtomicFileWriter::WriteFile(path, BlockBytes()))
        return false;
    // Reached only after a successful write, so a failed save leaves the block marked as modified.
    MarkSaved();
    return true;
}

bool CScanParam::Load(const QString& path) {
    // The lock lasts until this function returns, so it covers the whole read.
    CLockedReader reader(path);
    if (!reader.ok())
        return false;
    const QByteArray head = reader.file().read(qint64(SCANPARAM_BLOCK_SIZE));
    return LoadFromBytes(head);
}

bool CScanParam::LoadFromBytes(const QByteArray& bytes, Hold hold) {
    if (bytes.size() < 4)
        return false;
    uint32_t first = 0;
    std::memcpy(&first, bytes.constData(), 4);

    // A matching first word settles the format: an image that is too short or has a wrong
    // signature is refused, not tried as an old one.
    if (first == SCANPARAM_VERSION) {
        if (size_t(bytes.size()) < SCANPARAM_BLOCK_SIZE)
            return false;
        tagScanParamBlock temp;
        if (!ReadCurrentBlock(bytes.constData(), temp, hold == Hold::Here))
            return false;
        Block() = temp;
        MarkSaved();
        m_convertedFromOld = 0;
        return true;
    }

    if (size_t(bytes.size()) < SCANPARAM_OLD_SIZE)
        return false;
    tagOldScanParam old;
    std::memcpy(&old, bytes.constData(), SCANPARAM_OLD_SIZE);
    if (!IsPlausibleOldHeader(old))
        return false;
    // Converted into a copy first, so a refused header leaves this block as it was.
    CScanParam converted(Block());
    // The copy started from this block, so fields that the conversion does not set, such as
    // m_ownerIndex, keep their present values.
    converted.ConvertOldFormat(old);
    converted.m_version = SCANPARAM_VERSION;
    // Both folder arrays have the same width, as the static_asserts above ensure, so this cannot
    // run past the target.
    std::memcpy(converted.m_saveFolder, old.m_saveFolder, sizeof(old.m_saveFolder));
    // ConvertOldFormat does not set the signature; it comes from this block, so the test fails
    // only when this block had a wrong one.
    if (converted.m_signature != SCANPARAM_SIGNATURE)
        return false;
    if (hold == Hold::Here)
        HoldScanParamToRanges(converted);
    else
        TerminateFixed(converted.m_saveFolder);
    // MarkSaved is left out on this path, so a converted block that differs from m_saved counts as
    // modified and can be saved in the current format.
    Block() = converted.Block();
    m_convertedFromOld = 1;
    return true;
}

void CScanParam::ConvertOldFormat(const tagOldScanParam& old) {
    imageQualityRec& q = m_quality[0];
    q.m_values[IQ_READING_DENSITY] = old.m_readingDensity;
    m_colorMode = old.m_colorMode;
    q.m_values[IQ_ORIGINAL_TYPE] = old.m_originalType;
    q.m_values[IQ_BACKGROUND_AUTO] = old.m_backgroundAuto;
    q.m_values[IQ_BACKGROUND_MANUAL] = old.m_backgroundManual;
    q.m_values[IQ_BACKGROUND_MODE] = old.m_backgroundMode;
    q.m_values[IQ_BINARIZE_THRESHOLD] = old.m_binarizeThreshold;
    q.m_values[IQ_SHARPNESS] = old.m_sharpness;
    q.m_values[IQ_DENSITY_UNEVENNESS] = old.m_densityUnevenness;
    std::copy(std::begin(old.m_colorDensity), std::end(old.m_colorDensity), m_colorDensity);
    std::copy(std::begin(old.m_colorDensityFull), std::end(old.m_colorDensityFull), m_colorDensityFull);
    m_resolution = old.m_resolution;
    m_rotationMode = old.m_rotationMode;
    std::copy(std::begin(old.m_rotationBySize), std::end(old.m_rotationBySize), m_rotationBySize);
    m_specificSize = old.m_specificSize;
    m_customWidth = old.m_customWidth;
    m_customLength = old.m_customLength;
    m_startOffsetX = old.m_startOffsetX;
    m_startOffsetY = old.m_startOffsetY;
    q.m_values[IQ_NEGATIVE] = old.m_negative;
    m_preview = old.m_preview;
    m_saveToSubfolder = old.m_saveToSubfolder;
    m_scale = old.m_scale;
    m_currentIndex = old.m_currentIndex;
    m_nameCount = old.m_nameCount;
    q.m_values[IQ_CONTRAST] = old.m_contrast;
    m_frameEraseOn = old.m_frameEraseOn;
    std::copy(std::begin(old.m_frameErase), std::end(old.m_frameErase), m_frameErase);
    q.m_values[IQ_MIRROR] = old.m_mirror;
    m_startMethod = old.m_startMethod;
    m_lowSpeed = old.m_lowSpeed;
    m_lprPrint = old.m_lprPrint;
    m_multipage = old.m_multipage;
    std::copy(std::begin(old.m_lprSettings), std::end(old.m_lprSettings), m_lprSettings);
    m_outputType = old.m_outputType;
    m_despeckle = old.m_despeckle;
    m_despeckleSize = old.m_despeckleSize;
    m_autoDeskew = old.m_autoDeskew;
    m_standardSeries = old.m_standardSeries;
    m_synchroSeries = old.m_synchroSeries;
    m_sizeMode = old.m_sizeMode;
    m_copyMode = old.m_copyMode == 3 ? 0 : old.m_copyMode;
    // Set after the array copy, so index 4 ends up with this separate field.
    m_rotationBySize[4] = old.m_rotationMask5;

    // Cleared because the target began as a copy of another block, whose fixed save size would
    // otherwise carry over.
    m_fixedSaveSize = 0;
    m_fixedSaveSizeOn = 0;
    // The old format has one set of quality values. The copies must follow the last write through
    // q, or the other records would miss a field.
    m_quality[1] = m_quality[0];
    m_quality[2] = m_quality[0];
    m_quality[3] = m_quality[0];
}

// Without a matching version word, plausible values are what identifies an old block. Scale and
// resolution are allowed more than HoldScanParamToRanges accepts: a resolution of 50 passes here
// and is raised to 100 there. A caller that does not ask for Hold::Here must hold the ranges
// itself.
bool IsPlausibleOldHeader(const tagOldScanParam& old) {
    auto flag = [](int v) { return v == 0 || v == 1; };
    return InRange(old.m_colorMode, 0, 5) && InRange(old.m_sizeMode, 0, 3) &&
           InRange(old.m_standardSeries, 0, 8) && InRange(old.m_synchroSeries, 0, 8) &&
           InRange(old.m_copyMode, 0, 3) && InRange(old.m_outputType, 0, 3) &&
           InRange(old.m_rotationMode, 0, 4) && InRange(old.m_despeckleSize, 0, 5) &&
           InRange(old.m_startMethod, 0, 2) && InRange(old.m_specificSize, 0, 76) &&
           InRange(old.m_nameCount, 0, SCANPARAM_MAX_NAMES) && old.m_currentIndex >= 0 &&
           InRange(old.m_resolution, 1, 100000) && std::isfinite(old.m_scale) && old.m_scale > 0.0 &&
           old.m_scale <= 10000.0 && flag(old.m_preview) && flag(old.m_saveToSubfolder) &&
           flag(old.m_multipage) && flag(old.m_lprPrint) && flag(old.m_despeckle) && flag(old.m_autoDeskew) &&
           flag(old.m_frameEraseOn) && flag(old.m_lowSpeed) && flag(old.m_mirror) && flag(old.m_negative);
}

void HoldScanParamToRanges(tagScanParamBlock& b) {
    if (b.m_nameCount == 0)
        b.m_nameCount = SCANPARAM_DEFAULT_NAMES;
    // The count is held before the index, whose upper bound depends on it: with 5 names an index
    // of 9 becomes 4. A count of at least 1 keeps that bound from going below 0.
    Clamp(b.m_nameCount, 1, SCANPARAM_MAX_NAMES);
    Clamp(b.m_currentIndex, 0, b.m_nameCount - 1);
    // std::clamp would let NaN through, so it is replaced first; infinity also becomes 100, not
    // 400.
    if (!std::isfinite(b.m_scale))
        b.m_scale = 100.0;
    Clamp(b.m_scale, 25.0, 400.0);
    Clamp(b.m_resolution, 100, 2400);
    Clamp(b.m_sizeMode, 0, 3);
    Clamp(b.m_standardSeries, 0, 8);
    Clamp(b.m_synchroSeries, 0, 8);
    Clamp(b.m_specificSize, 0, 76);
    Clamp(b.m_fixedSaveSize, 0, 42);
    Clamp(b.m_despeckleSize, 0, 29); // the form offers 1x1 .. 30x30
    Clamp(b.m_copies, 1, 99);
    // Ends the text inside its array, so that reading it as a string cannot run on into the next
    // field.
    TerminateFixed(b.m_saveFolder);
}
