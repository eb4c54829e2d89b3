// The OCR workers' memory budget with the real Tesseract: a pool starts only the workers whose
// engines and typical pages the budget holds (always one), every page is still read, a page
// larger than the whole budget is read alone, and every share goes back when the pool ends. An
// engine is charged from its load on what its host keeps between pages.

#include "ocr/OcrMemoryBudget.h"
#include "PoolPages.h"
#include "imaging/ImagingTypes.h"
#include "imaging/PageBitmap.h"
#include "ocr/OcrEngine.h"
#include "ocr/OcrPool.h"
#include "ocr/OcrSettings.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using pooltest::English;
using pooltest::LetterPage;
using pooltest::Page;

struct BudgetGuard {
    ~BudgetGuard() { COcrMemoryBudget::Instance().SetLimit(COcrMemoryBudget::kDefaultBytes); }
};

} // namespace

TEST(OcrMemoryBudget, ThePoolStartsTheWorkersItsBudgetHoldsAndReadsEveryPage) {
    BudgetGuard guard;
    COcrMemoryBudget& budget = COcrMemoryBudget::Instance();
    const QString key = COcrMemoryBudget::Key(QStringLiteral("eng"), QString());
    {
        // The first pool measures what an English engine takes.
        COcrPool warmUp(English(), 1);
        warmUp.Submit(Page(300, 200));
        COcrPool::Result r;
        ASSERT_TRUE(warmUp.TakeNext(r));
        ASSERT_EQ(r.result, OcrOk);
    }
    const int64_t share = budget.WorkerShare(key);
    ASSERT_GT(budget.EngineCost(key), 0);
    ASSERT_GT(share, budget.EngineCost(key));
    EXPECT_EQ(budget.Held(), 0);

    struct Case {
        const char* name;
        int64_t limit;
        int64_t width, height; // of every page
        int pages;
        int workers; // the pool's workers once every page is read
    };
    const int64_t side = 6000; // a page of 36 million pixels: over a budget of one worker
    const Case cases[] = {
        {"one worker's share", share + share / 2, 400, 300, 6, 1},
        {"two workers' shares", 2 * share + share / 2, 400, 300, 6, 2},
        {"room for all", 100 * share, 400, 300, 6, 4},
        {"pages larger than the budget", share + share / 2, side, side, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        budget.SetLimit(c.limit);
        {
            COcrPool pool(English(), 4);
            for (int i = 0; i < c.pages; ++i)
                pool.Submit(Page(c.width, c.height));
            int read = 0;
            COcrPool::Result r;
            while (pool.TakeNext(r)) {
                EXPECT_EQ(r.result, OcrOk);
                EXPECT_EQ(r.text.width, c.width);
                ++read;
            }
            EXPECT_EQ(read, c.pages);
            EXPECT_EQ(pool.Workers(), c.workers);
            EXPECT_LE(budget.Held(), std::max(c.limit, share));
        }
        EXPECT_EQ(budget.Held(), 0);
    }
}

TEST(OcrMemoryBudget, AnEngineIsChargedFromItsLoadOnWhatItKeepsBetweenPages) {
    const CPageBitmap page = LetterPage();
    ASSERT_EQ(page.BitsPerPixel(), 8);
    for (const char* languages : {"eng", "jpn+eng"}) {
        SCOPED_TRACE(languages);
        COcrEngine engine;
        ASSERT_EQ(engine.Load(QString::fromLatin1(languages), QString()), OcrOk);
        const int64_t loaded = engine.LoadedBytes();
        ASSERT_GT(loaded, 0);
        EXPECT_EQ(engine.KeptBytes(), 0);
        OcrPageText text;
        ASSERT_EQ(engine.Recognize(page, 0, nullptr, text), OcrOk);
        ASSERT_GT(text.words.size(), 300u);
        // Tesseract's recognition keeps buffers grown to the page's lines: the host holds more
        // once the page is read than it did loaded, and the cost charged from the load on covers it.
        EXPECT_GT(engine.KeptBytes(), loaded);
        EXPECT_LE(engine.KeptBytes(),
                  COcrMemoryBudget::LoadedEngineCost(
                      loaded, int(COcrEngine::SplitLanguages(QString::fromLatin1(languages)).size())));
    }
}
