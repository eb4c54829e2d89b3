/*
 * Empties the paper list when the scanner's capability record is destroyed.
 */
#include "scanparam/ScannerInfo.h"

CScannerInfo::~CScannerInfo() {
    m_papers.clear();
}
