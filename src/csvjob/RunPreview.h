#pragma once

#include <QString>

class tagCheckin;

// The "multi" preview of a sheet scanned as a multipage run: its run pages joined into one TIFF
// file, which the check-out view shows.

// The preview's name: the first run page's path with "multi" before its extension
// ("/w/p0001.tif" gives "/w/p0001multi.tif").
QString RunPreviewName(const QString& firstPage);

// Builds the preview of the sheet's run into target, unless target already exists and opens (it is
// then used as it is). Pages another application holds or that cannot be appended are left out
// when the user agrees (3534 or 3535, 4512); too little space (3536, 2003) or too many pages
// (2015) end the build. The pages are joined in a work file beside the target that is renamed
// into place only when the build got to its end, so a build that ended early leaves no file to
// be taken for a preview later. True when target holds the preview; m_runPreviewFile of the
// sheet then names it.
bool BuildRunPreview(tagCheckin& sheet, const QString& target);
