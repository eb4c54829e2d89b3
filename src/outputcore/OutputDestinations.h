#pragma once

#include "outputcore/OutputRecords.h"

#include <QString>
#include <vector>

// The one numbering of output destinations that every destination list uses: the LPR settings
// with a server (only while LPR printing is on), then the hot folders with a path, each in row
// order. A list index names exactly one destination, or none when no list shows it.
struct OutputDestination {
    enum Kind { None, Lpr, HotFolder };
    Kind kind = None;
    int row = -1; // row of the application's LPR or hot-folder list
    QString text; // alias, or the server / path when the alias is empty
};

// The destinations offered, in list order.
std::vector<OutputDestination> ListDestinations(const std::vector<divFTPserverList>& lprRows,
                                                const std::vector<hotFolderServerList>& hotRows,
                                                bool lprEnabled);
// Only the hot folders with a path, in row order.
std::vector<OutputDestination> ListHotFolderDestinations(const std::vector<hotFolderServerList>& hotRows);

// The destination at a list index; kind None for an index no list shows.
OutputDestination ResolveDestination(const std::vector<divFTPserverList>& lprRows,
                                     const std::vector<hotFolderServerList>& hotRows, bool lprEnabled,
                                     int index);

// How a job's destination is named to the user: the alias of its hot folder or LPR setting, or
// else the folder path, or the server and queue as "server/queue".
QString JobDestinationText(const ftpQueryList& job);
