#pragma once

#include "ImageDocTestSupport.h"
#include "imagedoc/CFileRenameDlg.h"

#include <QStringList>
#include <memory>

// The file-name tool's tests: a dialog opened on a folder of fixture files, shown offscreen.
namespace doctest {

class FileNameToolBase : public ImageDocTestBase {
protected:
    void TearDown() override;

    // Opens the tool on a folder (shown, events processed).
    CFileRenameDlg& OpenTool(const QString& folder);
    void CloseTool();
    // The names in the list, in row order.
    QStringList ListedNames() const;
    // Selects exactly these rows (0-based), first one current.
    void SelectRows(const std::vector<int>& rows);
    int CurrentRow() const;
    // A bilevel TIFF of `pages` pages (page i has seed i + seed).
    QString Tiff(const QString& name, int pages = 1, int seed = 0, int width = 64, int height = 48);

    FileRenameSettings settings;
    std::unique_ptr<CFileRenameDlg> tool;
};

} // namespace doctest
