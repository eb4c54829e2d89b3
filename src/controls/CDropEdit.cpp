/*
 * Lets a folder be dropped on a line edit. The drag handlers only ask whether there are local
 * paths; the drop passes them to OnDropFiles, which picks one, follows a link, tests the folder
 * and only then changes the text and tells the owner. Drags without local files keep the normal
 * line edit behaviour.
 */
#include "controls/CDropEdit.h"

#include "platform/FolderProbe.h"
#include "platform/MessageBox.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

QString ResolveShortcutPath(const QString& path) {
    const QFileInfo info(path);
    // An empty result means "not a link", so the caller keeps its own path.
    if (!info.isSymLink())
        return QString();
    const QString target = info.canonicalFilePath();
    if (!target.isEmpty())
        return target;
    // A dangling link still names its target, which the writability test then refuses.
    return info.symLinkTarget();
}

CDropEdit::CDropEdit(QWidget* parent) : QLineEdit(parent) {
    setAcceptDrops(true);
}

namespace {
QStringList LocalPaths(const QMimeData* data) {
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    return paths;
}
} // namespace

void CDropEdit::dragEnterEvent(QDragEnterEvent* event) {
    if (!LocalPaths(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        QLineEdit::dragEnterEvent(event);
}

void CDropEdit::dragMoveEvent(QDragMoveEvent* event) {
    if (!LocalPaths(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        QLineEdit::dragMoveEvent(event);
}

void CDropEdit::dropEvent(QDropEvent* event) {
    const QStringList paths = LocalPaths(event->mimeData());
    if (paths.isEmpty()) {
        QLineEdit::dropEvent(event);
        return;
    }
    event->acceptProposedAction();
    OnDropFiles(paths);
}

bool CDropEdit::OnDropFiles(const QStringList& paths) {
    // During a scan the drop is ignored without a message.
    if (m_scanning && m_scanning())
        return false;
    QString path;
    // Only the first non-empty path counts; the others are ignored.
    for (const QString& p : paths) {
        if (!p.isEmpty()) {
            path = p;
            break;
        }
    }
    if (path.isEmpty())
        return false;
    // With a trailing slash the system looks through a link to its target, and the link would not
    // be recognised. The size test keeps "/" itself.
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    const QString target = ResolveShortcutPath(path);
    if (!target.isEmpty())
        path = target;
    // Only a folder can be a save folder; a dropped file fails the test as well.
    const bool writable =
        QFileInfo(path).isDir() && (m_writable ? m_writable(path) : ProbeFolderWritable(path));
    if (!writable) {
        AppMessageBoxId(2516, MB_OK | MB_ICONERROR, path);
        return false;
    }
    // Comes after the writability test, so an unusable folder is reported even when drops are not
    // taken.
    if (!m_dropsAccepted)
        return false;
    setText(path);
    emit folderDropped(path);
    return true;
}
