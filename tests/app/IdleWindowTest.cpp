// The started window program rests while nothing happens: once the work of the start and of the
// opened documents has run, no timer of its windows repeats. A scan that runs keeps the status
// timer going until it ends.
#include "ImageWindowAppFixture.h"
#include "OutputDialogsFixture.h"
#include "app/AppCommands.h"
#include "platform/UiRefresh.h"
#include "scanparam/ScanPrefDoc.h"
#include "support/TestEnvironment.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

void Collect(QObject* object, QSet<QObject*>& seen) {
    if (!object || seen.contains(object))
        return;
    seen.insert(object);
    for (QObject* child : object->children())
        Collect(child, seen);
}

// Every object of the program that holds a repeating timer now, named for the failure message.
// Single-shot timers end by themselves and are not counted.
QStringList RepeatingTimers() {
    QSet<QObject*> objects;
    Collect(QCoreApplication::instance(), objects);
    for (QWidget* window : QApplication::topLevelWidgets())
        Collect(window, objects);
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    QStringList found;
    for (QObject* object : objects) {
        if (auto* timer = qobject_cast<QTimer*>(object); timer && timer->isSingleShot())
            continue;
        for (const QAbstractEventDispatcher::TimerInfo& info : dispatcher->registeredTimers(object)) {
            QStringList path;
            for (QObject* o = object; o; o = o->parent())
                path.prepend(QString::fromLatin1(o->metaObject()->className()) + u':' + o->objectName());
            found << QStringLiteral("%1 every %2 ms").arg(path.join(u'/')).arg(info.interval);
        }
    }
    return found;
}

class IdleWindow : public ShownAppTest {
protected:
    void SetUp() override {
        ShownAppTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(ShowFrame());
    }
};

TEST_F(IdleWindow, ArmsNoRepeatingTimerWithDocumentsOpen) {
    ASSERT_NE(qobject_cast<CScanPrefDoc*>(frame->ActiveDocument()), nullptr)
        << "a start opens a settings document";
    ASSERT_NE(AppOpenDocumentFile(app, WriteGreyPages(QStringLiteral("idle.tif"), 2, 160, 220)), nullptr);
    Settle();
    // Once the start-up's own steps are through (the toolbar controls set up, the status shown
    // once), nothing is left that wakes the program.
    const bool rests = QTest::qWaitFor([] { return RepeatingTimers().isEmpty(); }, testenv::kWaitDeadlineMs);
    EXPECT_TRUE(rests) << RepeatingTimers().join(u'\n').toStdString();
    EXPECT_FALSE(frame->IsStatusTimerActive());
}

TEST_F(IdleWindow, StatusTimerRunsOnlyWhileAScanRuns) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return !frame->IsStatusTimerActive(); }, testenv::kWaitDeadlineMs));
    ASSERT_TRUE(frame->Command(ID_CSV_LINK)->isEnabled());
    // A scan that starts is announced: the commands follow at once, and the timer watches the scan.
    app.m_scanning = 1;
    CUiRefresh::Request();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !frame->Command(ID_CSV_LINK)->isEnabled(); }, testenv::kWaitDeadlineMs));
    EXPECT_TRUE(frame->IsStatusTimerActive());
    // The scan thread ends the scan without any announcement: the timer's tick sees it, the
    // commands come back, and the timer rests.
    app.m_scanning = 0;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !frame->IsStatusTimerActive(); }, testenv::kWaitDeadlineMs));
    EXPECT_TRUE(frame->Command(ID_CSV_LINK)->isEnabled());
}

} // namespace
