#pragma once

#include "imaging/StoredDataCheck.h"

#include <QString>

// Whether the data of a page is sound enough to be read as the page claims: the one answer every
// path that reads a page from outside asks before it allocates, decodes or copies anything of it
// (the conversions, the KVD pages, the window's page loader, printing), so that a page is refused
// alike on every path, with the same reason. It looks at
// - the stored bytes against the rows the page claims (TIFF pages, JPEG files),
// - the page's samples, its strip table and the heads of its JPEG strips (frame size, sampling,
//   tables, taking the standard tables libjpeg takes where they are left out),
// - the Group 4 strips, decoded as far as needed to call them sound (a blank page made up of
//   undecodable data is no page).
// Strips of other codings are not decoded here: the reader that meets damage in them says so.
class CPageDataCheck {
public:
    // The verdict on page `page` (1-based) of the file: ImgOk; ImgErrDataShort when the stored
    // data cannot describe the claimed rows; ImgErrCorrupt when the data is damaged; or the
    // failure of opening the page (ImgErrNotFound, ImgErrBadPage ...), whose reason the readers
    // give. The reason names page `shownPage` when it is given (a page of another document the
    // file was taken from), else `page`.
    int Judge(const QString& path, int page, int shownPage = 0);
    // Why the last page judged was refused, naming the page; empty when it was not.
    const QString& Reason() const { return m_reason; }
    // The message refusing the last page judged, for a window: `shown` (the name the user knows)
    // cannot be opened, and why; empty when the page was not refused with a reason.
    QString Message(const QString& shown) const;
    // The stored-data facts of the last page judged (its claim and bytes for ImgErrDataShort).
    const CStoredDataCheck& Stored() const { return m_stored; }

private:
    QString m_reason;
    CStoredDataCheck m_stored;
};
