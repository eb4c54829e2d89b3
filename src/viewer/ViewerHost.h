#pragma once

#include "base/StringPatternRec.h"
#include "formats/TextStamp.h"

class QWidget;

// What the page viewer reads from the application: the display settings and whether the scan
// session is inside a scanner-driver call sequence (nothing new is painted meanwhile).
//
// The application sits above this library, so it is reached through this role interface: the
// application object installs its adapter with SetViewerHost while it exists. Without one
// (tools, tests) a plain holder answers, CViewerHostValues.
class IViewerHost {
public:
    virtual ~IViewerHost() = default;

    // The setting "displayMode": non-zero starts page windows in thin-line emphasis.
    virtual int DisplayMode() const = 0;
    // The high-resolution (resampled) display of a host kind: 0 the preview dialog
    // ("DisplayHighResPreview"), 1 the file-name tool ("DisplayHighResFileRename"), 2 the
    // check-out view ("DisplayHighResCheckout").
    virtual bool DisplayHighRes(int hostKind) const = 0;
    // m_inScannerCall of the application.
    virtual bool InScannerCall() const = 0;
    // The setting "TRIM_IMAGE_FRAME_WIDTH": millimetres cut off each side of the page before the
    // first automatic-deskew attempt.
    virtual int TrimFrameWidthMm() const = 0;
    // The text-stamp settings of scanned pages (m_StringPatternRecScan).
    virtual TextStampRecord ScanStampRecord() const = 0;

    // m_canEditImage and m_kvdNewApi of the application.
    virtual bool CanEditImage() const = 0;
    virtual bool KvdNewApi() const = 0;
    // Turns the high-resolution display of a host kind on or off (the values DisplayHighRes
    // reads).
    virtual void SetDisplayHighRes(int hostKind, bool on) = 0;
    // The high-resolution thumbnails of the file-name tool (1, "DisplayHighResFileRenameThumb")
    // and the check-out view (2, "DisplayHighResCheckoutThumb"); false for other kinds.
    virtual bool DisplayHighResThumb(int hostKind) const = 0;
    virtual void SetDisplayHighResThumb(int hostKind, bool on) = 0;
    // The scan text-stamp record itself, and storing an edited one back (in memory; the caller
    // writes the setting).
    virtual StringPatternRec ScanStampPattern() const = 0;
    virtual void SetScanStampPattern(const StringPatternRec& rec) = 0;
    // The viewer toolbar (m_pImageToolBar): its zoom box 32205 and page box 32208 show the zoom
    // and page of a viewer without a notify window. Null when there is none.
    virtual QWidget* ViewerToolbar() const = 0;
};

// A plain holder: grey display, resampled painting on, never inside a scanner call, a 25 mm deskew
// margin, the default stamp settings, no image editing, the old KVD interface, no toolbar.
class CViewerHostValues : public IViewerHost {
public:
    CViewerHostValues() { InitStringPatternRec(m_scanPattern); }

    int m_displayMode = 0;
    bool m_highRes[3] = {true, true, true};
    bool m_highResThumb[3] = {false, false, false};
    bool m_inScannerCall = false;
    int m_trimFrameWidthMm = 25;
    TextStampRecord m_scanStamp;
    StringPatternRec m_scanPattern;
    bool m_canEditImage = false;
    bool m_kvdNewApi = false;
    QWidget* m_viewerToolbar = nullptr;

    int DisplayMode() const override { return m_displayMode; }
    bool DisplayHighRes(int hostKind) const override {
        return hostKind >= 0 && hostKind < 3 ? m_highRes[hostKind] : false;
    }
    bool InScannerCall() const override { return m_inScannerCall; }
    int TrimFrameWidthMm() const override { return m_trimFrameWidthMm; }
    TextStampRecord ScanStampRecord() const override { return m_scanStamp; }
    bool CanEditImage() const override { return m_canEditImage; }
    bool KvdNewApi() const override { return m_kvdNewApi; }
    void SetDisplayHighRes(int hostKind, bool on) override {
        if (hostKind >= 0 && hostKind < 3)
            m_highRes[hostKind] = on;
    }
    bool DisplayHighResThumb(int hostKind) const override {
        return hostKind == 1 || hostKind == 2 ? m_highResThumb[hostKind] : false;
    }
    void SetDisplayHighResThumb(int hostKind, bool on) override {
        if (hostKind == 1 || hostKind == 2)
            m_highResThumb[hostKind] = on;
    }
    StringPatternRec ScanStampPattern() const override { return m_scanPattern; }
    void SetScanStampPattern(const StringPatternRec& rec) override {
        m_scanPattern = rec;
        m_scanStamp = TextStampRecordFrom(rec);
    }
    QWidget* ViewerToolbar() const override { return m_viewerToolbar; }
};

// The host in force: the installed one, else the built-in holder.
IViewerHost& ViewerHost();
// Installs a host (null puts the built-in holder back). The caller keeps ownership.
void SetViewerHost(IViewerHost* host);
// The built-in holder, for set-up and tests.
CViewerHostValues& DefaultViewerHost();
