#pragma once

#include "app/EnvSettings.h"

#include <QDialog>

class CVelmora4App;
class COcrSettingsGroup;
class CXListCtrl;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QDialogButtonBox;
class QRadioButton;
class QScrollArea;
class QSlider;

// Dialog 388 "環境設定": the defaults of saving, viewing, preview, reading, text stamps, CSV
// linkage and the owner names. It edits a copy of the settings; OK checks every field first and
// only then takes all of them over, so a refused OK followed by Cancel changes nothing. The
// text-stamp and thin-line buttons store their own records at once, as their dialogs end.
class CEnvSet : public QDialog {
    Q_OBJECT
public:
    CEnvSet(CVelmora4App& app, EnvSettings& settings, QWidget* parent = nullptr);

    void accept() override;

    // The control with a dialog id (object name "ctl<id>").
    template <typename T> T* Control(int id) const { return findChild<T*>(QStringLiteral("ctl%1").arg(id)); }
    CXListCtrl* OwnerList() const { return m_owners; }

    // The owner-list buttons (also reached by clicking them).
    void OnNewOwner();
    void OnEditOwner();
    void OnDeleteOwner();

private:
    void BuildControls();
    // A size that shows everything when the screen is large enough and fits the screen otherwise.
    void FitToScreen();
    void LoadControls();
    void FillOwnerList();
    int SelectedOwnerRow() const;
    void UpdateEnabling();
    void OnOwnerCheckClicked(int row, int column);
    void OnBrowseViewer();
    void OnTextStamp(bool scan);
    void OnImageQuality();
    // Refuses an edit's value: message, then the edit focused with its text selected.
    void Refuse(QLineEdit* edit, int messageId, const QString& arg1 = QString(),
                const QString& arg2 = QString());

    CVelmora4App& m_app;
    EnvSettings& m_settings;
    COwnerList m_ownerModel;
    QString m_viewerPath;
    int m_releaseTime;
    QString m_joinShown;

    QCheckBox* m_enableRelease = nullptr;
    QLineEdit* m_releaseEdit = nullptr;
    QLabel* m_releaseLabel = nullptr;
    QCheckBox* m_logfile = nullptr;
    QCheckBox* m_canEdit = nullptr;
    QComboBox* m_saveType = nullptr;
    QRadioButton* m_intel = nullptr;
    QRadioButton* m_motorola = nullptr;
    QComboBox* m_compression[9] = {};
    QCheckBox* m_kd6 = nullptr;
    QSlider* m_jpegQuality = nullptr;
    QCheckBox* m_displayMode = nullptr;
    QLabel* m_viewerLabel = nullptr;
    QCheckBox* m_previewAll = nullptr;
    QComboBox* m_previewScale = nullptr;
    QComboBox* m_previewPosition = nullptr;
    QCheckBox* m_autosave = nullptr;
    QCheckBox* m_strpatOnScan = nullptr;
    QComboBox* m_strpatColour = nullptr;
    QRadioButton* m_selectOne = nullptr;
    QRadioButton* m_selectAll = nullptr;
    QLineEdit* m_csvLength = nullptr;
    QLineEdit* m_csvJoin = nullptr;
    QLineEdit* m_csvExtension = nullptr;
    QRadioButton* m_checkoutView = nullptr;
    QRadioButton* m_checkoutNow = nullptr;
    CXListCtrl* m_owners = nullptr;
    QPushButton* m_editOwner = nullptr;
    QPushButton* m_deleteOwner = nullptr;
    QCheckBox* m_speed = nullptr;
    QComboBox* m_actionMode = nullptr;
    COcrSettingsGroup* m_ocr = nullptr;
    QScrollArea* m_scroll = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
};
