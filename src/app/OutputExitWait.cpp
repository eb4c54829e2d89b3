/*
 * Settles the unsent output jobs before the program ends. The failed jobs are first put back or
 * dropped by the user's answer, then a timer polls the queue inside a nested event loop until it
 * is empty or the user leaves.
 */
#include "app/OutputExitWait.h"

#include "outputcore/OutputQueue.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"

#include <QEventLoop>
#include <QProgressDialog>
#include <QTimer>
#include <algorithm>

bool WaitForOutputQueueAtExit(COutputQueue& queue, QWidget* parent) {
    // Failed jobs the user has not dealt with are not yet sent either: they are counted with the
    // queued ones, sent again when the user waits, and dropped (with their kept files) otherwise.
    const std::vector<OutputFailure> failures = queue.OutputFailures();
    int waiting = queue.PendingOutputJobs() + int(failures.size());
    if (waiting == 0)
        return true;
    const bool wait = AppMessageBox(LoadResString(223, QString::number(waiting)),
                                    MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON1) == IDYES;
    // The loop runs over the copy taken above, so resolving a failure cannot disturb it.
    for (const OutputFailure& failure : failures)
        queue.ResolveOutputFailure(failure.id, wait);
    if (!wait)
        return false;
    // Counted anew, since resolving failures changes the queue and jobs may have finished while
    // the question was open.
    waiting = queue.PendingOutputJobs();
    if (waiting == 0)
        return true;

    const int total = waiting;
    QProgressDialog progress(LoadResString(224, QString::number(waiting)), LoadResString(225), 0, total,
                             parent);
    progress.setObjectName(QStringLiteral("outputExitWait"));
    progress.setWindowModality(Qt::ApplicationModal);
    progress.setMinimumDuration(0);
    // Otherwise the dialog would reset and hide itself on reaching its maximum; here only the
    // loop's end closes it.
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    progress.setValue(0);

    QEventLoop loop;
    QTimer poll;
    poll.setInterval(200);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        waiting = queue.PendingOutputJobs();
        if (waiting == 0) {
            loop.quit();
            return;
        }
        progress.setLabelText(LoadResString(224, QString::number(waiting)));
        // Jobs added meanwhile can exceed the total: 3 - 4 gives -1, shown as 0.
        progress.setValue(std::clamp(total - waiting, 0, total));
    });
    QObject::connect(&progress, &QProgressDialog::canceled, &loop, &QEventLoop::quit);
    poll.start();
    progress.show();
    loop.exec();
    poll.stop();
    // The last job may finish just as the user leaves, so the queue decides the result.
    return queue.PendingOutputJobs() == 0;
}
