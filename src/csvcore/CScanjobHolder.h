#pragma once

#include <QObject>
#include <memory>

class CCheckinjob;
class CScanjob;
class CScanPrefDoc;

// Keeps a settings document's CSV job and its check-in job list with the document: the
// document owns the holder (as its job object and as a child), so both go when it closes.
class CScanjobHolder : public QObject {
    Q_OBJECT
public:
    explicit CScanjobHolder(std::unique_ptr<CScanjob> job);
    ~CScanjobHolder() override;

    std::unique_ptr<CScanjob> m_job;
};

// The document's open CSV job, or null.
CScanjob* DocScanjob(CScanPrefDoc& doc);
// The document's CSV job while it holds its files (an open job), or null.
CScanjob* DocHeldScanjob(CScanPrefDoc& doc);
// Replaces the document's job (the previous one is saved and released); null leaves none.
void SetDocScanjob(CScanPrefDoc& doc, std::unique_ptr<CScanjob> job);
// The document's check-in job list, made empty with its first use and destroyed with the
// document (which deletes every remaining page file).
CCheckinjob& DocCheckinJobs(CScanPrefDoc& doc);
