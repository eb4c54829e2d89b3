/*
 * Lets the user choose where an image is sent, by running one of two modal dialogs over the
 * application's server lists and copying the accepted answers into the caller's choice. A
 * cancelled dialog returns false before the first write, so the choice keeps what it held.
 */
#include "app/AppImageSubmitHost.h"

#include "app/Velmora4App.h"
#include "output/CSelPageCMS.h"
#include "output/CSelPageFTP.h"

bool CAppImageSubmitHost::LprPrintEnabled() const {
    return m_app.m_ENABLEFTPPRINT != 0;
}

QString CAppImageSubmitHost::CurrentOwnerName() const {
    return m_app.GetCurrentOwnerName();
}

bool CAppImageSubmitHost::RunSubmitDialog(bool lprPrint, bool severalPages, QWidget* parent,
                                          ImageSubmitChoice& choice) {
    if (lprPrint) {
        CSelPageFTP dialog(m_app.m_lprServers, m_app.m_hotFolderServers, m_app.m_ENABLEFTPPRINT != 0,
                           severalPages, parent);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        choice.lprServer = dialog.lprResult;
        choice.hotFolder = dialog.hotResult;
        choice.copies = dialog.copies;
        choice.allPages = dialog.allPages;
        return true;
    }
    CSelPageCMS dialog(m_app.m_hotFolderServers, severalPages, {}, parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // This dialog yields no LPR server, so an empty one replaces whatever the choice held before.
    choice.lprServer = divFTPserverList{};
    choice.hotFolder = dialog.hotResult;
    choice.copies = dialog.copies;
    choice.allPages = dialog.allPages;
    return true;
}
