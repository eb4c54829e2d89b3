#pragma once
// Single-page names for a settings record (CScanParam or the like): "page-1" to "page-<names>",
// each in the multipage list "all", starting at the first, saved into `folder`.

#include "platform/TextCodec.h"

#include <QString>

#include <cstring>

template <class Param> void NamePagesInto(Param& p, int names, const QString& folder) {
    p.m_nameCount = names;
    p.m_fileNames.clear();
    p.m_multipageNames.clear();
    for (int i = 0; i < names; ++i) {
        p.m_fileNames << QStringLiteral("page-%1").arg(i + 1);
        p.m_multipageNames << QStringLiteral("all");
    }
    p.m_currentIndex = 0;
    std::memset(p.m_saveFolder, 0, sizeof p.m_saveFolder);
    CopyToFixed(p.m_saveFolder, folder + u'/');
}
