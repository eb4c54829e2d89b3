#include "app/AppImageViewCommands.h"

#include "app/MainFrame.h"
#include "app/SettingsCommands.h"
#include "app/Velmora4App.h"
#include "base/StringPatternRec.h"
#include "csvjob/CheckoutFormView.h"
#include "imagedoc/ChildViewTIFF.h"
#include "imagedoc/ImageMenus.h"
#include "imagedoc/ImageSubmission.h"
#include "imagedoc/ViewTIFF.h"
#include "platform/ChildFrameBase.h"
#include "platform/Document.h"
#include "platform/StringTable.h"
#include "scanparam/ScanPrefDoc.h"
#include "viewer/CImageFileView.h"
#include "viewer/CImageFrameWnd.h"

#include "platform/SettingsStore.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMdiArea>
#include <QMenu>
#include <QToolBar>

namespace {

// Commands that show a check mark when they are in force.
bool IsCheckCommand(int id) {
    return (id >= 32200 && id <= 32202) || id == 32310 || (id >= 32802 && id <= 32806) ||
           (id >= 32835 && id <= 32845) || id == 32872 || id == 32874;
}

// The viewer toolbar's boxes (zoom and page number), which an image frame serves through its own
// connections to them.
bool IsToolbarBox(int id) {
    return id == ID_ZOOM_BOX || id == ID_PAGE_BOX;
}

CChildViewTIFF* ActiveImageWindow(const CMainFrame& frame) {
    return frame.MdiArea() ? qobject_cast<CChildViewTIFF*>(frame.ActiveChild()) : nullptr;
}

// The check-out view shown by the active settings document (CSV job mode), or null.
CCheckoutFormView* ActiveCheckoutView(const CMainFrame& frame) {
    auto* doc = qobject_cast<CScanPrefDoc*>(frame.ActiveDocument());
    CChildFrameBase* own = doc ? doc->GetOwnFrame() : nullptr;
    return own ? qobject_cast<CCheckoutFormView*>(own->GetActiveView()) : nullptr;
}

// The zoom steps 0 (whole page) to 100 %, which the check-out view's viewer takes as well.
bool IsZoomStepCommand(int id) {
    return id >= 32100 && id <= 32105;
}

} // namespace

