/*
 * Opens, operates and closes the rename dialog for the tests built on this fixture. `OpenTool`
 * creates the dialog from `settings`, the list helpers need that dialog to exist, and `CloseTool`
 * may be called at any time, even twice.
 */
#include "FileNameToolSupport.h"

#include "controls/CMyListCtrl.h"
#include "formats/PdfPageFormatHandler.h"

#include <QApplication>

namespace doctest {

// The dialog goes first, while what the base class set up is still there.
void FileNameToolBase::TearDown() {
    CloseTool();
    ImageDocTestBase::TearDown();
}

CFileRenameDlg& FileNameToolBase::OpenTool(const QString& folder) {
    RegisterPdfPageFormats(); // as the application does at start-up
    settings.folderPath = folder;
    tool = std::make_unique<CFileRenameDlg>(settings);
    tool->show();
    QApplication::processEvents();
    return *tool;
}

void FileNameToolBase::CloseTool() {
    // The dialog ignores an ordinary close request, so a visible one is ended through its Close
    // button handler.
    if (tool && tool->isVisible())
        tool->OnCloseButton();
    tool.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QStringList FileNameToolBase::ListedNames() const {
    QStringList names;
    for (int i = 0; i < tool->m_list->topLevelItemCount(); ++i)
        names << tool->m_list->topLevelItem(i)->text(0);
    return names;
}

void FileNameToolBase::SelectRows(const std::vector<int>& rows) {
    tool->m_list->clearSelection();
    for (int r : rows)
        tool->m_list->topLevelItem(r)->setSelected(true);
    // `NoUpdate` moves the current row without changing the selection just made.
    if (!rows.empty())
        tool->m_list->setCurrentItem(tool->m_list->topLevelItem(rows.front()), 0,
                                     QItemSelectionModel::NoUpdate);
    QApplication::processEvents();
}

// Gives -1 when no row or more than one is selected.
int FileNameToolBase::CurrentRow() const {
    const QList<QTreeWidgetItem*> selected = tool->m_list->selectedItems();
    return selected.size() == 1 ? tool->m_list->indexOfTopLevelItem(selected.first()) : -1;
}

QString FileNameToolBase::Tiff(const QString& name, int pages, int seed, int width, int height) {
    std::vector<fixtures::Page> list;
    for (int i = 0; i < pages; ++i)
        list.push_back(fixtures::MakePage(fixtures::Kind::Bilevel, width, height, 4, seed + i));
    return WriteTiffFile(Path(name), list);
}

} // namespace doctest
