#pragma once

#include <QString>

// What the image documents and their views read from and count in the application object.
//
// The application sits above this library, so it is reached through this role interface: the
// application object installs its adapter with SetImageDocHost while it exists. Without one
// (tools, tests) no host answers and the documents keep their own defaults.
class IImageDocHost {
public:
    virtual ~IImageDocHost() = default;

    // How the next image document opens (m_openDocHint); reading it sets it back to 1.
    virtual short TakeOpenDocHint() = 0;
    // Counts an image document in (+1) or out (-1) of m_imageDocCount.
    virtual void CountImageDocument(int delta) = 0;
    // True while a command-line print on a named printer runs (m_directPrint).
    virtual bool DirectPrint() const = 0;
    // The printer named by that command line.
    virtual QString DirectPrintPrinterName() const = 0;
};

// The host in force, or null.
IImageDocHost* ImageDocHost();
// Installs the host (null removes it). The caller keeps ownership.
void SetImageDocHost(IImageDocHost* host);
