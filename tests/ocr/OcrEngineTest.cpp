// The caller may let a page's pixels go as soon as the host has them: the host reads the page it
// was sent, and the words come back placed on the page's size.

#include "ocr/OcrEngine.h"
#include "PoolPages.h"
#include "imaging/PageBitmap.h"
#include "ocr/OcrPageText.h"

#include <gtest/gtest.h>

#include <algorithm>

TEST(OcrEngine, APageLetGoOnceTheHostHasItIsReadWithItsWords) {
    COcrEngine engine;
    ASSERT_EQ(engine.Load(QStringLiteral("eng"), QString()), OcrOk);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        CPageBitmap page = pooltest::LetterPage();
        ASSERT_TRUE(page.IsAllocated());
        int sent = 0;
        OcrPageText text;
        ASSERT_EQ(engine.Recognize(page, 0, nullptr, text,
                                   [&] {
                                       ++sent;
                                       page.Free();
                                   }),
                  OcrOk);
        EXPECT_EQ(sent, 1);
        EXPECT_FALSE(page.IsAllocated());
        EXPECT_EQ(text.width, 2480);
        EXPECT_EQ(text.height, 3508);
        ASSERT_GT(text.words.size(), 300u);
        EXPECT_TRUE(std::any_of(text.words.begin(), text.words.end(),
                                [](const OcrWord& w) { return w.text == QLatin1String("delivery"); }));
        for (const OcrWord& w : text.words)
            EXPECT_TRUE(QRect(0, 0, 2480, 3508).contains(w.box)) << w.text.toStdString();
    }
}
