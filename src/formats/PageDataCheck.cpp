#include "formats/PageDataCheck.h"

#include "formats/Group4StripCheck.h"
#include "formats/TiffPageFault.h"
#include "imaging/ImagingTypes.h"
#include "imaging/TiffSupport.h"
#include "platform/StringTable.h"

namespace {

constexpr int kMsgPageDataShort = 7616; // "page %1: data short. %2"
constexpr int kMsgCannotOpen = 7605;    // "%1 cannot be opened. %2"

} // namespace

int CPageDataCheck::Judge(const QString& path, int page, int shownPage) {
    m_reason.clear();
    const int named = shownPage > 0 ? shownPage : page;
    const int stored = CheckPageStoredData(path, page, &m_stored);
    if (stored == ImgErrDataShort)
        m_reason = LoadResString(kMsgPageDataShort, QString::number(named), StoredDataShortReason(m_stored));
    if (stored != ImgOk || tiffsupport::ProbeFile(path) != tiffsupport::FileKind::Tiff)
        return stored;
    // The description, the strip table and the JPEG strips' heads; no strip is decoded.
    if (QString why = CTiffPageFault::Find(path, page, false, named); !why.isEmpty()) {
        m_reason = why;
        return ImgErrCorrupt;
    }
    CGroup4StripCheck group4;
    if (!group4.PageIsSound(path, page)) {
        m_reason = Group4DataRefusal(named, group4.Why());
        return ImgErrCorrupt;
    }
    return ImgOk;
}

QString CPageDataCheck::Message(const QString& shown) const {
    if (m_reason.isEmpty())
        return QString();
    // A page whose data is short says its claim and bytes as the stored-data check words them.
    return m_stored.holds ? LoadResString(kMsgCannotOpen, shown, m_reason)
                          : StoredDataShortMessage(shown, m_stored);
}
