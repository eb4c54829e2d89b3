#pragma once

#include <QString>

class QPrinter;

// What printing and print preview of an image view need from the application: the shrink
// setting, the application's printer, the named printer of a command-line print and the state
// the whole program keeps while a print or a preview runs.
//
// The application sits above this library and installs its adapter with SetImagePrintHost.
// Without one (tools, tests) the shrink setting is held here, the printer keeps Qt's defaults
// and nothing outside the view is told.
class IImagePrintHost {
public:
    virtual ~IImagePrintHost() = default;

    // m_EnableShrinkPrint: fit pages into the printable area (else the whole sheet).
    virtual bool ShrinkPrint() const = 0;
    virtual void SetShrinkPrint(bool on) = 0;
    // Points the printer at the application's current printer and its paper settings.
    virtual void ConfigurePrinter(QPrinter& printer) = 0;
    // Command-line print on a named printer: makes it the application's printer and points the
    // printer at it. False when no such printer exists (nothing is then printed).
    virtual bool SelectNamedPrinter(QPrinter& printer, const QString& name) = 0;
    // A command-line print that printed nothing: the run must not end as a success. The reason
    // is the one line that says why (empty when it has been said already).
    virtual void DirectPrintFailed(const QString& reason) = 0;
    // From the beginning to the end of a print job or a preview: m_printPreviewActive, the main
    // frame's close command greyed and, for a preview, its menu bar and toolbars disabled.
    virtual void BeginPrinting(bool preview) = 0;
    virtual void EndPrinting(bool preview) = 0;
};

// The host in force, or null.
IImagePrintHost* ImagePrintHost();
// Installs the host (null removes it). The caller keeps ownership.
void SetImagePrintHost(IImagePrintHost* host);
