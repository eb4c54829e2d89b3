#pragma once

#include "docparts/DocPartsHost.h"

class CVelmora4App;

// The application object as the host of the early image-document pieces: the main frame's
// status bar panes 1 and 2, the busy and tool progress controls and the thumbnail size.
// Installed by the application object for its lifetime.
class CAppDocPartsHost : public IDocPartsHost {
public:
    explicit CAppDocPartsHost(CVelmora4App& app) : m_app(app) {}

    void SetStatusText(const QString& text) override;
    void BeginStatusProgress(int total) override;
    void SetStatusProgress(int position) override;
    void EndStatusProgress() override;
    void RepaintStatusBar() override;
    QPointer<QWidget>& BusyProgressControl() override;
    QPointer<QWidget>& ToolProgressControl() override;
    QSize ThumbnailSize() const override;

private:
    CVelmora4App& m_app;
};
