#pragma once

#include "platform/Document.h"

// The scan-settings document (".vl3") as the application shell sees it: the CSV job flags the
// main frame reads, the start-button service the scan owners call, and the CSV link command.
// The settings themselves, the file format and the view switching belong to the scan-settings
// subsystem, which replaces this class.
class CScanPrefDoc : public CDocument {
    Q_OBJECT
public:
    CScanPrefDoc();
    ~CScanPrefDoc() override;

    // Disables the start buttons of the document's idle views (a scan started elsewhere).
    void DisableIdleStartButtons();
    // The CSV link command of the document's views: enters CSV job mode.
    void OnCsvLinkCommand();

    int m_csvJobMode = 0;
    int m_csvFromCmsView = 0;
    int m_disableIdleStartButtonsCalls = 0;
};
