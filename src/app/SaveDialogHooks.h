#pragma once

#include <QFileDialog>
#include <QString>
#include <QStringList>

class QLabel;
class QLineEdit;

// The two kinds of the program's save dialogs: filters TIFF, PDF, JPEG, KVD (four-type) or
// TIFF, PDF, KVD (three-type), in that order.
enum class SaveHookKind { FourType, ThreeType };

// The checks every save dialog of the program runs, kept apart from the dialog so they can be
// driven directly: the extension follows the chosen file type, names with forbidden characters
// and device names are refused, and overwriting an existing file is asked with No as default.
class CSaveDialogChecks {
public:
    // defaultExtension without a dot ("tif"); extensionList, when given, holds one extension
    // (without a dot) per filter entry in filter order.
    CSaveDialogChecks(SaveHookKind kind, const QString& defaultExtension,
                      const QStringList& extensionList = {});

    // The note for a default extension: 1004 tif, 1005 pdf, 1006 kvd, 1007 jpg, else 0.
    static int NoteForExtension(const QString& extension);
    int InitialNote() const { return NoteForExtension(m_defaultExtension); }
    QString DefaultExtension() const { return m_defaultExtension; }

    struct TypeChange {
        bool known = false; // the index names one of the hook's types
        QString name;       // the new text of the name box
        int note = 0;       // 0 = empty note
    };
    // The user chose filter entry filterIndex (1-based) while typedName was in the name box.
    TypeChange OnTypeChange(int filterIndex, const QString& typedName);

    struct FileOk {
        bool accept = false;
        QString name; // the name box text after the check (corrected when refused for the extension)
        QString path; // the full path (corrected likewise)
    };
    // The user pressed Save with typedName in the name box; fullPath is the path the dialog
    // composed. Shows messages 1001 or 1002, or the overwrite question.
    FileOk OnFileOk(const QString& typedName, const QString& fullPath, int filterIndex);

private:
    QString TypeExtension(int filterIndex) const;

    SaveHookKind m_kind;
    QString m_defaultExtension;
    QStringList m_extensionList;
};

// A non-native save dialog that runs CSaveDialogChecks inside it. With a note, the short
// description of the chosen file type is shown below the standard controls.
class CSaveFileDialog : public QFileDialog {
    Q_OBJECT
public:
    CSaveFileDialog(QWidget* parent, SaveHookKind kind, const QStringList& nameFilters,
                    const QString& defaultExtension, const QString& initialPath, bool withNote = true,
                    const QStringList& extensionList = {});

    // The accepted path (empty until the dialog was accepted).
    QString SelectedPath() const { return m_selectedPath; }
    QLineEdit* NameEdit() const;
    QLabel* NoteLabel() const { return m_note; }
    int CurrentFilterIndex() const;

    void accept() override;

private:
    void OnFilterSelected(const QString& filter);
    void ShowNote(int id);

    CSaveDialogChecks m_checks;
    QLabel* m_note = nullptr;
    QString m_selectedPath;
};
