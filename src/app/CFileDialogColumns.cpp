#include "app/CFileDialogColumns.h"

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QTimer>
#include <QTreeView>

#include <algorithm>

namespace {

// The property that marks a dialog whose rows are followed already.
constexpr char kFollowed[] = "velmoraColumnsFollowed";
// How long a burst of row changes may last before the columns are fitted.
constexpr int kRefitMs = 30;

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
                // The entries' sizes and dates arrive after the names: every change of the rows
                // fits the columns again, once the changes of the moment are through.
                auto* refit = new QTimer(dialog);
                refit->setSingleShot(true);
                refit->setInterval(kRefitMs);
                connect(refit, &QTimer::timeout, dialog, [dialog] { Fit(dialog); });
                auto* tree = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
                if (QAbstractItemModel* model = tree ? tree->model() : nullptr) {
                    const auto start = [refit] { refit->start(); };
                    connect(model, &QAbstractItemModel::rowsInserted, refit, start);
                    connect(model, &QAbstractItemModel::dataChanged, refit, start);
                    connect(model, &QAbstractItemModel::layoutChanged, refit, start);
                    connect(model, &QAbstractItemModel::modelReset, refit, start);
                }
            }
            QTimer::singleShot(0, dialog, [dialog] { Fit(dialog); });
        }
    }
    return QObject::eventFilter(watched, event);
}
