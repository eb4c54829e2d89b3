#pragma once

#include <QString>
#include <QStringList>

class QSize;
class QToolBar;
class QWidget;

// What the Save As command of an image document asks the save dialog: the file types it offers
// (text and pattern, in order), one default extension per type, the type it opens on (1-based),
// the name it starts from and whether the JPEG layout of the dialog is used.
struct ImageSaveAsRequest {
    QStringList filters;    // "TIFF ファイル (*.tif)", ...
    QStringList extensions; // "tif", "pdf", "jpg", "kvd" (as offered)
    int initialFilter = 1;
    QString initialPath;
    bool jpegLayout = false;
    QString title; // the dialog's title; empty: the dialog's own
};

// What the image documents and their views read from and count in the application object.
//
// The application sits above this library, so it is reached through this role interface: the
// application object installs its adapter with SetImageDocHost while it exists. Without one
// (tools, tests) no host answers and the documents keep their own defaults.
class IImageDocHost {
public:
    virtual ~IImageDocHost() = default;

    // How the next image document opens (m_openDocHint); reading it sets it back to 1.
    virtual short TakeOpenDocHint() = 0;
    // Counts an image document in (+1) or out (-1) of m_imageDocCount.
    virtual void CountImageDocument(int delta) = 0;
    // True while a command-line print on a named printer runs (m_directPrint).
    virtual bool DirectPrint() const = 0;
    // The printer named by that command line.
    virtual QString DirectPrintPrinterName() const = 0;

    // True while a scan session runs (m_scanning): documents neither open nor close meanwhile.
    virtual bool IsScanning() const { return false; }
    // The settings the documents start from and save with.
    virtual bool EnableThumbView() const { return true; } // m_ENABLE_THUMBVIEW
    virtual bool CanEditImage() const { return false; }   // m_canEditImage
    virtual bool KvdAvailable() const { return false; }   // m_kvdAvailable
    virtual bool KvdNewApi() const { return false; }      // m_kvdNewApi
    virtual void SetEnableThumbView(bool on) { Q_UNUSED(on); }
    // m_displayMode: non-zero starts new image views in thin-line emphasis.
    virtual int DisplayMode() const { return 0; }
    // m_DisplayHighRes and m_DisplayHighResThumb: one value for every image view and pane.
    virtual bool DisplayHighRes() const { return true; }
    virtual void SetDisplayHighRes(bool on) { Q_UNUSED(on); }
    virtual bool DisplayHighResThumb() const { return false; }
    virtual void SetDisplayHighResThumb(bool on) { Q_UNUSED(on); }
    // Sets m_thumbnailSize (read through the early pieces' host, DocPartsHost().ThumbnailSize()).
    virtual void SetThumbnailSize(const QSize& size) { Q_UNUSED(size); }
    // The main window's image toolbar (resource 312) that the active image view mirrors its
    // state into; null when there is none.
    virtual QToolBar* ImageToolBar() const { return nullptr; }
    // The main window that owns the documents' dialogs and boxes (null: none).
    virtual QWidget* MainWindow() const { return nullptr; }
    // What the image toolbar shows of a view changed (its page, zoom, mouse tool or thumbnail
    // column): the toolbar is brought up to date from the active document.
    virtual void ToolbarStateChanged() {}
    // Runs the program's save dialog; the confirmed path, or empty when cancelled.
    virtual QString RunSaveAsDialog(const ImageSaveAsRequest& request) {
        Q_UNUSED(request);
        return QString();
    }
    // Opens a file dropped on an image view as a document, as the program opens any path (refused
    // while scanning or in print preview). False when nothing was opened.
    virtual bool OpenDocumentFile(const QString& path) {
        Q_UNUSED(path);
        return false;
    }
};

// The host in force, or null.
IImageDocHost* ImageDocHost();
// Installs the host (null removes it). The caller keeps ownership.
void SetImageDocHost(IImageDocHost* host);
