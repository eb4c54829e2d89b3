#pragma once

#include "outputcore/OutputRecords.h"

#include <QString>

class QWidget;

// The destination, copies and page choice of an LPR print or a simple colour copy of an image
// document.
struct ImageSubmitChoice {
    divFTPserverList lprServer{};    // the LPR setting chosen (all zero for a hot folder)
    hotFolderServerList hotFolder{}; // the hot folder chosen (all zero for an LPR setting)
    int copies = 0;
    int allPages = 0;
};

// What the image view's LPR print and simple colour copy commands need from above: the LPR
// switch, the owner name and the destination dialogs of the print-output library.
//
// The output dialogs sit above this library, so the application installs an adapter with
// SetImageSubmitHost. Without one (tools, tests) LPR printing is off and no dialog runs.
class IImageSubmitHost {
public:
    virtual ~IImageSubmitHost() = default;

    // m_ENABLEFTPPRINT: the LPR print command is offered.
    virtual bool LprPrintEnabled() const = 0;
    // The default owner name, or empty.
    virtual QString CurrentOwnerName() const = 0;
    // Runs the LPR print dialog (lprPrint) or the simple colour copy dialog; "all pages" is
    // enabled only for severalPages. True on OK, with the choice filled.
    virtual bool RunSubmitDialog(bool lprPrint, bool severalPages, QWidget* parent,
                                 ImageSubmitChoice& choice) = 0;
};

// The host in force, or null.
IImageSubmitHost* ImageSubmitHost();
// Installs the host (null removes it). The caller keeps ownership.
void SetImageSubmitHost(IImageSubmitHost* host);
