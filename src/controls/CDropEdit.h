#pragma once

#include <QLineEdit>
#include <functional>

// The save-folder field of the scan and job views: a folder dropped from the file manager (or a
// symbolic link to one) becomes the field's text and is handed to the owner. A folder that cannot
// be written to, or a dropped file, is refused with message 2516.
class CDropEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CDropEdit(QWidget* parent = nullptr);

    // 0 = a dropped folder is checked but not taken (the owning view sets this).
    void SetDropsAccepted(bool accepted) { m_dropsAccepted = accepted; }
    bool DropsAccepted() const { return m_dropsAccepted; }
    // The application's scanning flag: drops are ignored while it answers true.
    void SetScanningCheck(std::function<bool()> scanning) { m_scanning = std::move(scanning); }
    // The writability test of the owner; without one a file is created and removed in the folder.
    void SetWritableCheck(std::function<bool(const QString&)> writable) { m_writable = std::move(writable); }

    // Handles a list of dropped local paths as a drop does; true when a folder was taken.
    bool OnDropFiles(const QStringList& paths);

signals:
    // The owner's view takes the dropped folder as its save folder.
    void folderDropped(const QString& path);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool m_dropsAccepted = true;
    std::function<bool()> m_scanning;
    std::function<bool(const QString&)> m_writable;
};

// The target of a symbolic link (followed to its end, absolute), or "" when the path is not a link.
QString ResolveShortcutPath(const QString& path);
