#pragma once

#include <cstdint>
#include <vector>

// One paper of the scanner's paper list: code and size in pixels at the standard resolution.
struct PaperInfoRec {
    int32_t m_code;
    int32_t m_widthPx;
    int32_t m_lengthPx;
};
static_assert(sizeof(PaperInfoRec) == 12);

// The scanner's capabilities as the setting pages use them. The leading fields are kept for the
// record's layout; nothing reads them.
struct ScannerInfoRec {
    int32_t m_unused0 = 0;
    char m_unusedName[128] = {};
    int32_t m_unused1[4] = {0, 0, 0, 0};
    int32_t m_unusedRes[2] = {400, 400};
    int32_t m_unusedFlags[2] = {1, 1};
    int32_t m_maxResX = 2400; // largest resolution in dpi; X clamps every resolution edit
    int32_t m_maxResY = 2400;
    int32_t m_minResX = 100; // smallest resolution in dpi
    int32_t m_minResY = 100;
    int32_t m_standardRes = 400;    // unit of the two pixel limits below
    int32_t m_maxWidthPx = 21600;   // widest readable sheet at m_standardRes
    int32_t m_maxLengthPx = 354330; // longest readable sheet at m_standardRes
};

class CScannerInfo : public ScannerInfoRec {
public:
    CScannerInfo() = default;
    virtual ~CScannerInfo();

    std::vector<PaperInfoRec> m_papers; // never filled by the program
};
