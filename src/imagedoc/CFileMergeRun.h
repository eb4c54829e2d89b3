#pragma once

#include <QString>
#include <functional>
#include <vector>

class CProgressDlg;
class QWidget;
struct FileRenameSettings;

// One conversion run of the file-name tool: the pages of the sources, in order, are appended to
// a work file in the tool's own work folder, and only when every source has been handled is the
// work file turned into the target. The sources are never changed; the target is replaced only
// by a complete result (written beside it and renamed over it), so a failed or stopped run leaves
// an existing target, which may be one of the sources, as it was.
class CFileMergeRun {
public:
    struct Source {
        QString folder; // ends in "/"
        QString name;
    };
    enum Outcome { Written, NothingWritten, Stopped, Failed };

    explicit CFileMergeRun(FileRenameSettings& settings);
    ~CFileMergeRun();

    // Runs the conversion into target with a progress dialog owned by owner (may be null).
    Outcome Run(const std::vector<Source>& sources, const QString& target, QWidget* owner);

    // Test seam: called with the progress dialog after each source has been shown in it.
    std::function<void(CProgressDlg&)> m_afterProgress;

private:
    enum SourceResult { Appended, Skipped, StopRun };
    SourceResult ConvertSource(const Source& source, bool oneFile);
    // Asks whether to go on without the source (message id, source name); false means stop.
    bool AskSkip(int messageId, const QString& name) const;
    // The page checks of a TIFF page list for the target; true when accepted.
    bool TiffPagesAccepted(const QString& path, bool kvdSource) const;
    bool PdfPagesAccepted(const class CPDFParse& pdf) const;
    bool Finish();
    void DeleteWorkFiles();

    FileRenameSettings& m_settings;
    QString m_targetExt; // ".tif", ".pdf", ".jpg" or ".kvd"
    QString m_target;
    QString m_reserve; // the reserved unique name in the tool's work folder
    QString m_work;    // the work file pages are appended to
    bool m_oneFile = false;
    bool m_appended = false;
};
