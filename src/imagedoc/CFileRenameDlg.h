#pragma once

#include <QDialog>
#include <QHash>
#include <QString>
#include <functional>

class CImageFrameWnd;
class CImageFileView;
class CMyListCtrl;
class QComboBox;
class QFrame;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeWidgetItem;

// The settings the file-name tool reads and writes; the caller copies them in from the
// application and takes them back when the tool has closed.
struct FileRenameSettings {
    QString folderPath;         // m_FILERENAME_FOLDERPATH
    QString convertFolderPath;  // m_CONVERT_FOLDERPATH
    int enableThumbs = 0;       // m_ENABLE_THUMBVIEW_FILENAMEDLG
    bool kvdAvailable = false;  // m_kvdAvailable
    bool kvdNewApi = false;     // m_kvdNewApi
    int tiffByteOrderIntel = 1; // m_TIFF_BYTE_ORDER_INTEL
};

// "ファイル名編集": the file-name edit tool. The user points it at one folder, walks through its
// image files in the list, looks at each in the embedded page viewer, gives it a new name, and
// joins the selected files into one file. The dialog never ends on Enter or Escape and has no
// close box: the close button 1044 is the only way out.
class CFileRenameDlg : public QDialog {
    Q_OBJECT
public:
    explicit CFileRenameDlg(FileRenameSettings& settings, QWidget* parent = nullptr);
    ~CFileRenameDlg() override;

    // Control ids of the dialog.
    enum : int {
        kClose = 1044,
        kFolderBox = 1027,
        kBrowse = 1022,
        kList = 1028,
        kConvert = 1032,
        kRefresh = 1030,
        kNameBox = 1038,
        kRename = 1039,
        kProgress = 1001,
        kThumbs = 12013,
        kZoomIn = 32203,
        kZoomOut = 32204,
        kZoomBox = 1070,
        kFirstPage = 32206,
        kPrevPage = 32207,
        kPageBox = 1072,
        kNextPage = 32209,
        kLastPage = 32210,
        kRotateLeft = 32300,
        kRotateRight = 32301,
        kRotate180 = 32302,
        kTopLeft = 1034,
        kTopRight = 1035,
        kBottomLeft = 1036,
        kBottomRight = 1037,
    };

    void OnCloseButton();
    void OnBrowseFolder();
    // The folder browser (the toolkit's folder dialog with a status line): the chosen folder, or
    // "" when cancelled.
    QString RunFolderBrowser(const QString& start);
    void OnRefresh();
    void OnListItemChanged();
    void OnRename();
    // 0 when the new name is accepted; otherwise the message shown (or -1, none).
    int CheckNewFileName(const QString& newName, const QString& oldName);
    void OnConvert();

    // Preview (the embedded viewer).
    void PreviewSelectedFile();
    void OnZoomIn();
    void OnZoomOut();
    void OnZoomBoxSelChange();
    void OnZoomBoxKillFocus();
    void OnRotateLeft();
    void OnRotateRight();
    void OnRotate180();
    void OnFirstPage();
    void OnPrevPage();
    void OnNextPage();
    void OnLastPage();
    void OnPageBoxKillFocus();
    void OnShowCorner(int corner);
    void OnToggleThumbnails();
    void UpdateZoomBox();
    void UpdateZoomButtons();
    void UpdatePageButtons();

    // The button of an id (null for other ids).
    QPushButton* Button(int id) const { return m_buttons.value(id); }
    CImageFileView* View() const;

    CMyListCtrl* m_list;
    QLineEdit* m_folderBox;
    QLineEdit* m_nameBox;
    QLineEdit* m_pageBox;
    QComboBox* m_zoomBox;
    QProgressBar* m_progress;
    QFrame* m_placeholder;
    CImageFrameWnd* m_pViewer = nullptr;
    int m_corner = 0;
    QString m_currentFolder;
    QString m_previewWorkFile;
    bool m_layoutReady = false;
    // A folder chooser used in place of the system's (tests); returns the folder or empty.
    std::function<QString(QWidget*, const QString& start)> m_chooseFolder;

public slots:
    void reject() override;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QPushButton* AddButton(int id, const QString& text, int tipId = 0, const QString& glyph = QString());
    void EnableViewButtons(bool enable);
    void SetViewControlsForFile(bool shown);
    void RotateView(int quarters);
    QTreeWidgetItem* FirstSelectedItem() const;
    QString FullPath(const QTreeWidgetItem* item) const;
    void FitViewer();

    FileRenameSettings& m_settings;
    QHash<int, QPushButton*> m_buttons;
    bool m_closing = false;
};
