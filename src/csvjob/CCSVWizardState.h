#pragma once

#include "csvcore/CcsvtempleteRec.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

// What the application hands the CSV link wizard: its CSV settings and how the wizard reaches
// back (the application sits above the wizard's library).
struct CsvWizardSettings {
    QString joinString = QStringLiteral("-");         // m_CSV_CAT_STRING
    QString resultExtension = QStringLiteral(".att"); // m_CSV_RESULT_EXTSTR
    int maxFileNameLength = 128;                      // m_CSV_MAX_FILENAME_LENGTH
    int useSettingsFile = 0;                          // m_CSVOTHERSETTING
    QString settingsFilePath;                         // m_CSVRQPSETTING
    // Takes the two values back into the application (they are also written to the store).
    std::function<void(int useSettingsFile, const QString& settingsFilePath)> saveSettings;
    // Opens a new settings document on the CSV job list view (commands 57600 and 32004).
    std::function<void()> startLinkScan;
    // The moment the wizard is opened (the prefix of generated save names).
    QDateTime openedAt = QDateTime::currentDateTime();
};

// The CSV link wizard's working state and the operations its pages share, without a window:
// the settings of the job being made (they mirror the template record), the instruction lines,
// the template and label lists, the save-name, preview and template operations and the creation
// of the job's files.
class CCSVWizardState {
public:
    explicit CCSVWizardState(const CsvWizardSettings& settings = CsvWizardSettings());
    virtual ~CCSVWizardState() = default;

    // Templates.
    static QString ReadTemplateName(const QString& path);
    bool IsNewTemplateName(const QString& name) const;
    // Writes the current settings as a template of that name (refused with 3028 when the name
    // does not fit the record's 63 bytes); with overwrite
    // the first template of that name is deleted once the new one is written. The new template
    // enters the lists at once. A failed write shows 3021.
    bool SaveTemplate(const QString& name, bool overwrite);
    bool LoadTemplate(int index);

    // Save names, labels and counts.
    QString BuildSaveName(const QStringList& fields) const;
    QString BuildLabelLine(int labelIndex, const QString& separator) const;
    int CountUsedResultColumns() const;
    QString GetJoinString() const { return m_joinString; }
    QString GetResultExtension() const { return m_resultExtension; }

    // Page 1.
    void SaveWizardSettings();
    // 0 read, 1 missing, 2 cannot be opened or read, 3 bad format (empty, or a line whose field
    // count is 0 or differs from the first line's). Reads up to the first empty line.
    int ReadInstructionFile(const QString& path);
    static QString GetReadErrorText(int result);
    static bool IsValidSettingsFile(const QString& path);

    // The instruction lines that become sheets (the header line left out when it is skipped).
    QStringList SheetLines() const;
    // Fields of the instruction file's first line.
    int ColumnCount() const;
    // The save name that sheet i (0-based among SheetLines) gets.
    QString SaveNameOfSheet(int i) const;

    // The checks of page 2: row -1 and id 0 when every name passes.
    struct Refusal {
        int row = -1;
        int messageId = 0;
        QString text; // the whole message when it carries a value (3013)
    };
    Refusal CheckSaveNames() const;
    // The check of the result extension on page 5: 0, 3017, 1001, 3018 or 3019.
    static int CheckResultExtension(const QString& extension);

    // Previews of pages 2, 3 and 5.
    QString SaveNamePreview() const;
    QString ProgressPreview() const;
    QString ResultPreview() const;

    // The record the job file (and, with a name, a template) gets from the current settings.
    CcsvtempleteRec BuildRecord() const;

    // Finish: writes the job's three files into the in-progress folder. An existing job of the
    // same name is overwritten only when its files can be locked (3024 otherwise), and its files
    // are replaced only once all new files are written whole beside them. A failed write shows
    // 3025, leaves an old job whole and a new one unmade. True when the job can be listed and opened.
    bool CreateProgressFile();
    void StartCSVLinkScan();

    // How the creation asks about an existing job (COverwriteDlg and CGetfilenameDlg unless
    // replaced): the answer 1 save as, 2 cancel, 5 overwrite; a new name without extension.
    std::function<int(const QString& message)> m_askOverwrite;
    std::function<bool(QString& name)> m_askNewName;
    QWidget* m_dialogParent = nullptr;

    CsvWizardSettings m_settings;
    int m_makeResultFile = 1;
    int m_resultSaveName = 1;
    int m_resultLabel = 1;
    int m_resultPerScanFile = 1;
    int m_autoAdvance = 0;
    int m_useTemplate = 0;
    int m_skipFirstLine = 0;
    int m_autoSaveName = 0;
    int m_saveNamePosition = 0;
    int m_addTextColumn = 0;
    int m_addText = 0;
    int m_labelIndex = 0;
    QString m_joinString;
    QString m_resultExtension;
    QString m_separator = QStringLiteral(",");
    QStringList m_sourceLines;
    QStringList m_labelFiles;
    QStringList m_templateFiles;
    QStringList m_templateNames;
    QStringList m_columnNames;
    QString m_sourcePath;
    QString m_jobFileName;
    int32_t m_saveNameColumnOrder[kCsvColumns];
    int32_t m_saveNameColumnUsed[kCsvColumns];
    int32_t m_progressColumnOrder[kCsvColumns];
    int32_t m_progressColumnUsed[kCsvColumns];
    int32_t m_resultColumnOrder[kCsvColumns];
    int32_t m_resultColumnUsed[kCsvColumns];
    QString m_autoNamePrefix;
    QString m_textBefore;
    QString m_textAfter;
    QString m_settingsFilePath;
    int m_useSettingsFile = 0;
};
