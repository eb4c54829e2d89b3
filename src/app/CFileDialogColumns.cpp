#include "app/CFileDialogColumns.h"

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QPointer>
#include <QTimer>
#include <QTreeView>

#include <algorithm>

namespace {

// The property that marks a dialog whose folder reads are followed already.
constexpr char kFollowed[] = "velmoraColumnsFollowed";

} // namespace

void CFileDialogColumns::Install(QApplication& app) {
    if (app.findChild<CFileDialogColumns*>())
        return;
    app.installEventFilter(new CFileDialogColumns(&app));
}

void CFileDialogColumns::Fit(QFileDialog* dialog) {
    auto* tree = dialog ? dialog->findChild<QTreeView*>(QStringLiteral("treeView")) : nullptr;
    QHeaderView* header = tree ? tree->header() : nullptr;
    if (!header || header->count() == 0)
        return;
    int others = 0;
    for (int c = 1; c < header->count(); ++c) {
        if (header->isSectionHidden(c))
            continue;
        tree->resizeColumnToContents(c);
        others += header->sectionSize(c);
    }
    const int name = std::max(static_cast<const QAbstractItemView*>(tree)->sizeHintForColumn(0),
                              header->sectionSizeHint(0));
    header->resizeSection(0, std::max(name, tree->viewport()->width() - others));
}

bool CFileDialogColumns::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show) {
        if (auto* dialog = qobject_cast<QFileDialog*>(watched)) {
            if (!dialog->property(kFollowed).toBool()) {
                dialog->setProperty(kFollowed, true);
                // Every folder the dialog reads fits the columns again, after the view took the rows.
                if (auto* model = dialog->findChild<QFileSystemModel*>()) {
                    const QPointer<QFileDialog> guard(dialog);
                    connect(model, &QFileSystemModel::directoryLoaded, dialog,
                            [guard] { QTimer::singleShot(0, guard.data(), [guard] { Fit(guard.data()); }); });
                }
            }
            QTimer::singleShot(0, dialog, [dialog] { Fit(dialog); });
        }
    }
    return QObject::eventFilter(watched, event);
}
