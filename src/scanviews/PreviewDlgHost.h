#pragma once

// The application values the preview dialog reads and writes: whether its setting tabs are shown,
// how a new page is first shown, and the last hatch pattern, stamp colour and automatic stamp
// choice. The application holds them (and writes them back to the settings at exit), so the
// dialog reaches them through this role interface; without an installed host (tools, tests) a
// plain holder answers, CPreviewDlgHostValues.
enum class PreviewValue {
    TabView,         // DISPLAY_PREVIEW_TABVIEW: the setting tabs are shown
    ShowWholePage,   // previewAll: a new page is shown whole
    InitialScale,    // previewScale: zoom percent of a new page otherwise
    InitialPosition, // previewPosition: 0 top left, 1 top right, 2 bottom left, 3 bottom right
    HatchPattern,    // FillpatPreview: 0 to 5
    StampColour,     // StrpatPreview: 0 black, 1 red, 2 grey
    StampOnScan,     // StrpatOnScan: automatic text stamp on scanned pages
};

class IPreviewDlgHost {
public:
    virtual ~IPreviewDlgHost() = default;
    virtual int Value(PreviewValue which) const = 0;
    virtual void SetValue(PreviewValue which, int value) = 0;
};

// The built-in holder, with the application's defaults.
class CPreviewDlgHostValues : public IPreviewDlgHost {
public:
    int m_tabView = 1;
    int m_showWholePage = 1;
    int m_initialScale = 50;
    int m_initialPosition = 0;
    int m_hatchPattern = 0;
    int m_stampColour = 0;
    int m_stampOnScan = 0;

    int Value(PreviewValue which) const override;
    void SetValue(PreviewValue which, int value) override;

private:
    int* Slot(PreviewValue which);
};

// The host in force: the installed one, else the built-in holder.
IPreviewDlgHost& PreviewDlgHost();
// Installs a host (null puts the built-in holder back). The caller keeps ownership.
void SetPreviewDlgHost(IPreviewDlgHost* host);
CPreviewDlgHostValues& DefaultPreviewDlgHost();
