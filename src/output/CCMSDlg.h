#pragma once

#include "outputcore/IccProfileStore.h"
#include "outputcore/OutputRecords.h"

#include <QDialog>
#include <array>
#include <functional>
#include <memory>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFileSystemWatcher;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableWidget;

// One colour mode a printing-server media defines.
struct modeRec {
    QString colormode; // "RGB", "Gray" or "CMYK"
    QString renderintent;
};
// One media of the printing server's media list.
struct mediaRec {
    QString name;
    std::vector<modeRec> modes;
    QString mediatype;
};

// The hot-folder settings: the 100 hot folders with their colour management (a profile of the
// store or a media of the printing server), paper type, colour mode and rendering, ink economy
// and output tray. The seven paper-type aliases are carried through unchanged.
class CCMSDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kRows = 100;
    // The printing-server check of a row: true to go on; on false it has shown its message.
    using RipCheck = std::function<bool(hotFolderServerList&)>;
    // Whether the server of a hot-folder path answers.
    using Reachable = std::function<bool(const QString&)>;

    CCMSDlg(const std::vector<hotFolderServerList>& rows, const std::array<QString, 7>& paperAliases,
            std::shared_ptr<const IccProfileLists> profiles, RipCheck ripCheck = {}, Reachable reachable = {},
            QWidget* parent = nullptr);
    ~CCMSDlg() override;

    const std::vector<hotFolderServerList>& Rows() const { return m_rows; }
    const std::array<QString, 7>& PaperAliases() const { return m_aliases; }

    // The colour-management list for a row: "なし", the user profiles, the default profiles, then
    // the media of the row's media list when it can be read.
    void LoadRipMedias(int row);
    // The paper type for a colour-management entry (-1 when unknown); `external` becomes 1 for a
    // printing-server media.
    int GetMediaPaperType(const QString& name, int& external) const;
    void FillColorModeControls(int row);
    void ShowHotFolderRow(int row);
    const std::vector<mediaRec>& Medias() const { return m_medias; }

    QTableWidget* list() const { return m_list; }
    QLineEdit* pathEdit() const { return m_path; }
    QLineEdit* aliasEdit() const { return m_alias; }
    QComboBox* cmsList() const { return m_cms; }
    QComboBox* paperList() const { return m_paper; }
    QRadioButton* modeButton(int mode) const { return m_modes[mode]; }
    QComboBox* rgbList() const { return m_rgb; }
    QComboBox* bwList() const { return m_bw; }
    QCheckBox* inkBox() const { return m_ink; }
    QComboBox* stackerList() const { return m_stacker; }
    QPushButton* okButton() const { return m_ok; }

    // What leaving the edits does.
    void CommitPath();
    void CommitAlias();

public slots:
    void done(int result) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnRowSelected(int row);
    void OnCmsChanged(int index);
    void RunRipCheck(int row, QWidget* focusOnFailure);
    // After a failed check: the check runs again once the row's hot folder or media list changed
    // (seen by a watch on the folder, or when the dialog is activated again), so that OK follows a
    // problem mended outside the dialog. An unchanged folder is not checked again, which would
    // only repeat the message.
    void RecheckAfterFailure();
    void WatchFailedRow(int row);
    void StopWatching();
    QString MediaListState(int row) const;
    bool AliasTaken(const QString& alias, int row) const;
    void WriteRowCells(int row);
    void OnOk();
    int Current() const;

    std::vector<hotFolderServerList> m_rows;
    std::array<QString, 7> m_aliases;
    std::shared_ptr<const IccProfileLists> m_profiles;
    RipCheck m_ripCheck;
    Reachable m_reachable;
    std::vector<mediaRec> m_medias;
    QStringList m_rgbTexts;
    QStringList m_bwTexts;
    bool m_filling = false; // the controls are being set from a row

    QTableWidget* m_list = nullptr;
    QLineEdit* m_path = nullptr;
    QLineEdit* m_alias = nullptr;
    QComboBox* m_cms = nullptr;
    QComboBox* m_paper = nullptr;
    std::array<QRadioButton*, 3> m_modes{};
    QButtonGroup* m_modeGroup = nullptr;
    QComboBox* m_rgb = nullptr;
    QComboBox* m_bw = nullptr;
    QCheckBox* m_ink = nullptr;
    QComboBox* m_stacker = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    QFileSystemWatcher* m_watcher = nullptr;
    // The path edit was left for キャンセル: its text is taken (and the row checked) once the focus
    // moves on from there without the dialog being cancelled.
    bool m_pathLeftForCancel = false;
    bool m_closing = false; // OK or キャンセル closes the dialog: leaving an edit commits nothing
    int m_failedRow = -1;   // the row whose check failed last, -1 after a pass
    QString m_failedState;  // its media list's state at that check
};
