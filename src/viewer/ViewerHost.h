#pragma once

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
};

// A plain holder: grey display, resampled painting on, never inside a scanner call.
class CViewerHostValues : public IViewerHost {
public:
    int m_displayMode = 0;
    bool m_highRes[3] = {true, true, true};
    bool m_inScannerCall = false;

    int DisplayMode() const override { return m_displayMode; }
    bool DisplayHighRes(int hostKind) const override {
        return hostKind >= 0 && hostKind < 3 ? m_highRes[hostKind] : false;
    }
    bool InScannerCall() const override { return m_inScannerCall; }
};

// The host in force: the installed one, else the built-in holder.
IViewerHost& ViewerHost();
// Installs a host (null puts the built-in holder back). The caller keeps ownership.
void SetViewerHost(IViewerHost* host);
// The built-in holder, for set-up and tests.
CViewerHostValues& DefaultViewerHost();
