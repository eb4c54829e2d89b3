#pragma once

#include "platform/ChildFrameBase.h"

class CMultiSplitterWnd;
class CViewThumbnail;
class CViewTIFF;

// The MDI child window of an image document: a splitter with the thumbnail pane on the left and
// the image view on the right. The pane's column can be hidden and shown again (command 32310);
// commands are run by the image view even while the pane has the focus.
class CChildViewTIFF : public CChildFrameBase {
    Q_OBJECT
public:
    explicit CChildViewTIFF(QWidget* parent = nullptr);

    // The image view goes into the right column; the thumbnail pane is made beside it.
    int AddView(CView* view) override;
    // The pane first (its entries exist before the view's first load), then the view.
    QList<CView*> GetViews() const override;

    // Runs a command of the menu or the toolbar: the image view is made the active pane first.
    // False when neither the frame nor the view handles it.
    bool OnCommand(int id);
    // The enabling and check of a command while this window is active.
    bool UpdateCommand(int id, bool& enabled, bool& checked) const;
    // A command of the image toolbar, which shows the view's state.
    static bool IsViewerToolbarCommand(int id);
    // Command 32310: the thumbnail pane on or off.
    void OnThumbView();

    CMultiSplitterWnd* Splitter() const { return m_wndSplitter; }
    CViewTIFF* ImageView() const { return m_view; }
    CViewThumbnail* ThumbnailPane() const { return m_pane; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CMultiSplitterWnd* m_wndSplitter;
    CViewTIFF* m_view = nullptr;
    CViewThumbnail* m_pane = nullptr;
};
