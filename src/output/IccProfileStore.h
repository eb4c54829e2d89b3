#pragma once

#include <QDateTime>
#include <QString>
#include <vector>

// One ICC profile of the profile store.
struct iccProfileRec {
    QString path;
    QString name;
    int paperType = -1;
    QDateTime created;
    QString comment;
};

// The two profile lists: the installation's defaults and the user's own.
// Loading is the output subsystem's; until it exists both lists stay empty.
struct tagIccProfileStore {
    std::vector<iccProfileRec> m_defaultProfiles;
    std::vector<iccProfileRec> m_userProfiles;

    // (Re)loads both lists. Currently empties them: no profile reader exists yet.
    void Load();
};
