/*
 * Ties a CSV job and a check-in job list to the lifetime of a settings document by wrapping each
 * in a QObject child of it. SetDocScanjob installs the job's wrapper and sets the document's two
 * job pointers together; the lookups find the wrapper again by cast, so a job object of another
 * class reads as no job.
 */
#include "csvcore/CScanjobHolder.h"

#include "csvcore/CCheckinjob.h"
#include "csvcore/CScanjob.h"
#include "scanparam/ScanPrefDoc.h"

namespace {

// The check-in job list as a child of its document.
class CCheckinjobHolder : public QObject {
public:
    explicit CCheckinjobHolder(QObject* parent) : QObject(parent) {
        setObjectName(QStringLiteral("CCheckinjob"));
    }
    // Held by value, so the list is destroyed with this child when the document deletes its
    // children.
    CCheckinjob m_list;
};

} // namespace

CScanjobHolder::CScanjobHolder(std::unique_ptr<CScanjob> job) : m_job(std::move(job)) {}
CScanjobHolder::~CScanjobHolder() = default;

CScanjob* DocScanjob(CScanPrefDoc& doc) {
    auto* holder = qobject_cast<CScanjobHolder*>(doc.m_pScanjob.data());
    return holder ? holder->m_job.get() : nullptr;
}

CScanjob* DocHeldScanjob(CScanPrefDoc& doc) {
    CScanjob* job = DocScanjob(doc);
    return job && job->m_filesHeld ? job : nullptr;
}

void SetDocScanjob(CScanPrefDoc& doc, std::unique_ptr<CScanjob> job) {
    // Deleting the holder runs the job's destructor, which saves an open job and lets its files
    // go.
    delete doc.m_pScanjob.data();
    doc.m_pScanjob = nullptr;
    doc.m_pScanjobParam = nullptr;
    if (!job)
        return;
    // Taken before the move below empties job. The address stays good, because only the pointer
    // moves and not the CScanjob.
    doc.m_pScanjobParam = &job->m_scanParam;
    auto* holder = new CScanjobHolder(std::move(job));
    holder->setParent(&doc);
    doc.m_pScanjob = holder;
}

CCheckinjob& DocCheckinJobs(CScanPrefDoc& doc) {
    const auto children = doc.children();
    // The holder class has no Q_OBJECT of its own, so dynamic_cast has to tell it from the other
    // children.
    for (QObject* child : children)
        if (auto* h = dynamic_cast<CCheckinjobHolder*>(child))
            return h->m_list;
    return (new CCheckinjobHolder(&doc))->m_list;
}
