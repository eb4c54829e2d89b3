#pragma once

#include "docparts/CMultiSplitterWnd.h"

#include <QSize>

class CImageFileView;
class CThumbnailView;
class QComboBox;
class QKeyEvent;
class QLineEdit;
class QWidget;

// What belongs to the two panes of an image frame: the splitter with the thumbnail strip on the
// left (it can be hidden) and the page viewer on the right, the frame's own command handlers and
// their enabling rules, and the keys the frame turns into viewer commands.
class CImageFrameCore {
public:
    explicit CImageFrameCore(QWidget* frame);
    virtual ~CImageFrameCore();
    CImageFrameCore(const CImageFrameCore&) = delete;
    CImageFrameCore& operator=(const CImageFrameCore&) = delete;

    // Builds the splitter and the two panes and links them; false when one cannot be made.
    bool CreateClient();
    // Shows (1) or hides (0) the thumbnail column. Always 1.
    int ShowThumbnails(int show);
    // The frame's keys (Ctrl+C, X, V, Z, Backspace and Delete, keypad + and -). With execute false
    // only tells whether the key would be taken. True when it is taken.
    bool TranslateShortcut(const QKeyEvent& event, bool execute = true);
    // The frame's handler of a command; false when the frame has none for it.
    bool OnCommand(int id);
    // The enabling and check rules of the frame's command items; false when the id has none.
    bool UpdateCommand(int id, bool& enabled, bool& checked) const;

    // The viewer toolbar's boxes: a selection in the zoom box, text typed into it or into the page
    // box when they lose the focus.
    void OnZoomBoxSelChange();
    void OnZoomBoxKillFocus();
    void OnPageBoxKillFocus();

    // The viewer toolbar's zoom combo, page box and despeckle combo (null without a toolbar).
    static QComboBox* ToolbarZoomBox();
    static QLineEdit* ToolbarPageBox();
    static QComboBox* ToolbarDespeckleBox();

    QWidget* m_pFrame;
    CImageFileView* m_pImageView = nullptr;
    CThumbnailView* m_pThumbView = nullptr;
    int m_showThumbnails;
    CMultiSplitterWnd m_splitter;
    QSize m_thumbSize;

private:
    bool HasSelection() const;
    // View-only rotation of the current page by quarter turns (1, 2 or 3).
    void RotateView(int quarters);
    void SetTool(int mode);
};
