#pragma once

#include "viewer/CImageFrameCore.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

class QAction;
class QMenu;

// The small frame a host places on one of its windows to show page images: the thumbnail strip
// beside the page viewer. Commands go to the active pane first (the page viewer, or the strip
// after the user clicked it), then to the frame's own handlers; the frame's actions carry the
// enabling and check rules. A few keys pressed anywhere inside the frame become viewer commands.
class CImageFrameWnd : public QWidget {
    Q_OBJECT
public:
    CImageFrameWnd();
    ~CImageFrameWnd() override;

    // Places the frame on parent over rect (parent's client coordinates) and builds its panes;
    // false when they cannot be made.
    bool Create(QWidget* parent, const QRect& rect);
    bool OnCreateClient();
    // The panes' first fill (strip records, the viewer's first update), then the frame is shown.
    void InitialUpdateFrame();

    // Frees the page bitmap of the frame's page window (under its lock) when one is allocated.
    void ReleaseImage();
    // Runs a command: the active pane first, then the frame. False when nobody handled it.
    bool OnCmdMsg(int id);
    // The frame's action for a command (made on first use); triggering it runs OnCmdMsg.
    QAction* Action(int id);
    // Refreshes the enabling and checks of the frame's actions.
    void UpdateCommandUI();
    // The frame a widget lies in (null when none).
    static CImageFrameWnd* FrameOf(const QWidget* widget);
    // The frame that had the focus last (the one the viewer toolbar's boxes serve). A click, or
    // a key that moves the focus, into the main window's documents outside any frame ends its
    // turn; activating a window alone does not, so a click on the toolbar, which activates the
    // main window, still reaches the frame.
    static CImageFrameWnd* ActiveFrame();
    // The frame the application's viewer toolbar and menus serve: the active frame while it is
    // shown, else null.
    static CImageFrameWnd* ToolbarFrame();
    // The state of a command as the frame offers it to the application's toolbar and menus: the
    // frame's own rule where it has one, else whether the frame handles the command at all.
    bool CommandState(int id, bool& enabled, bool& checked) const;

    CImageFrameCore m_core;
    QPointer<QWidget> m_pHostWnd;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void ConnectToolbar();
    void OnFocusChanged(QWidget* now);
    // The user clicked a widget or moved the focus to it: a widget inside this frame makes it
    // the active frame; one in the main window's documents outside every frame ends the active
    // frame's turn.
    void OnUserTurnedTo(QWidget* widget);

    QHash<int, QAction*> m_actions;
};
