#include "scanparam/ScanParam.h"

#include "app/Velmora4App.h"

#include <cstring>

CScanParam::CScanParam() {
    std::memset(&m_current, 0, sizeof(m_current));
    m_current.version = 0x7000;
    m_current.signature = 0xAA55;
    m_cmsDefaults = g_pApp && g_pApp->m_creatingCMS != 0;
    m_saved = m_current;
}

bool CScanParam::SetCurrentBlock(const QByteArray& image) {
    if (image.size() != static_cast<qsizetype>(sizeof(tagScanParam)))
        return false;
    std::memcpy(&m_current, image.constData(), sizeof(tagScanParam));
    return true;
}

QByteArray CScanParam::CurrentBlock() const {
    return QByteArray(reinterpret_cast<const char*>(&m_current), sizeof(tagScanParam));
}
