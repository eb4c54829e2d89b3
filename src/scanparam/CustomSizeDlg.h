#pragma once

#include "scanparam/ReadingSizeLimits.h"
#include "scanparam/SizeCorrectionSet.h"

#include <QDialog>
#include <functional>

class CMyListCtrl;
class CPageEdit;
class CStdSizeTable;
class QSpinBox;
class QPushButton;

// "定形サイズ補正": corrects in pixels the width and length at which each portrait standard size is
// read, at an applied resolution. Works on a copy of the rows; OK copies the corrections into the
// application's table and sets its base resolution. Correction files (".dat") can be saved and
// loaded; a load copies its corrections into the table at once.
class CCustomSizeDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 393;

    CCustomSizeDlg(CStdSizeTable& sizes, int& baseResolution, const ReadingSizeScanner& scanner,
                   QWidget* parent = nullptr);

    // How the dialog asks for a file (tests install their own). `save` gets the initial folder and
    // the proposed name and returns the chosen path, empty when cancelled; `open` likewise.
    using SavePrompt = std::function<QString(QWidget* parent, const QString& folder, const QString& name)>;
    using OpenPrompt = std::function<QString(QWidget* parent, const QString& folder)>;
    static void SetFilePrompts(SavePrompt save, OpenPrompt open);

    void ResetToFactory();
    void SaveCorrectionFile();
    void LoadCorrectionFile();
    void OnOK();
    void ApplyResolution();

    const CSizeCorrectionSet& Rows() const { return m_set; }
    CMyListCtrl* List() const { return m_list; }
    CPageEdit* ResolutionEdit() const { return m_resEdit; }
    QSpinBox* CorrectionEdit(int index) const { return m_corr[index]; } // 1192, 1195, 1193, 1194

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void FillList();
    // Shows the whole set: its rows with `row` selected, its resolution and that row's corrections.
    void ShowSet(int row);
    // Each column (list client width - 20) / 9 pixels wide.
    void SizeColumns();
    void RefreshRow(int row);
    void ShowSelectedCorrections();
    void OnCorrectionChanged(int index, int value);
    int SelectedRow() const;
    void SelectRow(int row);

    CStdSizeTable& m_sizes;
    int& m_baseResolution;
    ReadingSizeScanner m_scanner;
    CSizeCorrectionSet m_set;
    CMyListCtrl* m_list;
    CPageEdit* m_resEdit;
    QSpinBox* m_corr[4];
    bool m_showing = false;
};
