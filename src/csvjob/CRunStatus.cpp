/*
 * Shows a long pass in the host's status bar for as long as the object lives.
 */
#include "csvjob/CRunStatus.h"

#include "docparts/DocPartsHost.h"
#include "platform/StringTable.h"

CRunStatus::CRunStatus(int total) {
    DocPartsHost().BeginStatusProgress(total);
    DocPartsHost().SetStatusText(LoadResString(207));
}

CRunStatus::~CRunStatus() {
    IDocPartsHost& host = DocPartsHost();
    host.SetStatusProgress(0);
    host.EndStatusProgress();
    host.SetStatusText(QString());
}

void CRunStatus::Step(int position) {
    DocPartsHost().SetStatusProgress(position);
    // Repainted here so the bar moves without waiting for the event loop.
    DocPartsHost().RepaintStatusBar();
}
