// The image views' display settings as the application keeps them: the thumbnail size written
// by the size commands and the two high-resolution switches come back at the next start.
#include "app/AppImageDocHost.h"
#include "app/Velmora4App.h"
#include "platform/SettingsStore.h"

#include <QFile>
#include <QSize>
#include <gtest/gtest.h>

TEST(ImageViewSettings, ThumbnailSizeAndHighResolutionSwitchesSurviveARestart) {
    QFile::remove(CSettingsStore().FileName());
    {
        CVelmora4App first;
        first.LoadSettings();
        EXPECT_EQ(first.m_DisplayHighRes, 1);
        EXPECT_EQ(first.m_DisplayHighResThumb, 0);
        CAppImageDocHost host(first);
        host.SetThumbnailSize(QSize(192, 192));
        host.SetDisplayHighRes(!host.DisplayHighRes());
        host.SetDisplayHighResThumb(!host.DisplayHighResThumb());
        EXPECT_EQ(first.m_thumbnailSize[0], 192);
        // The size is in the store at once, before the program ends.
        CVelmora4App other;
        other.LoadSettings();
        EXPECT_EQ(other.m_thumbnailSize[0], 192);
        EXPECT_EQ(other.m_thumbnailSize[1], 192);
        first.m_mainWindowShown = true;
        first.ExitInstance();
    }
    CVelmora4App next;
    next.LoadSettings();
    EXPECT_EQ(next.m_thumbnailSize[0], 192);
    EXPECT_EQ(next.m_DisplayHighRes, 0);
    EXPECT_EQ(next.m_DisplayHighResThumb, 1);
}