void InstallImageViewCommands(CMainFrame& frame) {
    QList<int> ids = {32100, 32101, 32102, 32103, 32104, 32105, 32106, 32200, 32201, 32202, 32203, 32204,
                      32205, 32206, 32207, 32208, 32209, 32210, 32304, 32306, 32310, 32802, 32803, 32804,
                      32805, 32806, 32810, 32815, 32841, 32843, 32845, 32872, 32874, 57634, 57635};
    for (int id = 32835; id <= 32840; ++id)
        ids.append(id);
    // The page edits, selection edits and undo.
    ids << 32300 << 32301 << 32302 << 32303 << 32305 << 32307 << 32826 << 32870 << 32867 << 32868 << 57637
        << 57643;
    // The page structure: add, delete and move pages.
    ids << 32807 << 32808 << 32809;
    for (int id : ids) {
        frame.SetCommandHandler(
            id,
            [&frame, id] {
                // An image frame with the focus (preview dialog, file-name tool, check-out view)
                // takes the commands before the active document.
                if (CImageFrameWnd* viewer = CImageFrameWnd::ToolbarFrame()) {
                    if (!IsToolbarBox(id))
                        viewer->OnCmdMsg(id);
                    return;
                }
                if (CChildViewTIFF* w = ActiveImageWindow(frame))
                    w->OnCommand(id);
                else if (CCheckoutFormView* checkout = ActiveCheckoutView(frame);
                         checkout && IsZoomStepCommand(id))
                    checkout->OnZoomCommand(id);
            },
            [&frame, id] {
                if (CImageFrameWnd* viewer = CImageFrameWnd::ToolbarFrame()) {
                    bool enabled = false, checked = false;
                    viewer->CommandState(id, enabled, checked);
                    if (QAction* a = frame.Command(id); a && IsCheckCommand(id)) {
                        a->setCheckable(true);
                        a->setChecked(checked);
                    }
                    return enabled;
                }
                // The zoom steps reach the check-out view's viewer while it shows a sheet; the
                // other image commands (zoom in and out, turning) stay with the view's own buttons.
                if (CCheckoutFormView* checkout = ActiveCheckoutView(frame);
                    checkout && IsZoomStepCommand(id)) {
                    const CImageFileView* viewer = checkout->ImageView();
                    return viewer && viewer->m_fileShown != 0;
                }
                bool enabled = false, checked = false;
                CChildViewTIFF* w = ActiveImageWindow(frame);
                if (w)
                    w->UpdateCommand(id, enabled, checked);
                if (QAction* a = frame.Command(id); a && IsCheckCommand(id)) {
                    a->setCheckable(true);
                    a->setChecked(w && checked);
                }
                return w && enabled;
            });
    }

    // The text-stamp settings of the image view: the settings dialog on the viewer's stamp pattern.
    frame.SetCommandHandler(
        32827,
        [&frame] {
            if (!g_pApp)
                return;
            StringPatternRec record = g_pApp->m_StringPatternRecViewer;
            if (!SettingsDialogs().textStampSettings || !SettingsDialogs().textStampSettings(&frame, record))
                return;
            g_pApp->m_StringPatternRecViewer = record;
            CSettingsStore().PutBinary(QStringLiteral("Settings"), QStringLiteral("StringPatternRecViewer"),
                                       StringPatternRecToBytes(record));
        },
        [&frame] {
            bool enabled = false, checked = false;
            CChildViewTIFF* w = ActiveImageWindow(frame);
            return w && w->UpdateCommand(32827, enabled, checked) && enabled;
        });
    // Printing and print preview of the active image document; the print command names what it
    // prints (the selection or the pages).
    frame.SetCommandHandler(
        57607,
        [&frame] {
            if (CChildViewTIFF* w = ActiveImageWindow(frame); w && w->ImageView())
                w->ImageView()->OnFilePrint();
        },
        [&frame] {
            CChildViewTIFF* w = ActiveImageWindow(frame);
            CViewTIFF* view = w ? w->ImageView() : nullptr;
            if (QAction* a = frame.Command(57607))
                a->setText(view ? view->PrintMenuText() : LoadResString(307));
            return view != nullptr;
        });
    frame.SetCommandHandler(
        57609,
        [&frame] {
            if (CChildViewTIFF* w = ActiveImageWindow(frame); w && w->ImageView())
                w->ImageView()->OnFilePrintPreview();
        },
        [&frame] {
            CChildViewTIFF* w = ActiveImageWindow(frame);
            return w && w->ImageView();
        });
    if (QAction* preview = frame.Command(57609); preview && frame.Command(57607)) {
        preview->setText(QStringLiteral("印刷プレビュー(&V)"));
        for (QMenu* menu : frame.findChildren<QMenu*>()) {
            const QList<QAction*> actions = menu->actions();
            if (const int at = static_cast<int>(actions.indexOf(frame.Command(57607))); at >= 0) {
                menu->insertAction(actions.value(at + 1), preview);
                break;
            }
        }
    }

    // LPR print and simple colour copy of the active image document, in the File menu after the
    // print command.
    for (int id : {CImageSubmission::kLprPrintCommand, CImageSubmission::kSimpleColorCopyCommand}) {
        frame.SetCommandHandler(
            id,
            [&frame, id] {
                CChildViewTIFF* w = ActiveImageWindow(frame);
                CViewTIFF* view = w ? w->ImageView() : nullptr;
                if (!view || !CImageSubmission::CommandEnabled(id))
                    return;
                if (id == CImageSubmission::kLprPrintCommand)
                    view->OnLprPrint();
                else
                    view->OnSimpleColorCopy();
            },
            [&frame, id] { return ActiveImageWindow(frame) && CImageSubmission::CommandEnabled(id); });
        if (QAction* a = frame.Command(id)) {
            a->setText(ImageMenuText(id));
            QAction* print = frame.Command(57607);
            const QList<QMenu*> menus = frame.findChildren<QMenu*>();
            for (QMenu* menu : menus) {
                if (print && menu->actions().contains(print)) {
                    const QList<QAction*> actions = menu->actions();
                    const int at = static_cast<int>(actions.indexOf(print)) + 1;
                    menu->insertAction(actions.value(at + (id == CImageSubmission::kLprPrintCommand ? 0 : 1)),
                                       a);
                    break;
                }
            }
        }
    }

    // Add, delete and move pages at the end of the Edit menu (the menu that holds paste).
    if (QAction* paste = frame.Command(ID_EDIT_PASTE)) {
        for (QMenu* menu : frame.findChildren<QMenu*>()) {
            if (!menu->actions().contains(paste))
                continue;
            menu->addSeparator();
            for (int id : {32807, 32808, 32809})
                if (QAction* a = frame.Command(id)) {
                    a->setText(ImageMenuText(id));
                    menu->addAction(a);
                }
            break;
        }
    }

    if (QMenu* view = frame.findChild<QMenu*>(QStringLiteral("viewMenu"))) {
        QAction* first = view->actions().value(0);
        auto add = [&](int id) {
            if (id == 0) {
                view->insertSeparator(first);
                return;
            }
            if (QAction* a = frame.Command(id)) {
                if (const QString text = ImageMenuText(id); !text.isEmpty())
                    a->setText(text);
                view->insertAction(first, a);
            }
        };
        for (int id : {32100, 32101, 32102, 32103, 32104, 32105, 0, 32203, 32204, 32106, 0, 32802, 32803,
                       32872, 0, 32310, 0})
            add(id);
    }

    // The toolbar's own controls run their commands (the page box is taken by the active image
    // view itself, with Enter and when the box loses the focus).
    if (QToolBar* bar = frame.ImageToolBar()) {
        if (auto* zoom = bar->findChild<QComboBox*>(QStringLiteral("zoomBox"))) {
            QObject::connect(zoom, &QComboBox::activated, &frame, [&frame] { frame.SendCommand(32205); });
            if (QLineEdit* edit = zoom->lineEdit())
                QObject::connect(edit, &QLineEdit::returnPressed, &frame,
                                 [&frame] { frame.SendCommand(32205); });
        }
        if (auto* despeckle = bar->findChild<QComboBox*>(QStringLiteral("despeckleSizeBox")))
            QObject::connect(despeckle, &QComboBox::activated, &frame,
                             [&frame] { frame.SendCommand(32306); });
    }
}
