/*
 * Turns the LPR and hot-folder settings into one numbered list of destinations, and a list index
 * back into a destination. ListDestinations puts the LPR rows first and appends what
 * ListHotFolderDestinations gives. ResolveDestination builds that same list again for each lookup,
 * so an index holds only for the rows and the lprEnabled value it was shown with.
 * JobDestinationText works apart from the list, from the settings stored in the job itself.
 */
#include "outputcore/OutputDestinations.h"

#include "platform/TextCodec.h"

std::vector<OutputDestination> ListHotFolderDestinations(const std::vector<hotFolderServerList>& hotRows) {
    std::vector<OutputDestination> out;
    for (int n = 0; n < static_cast<int>(hotRows.size()); ++n) {
        const hotFolderServerList& rec = hotRows[n];
        const QString path = FromFixed(rec.serverPath);
        if (path.isEmpty())
            continue;
        const QString alias = FromFixed(rec.aliasname);
        // n counts the skipped rows too, so row points into the caller's list and not into this
        // one: paths "a", "", "b" give two entries with rows 0 and 2.
        out.push_back({OutputDestination::HotFolder, n, alias.isEmpty() ? path : alias});
    }
    return out;
}

std::vector<OutputDestination> ListDestinations(const std::vector<divFTPserverList>& lprRows,
                                                const std::vector<hotFolderServerList>& hotRows,
                                                bool lprEnabled) {
    std::vector<OutputDestination> out;
    if (lprEnabled) {
        for (int n = 0; n < static_cast<int>(lprRows.size()); ++n) {
            const QString server = FromFixed(lprRows[n].serverName);
            if (server.isEmpty())
                continue; // an alias alone is no destination
            const QString alias = FromFixed(lprRows[n].aliasName);
            out.push_back({OutputDestination::Lpr, n, alias.isEmpty() ? server : alias});
        }
    }
    for (OutputDestination& d : ListHotFolderDestinations(hotRows))
        out.push_back(std::move(d));
    return out;
}

OutputDestination ResolveDestination(const std::vector<divFTPserverList>& lprRows,
                                     const std::vector<hotFolderServerList>& hotRows, bool lprEnabled,
                                     int index) {
    // With two LPR servers and one hot folder, index 2 is the hot folder; with LPR off the same
    // folder is index 0.
    const std::vector<OutputDestination> all = ListDestinations(lprRows, hotRows, lprEnabled);
    if (index < 0 || index >= static_cast<int>(all.size()))
        return {};
    return all[index];
}

QString JobDestinationText(const ftpQueryList& job) {
    const QString path = FromFixed(job.hotFolder.serverPath);
    if (!path.isEmpty()) {
        const QString alias = FromFixed(job.hotFolder.aliasname);
        return alias.isEmpty() ? path : alias;
    }
    const QString alias = FromFixed(job.lprServer.aliasName);
    if (!alias.isEmpty())
        return alias;
    return FromFixed(job.lprServer.serverName) + u'/' + FromFixed(job.lprServer.queueName);
}
