#pragma once

#include <QString>
#include <atomic>
#include <cstdint>

// The user's answer to a previewed page as one atomic word: bit 16 is the answered flag, the low
// 16 bits the answer code (1 save, 2 scan again, 4 do not save, 300 stop reading). The preview
// writes it on the UI thread; the scan thread reads it without any call into the UI.
class PreviewAnswer {
public:
    void Set(int code) { m_word.store(kAnswered | (static_cast<uint32_t>(code) & 0xFFFFu)); }
    void Clear() { m_word.store(0); }
    bool Answered() const { return (m_word.load() & kAnswered) != 0; }
    // The code, or -1 while no answer is given.
    int Code() const {
        const uint32_t w = m_word.load();
        return (w & kAnswered) ? static_cast<int>(static_cast<int16_t>(w & 0xFFFFu)) : -1;
    }

private:
    static constexpr uint32_t kAnswered = 1u << 16;
    std::atomic<uint32_t> m_word{0};
};

// The dialog members the scan thread reads after a page was answered.
struct PreviewPageState {
    int pageEdited = 0;
    int deskewDone = 0;
    int despeckleDone = 0;
    int despeckleIndex = 0;
    int keepConfirming = 0; // the dialog's "keep confirming" choice becomes the preview setting
};

// The preview dialog of a scan owner, as the scan engine uses it. The engine calls these through
// its bridge, so they run on the UI thread; only the answer word is read from the scan thread.
// The page requests (PreparePreview .. ExecStrpat) work on the page shown in the dialog's viewer;
// each returns when its work is done.
class PreviewHost {
public:
    virtual ~PreviewHost() = default;
    virtual bool IsPreviewVisible() const = 0;
    virtual void HidePreview() = 0;
    // Enables or disables the dialog's controls (the answer buttons among them).
    virtual void EnableControls(bool enable) = 0;
    virtual PreviewAnswer& Answer() = 0;

    // Shows the dialog and brings it to the foreground.
    virtual void ShowPreview() {}
    // The page name shown with the page (the dialog's m_pageName).
    virtual void SetPageName(const QString& /*name*/) {}
    // Enables the three setting pages; for a full-colour page controls 1046 and 1047 stay off.
    virtual void EnableSettingPages(bool /*fullColour*/) {}
    virtual void EnableScanAgain(bool /*enable*/) {}
    // The stamp colour combo and the stamp-on-scan check box.
    virtual void SetStampChoice(int /*colour*/, bool /*onScan*/) {}
    // Status line 1017 of the dialog.
    virtual void SetStatusLine(const QString& /*text*/) {}
    virtual PreviewPageState PageState() const { return {}; }

    // ---- page requests ----
    virtual int PreparePreview(const QString& /*pagePath*/) { return 1; }
    virtual int DisposePreview() { return 1; }
    // Presses Save for the shown page.
    virtual int RequestSave() { return 1; }
    // Writes the shown page to the path, replacing the file there only by a whole new one; its
    // size comes back. 0 when it could not be written: the dialog has told the user why, the file
    // at the path is as it was and the width and height are left alone.
    virtual int SaveToFile(const QString& /*path*/, int* /*width*/, int* /*height*/) { return 1; }
    virtual int ExecDespeckleAutoDeskew(int /*sizeIndex*/) { return 1; }
    virtual int ExecDespeckle(int /*sizeIndex*/) { return 1; }
    virtual int ExecAutoDeskew() { return 1; }
    virtual int ExecRotate(int /*angle*/) { return 1; }
    // 1 with the new size when the page was fitted to the fixed save size, else 0.
    virtual int ExecResize(int* /*width*/, int* /*height*/) { return 0; }
    virtual int ExecCorrectSize(int /*width*/, int /*height*/, int /*left*/, int /*right*/, int /*top*/,
                                int /*bottom*/, int /*rotation*/) {
        return 1;
    }
    // 0 when the stamp would leave the page; drawn tells whether anything was drawn.
    virtual int ExecStrpat(int* drawn) {
        if (drawn)
            *drawn = 1;
        return 1;
    }
};
