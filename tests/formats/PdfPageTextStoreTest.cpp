// The words of a PDF write kept out of memory until their page is written: each page gets back
// exactly its own words, and a document written from kept words is the same file, byte for byte,
// as one written from words held in memory, whether the words went to the temporary file or had
// to stay in memory because no temporary folder could be had.
#include "formats/PdfPageTextStore.h"
#include "FormatsTestSupport.h"
#include "formats/PdfImageObjects.h"
#include "formats/PdfPageTexts.h"
#include "formats/TiffToPdf.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace {

OcrWord Word(const char* text, int x, int y, int w, int h, int line) {
    return OcrWord{QString::fromUtf8(text), QRect(x, y, w, h), line};
}

OcrPageText PageWords(int64_t width, int64_t height, int turn, std::vector<OcrWord> words) {
    OcrPageText t;
    t.width = width;
    t.height = height;
    t.turn = turn;
    t.words = std::move(words);
    return t;
}

void ExpectSame(const OcrPageText& a, const OcrPageText& b) {
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.turn, b.turn);
    ASSERT_EQ(a.words.size(), b.words.size());
    for (size_t i = 0; i < a.words.size(); ++i) {
        EXPECT_EQ(a.words[i].text, b.words[i].text) << "word " << i;
        EXPECT_EQ(a.words[i].box, b.words[i].box) << "word " << i;
        EXPECT_EQ(a.words[i].line, b.words[i].line) << "word " << i;
    }
}

// TMPDIR set for the life of the object, then put back.
struct TempDirSetting {
    explicit TempDirSetting(const QByteArray& value) { qputenv("TMPDIR", value); }
    ~TempDirSetting() {
        if (had)
            qputenv("TMPDIR", saved);
        else
            qunsetenv("TMPDIR");
    }
    bool had = qEnvironmentVariableIsSet("TMPDIR");
    QByteArray saved = qgetenv("TMPDIR");
};

// Four pages, each with words of its own but the second, which OCR read and found nothing on.
const std::vector<OcrPageText>& DocumentWords() {
    static const std::vector<OcrPageText> words = {
        PageWords(400, 300, 0, {Word("Invoice", 20, 20, 120, 30, 0), Word("4711", 160, 20, 70, 30, 0)}),
        PageWords(400, 300, 0, {}),
        PageWords(400, 300, 0,
                  {Word("請求書", 20, 60, 120, 34, 0), Word("Total", 20, 120, 100, 30, 1),
                   Word("1,200", 140, 120, 90, 30, 1)}),
        PageWords(400, 300, 0, {Word("Drawings", 30, 200, 160, 30, 0)}),
    };
    return words;
}

} // namespace

TEST(PdfPageTexts, StoreGivesEachPageItsOwnWordsBackFromItsFile) {
    const OcrPageText pages[] = {
        PageWords(2480, 3508, 1,
                  {Word("Scanned", 10, 20, 300, 40, 0), Word("日本語の文字", 330, 20, 400, 44, 0),
                   Word("\xF0\x9F\x93\x84", 10, 90, 40, 40, 1), Word("(a) \\ b", -5, 3000, 90, 30, 7)}),
        PageWords(100, 50, 0, {}),
        PageWords(640, 480, 3, {Word("x", 0, 0, 1, 1, 0)}),
    };
    CPdfPageTextStore store;
    std::vector<size_t> entries;
    for (const OcrPageText& page : pages)
        entries.push_back(store.Add(page));
    EXPECT_EQ(store.HeldInMemory(), 0u);
    EXPECT_TRUE(store.HasWords(entries[0]));
    EXPECT_FALSE(store.HasWords(entries[1]));
    EXPECT_TRUE(store.HasWords(entries[2]));
    // Read in any order, and again: every entry is its page's words as added.
    for (int round = 0; round < 2; ++round)
        for (size_t k = std::size(pages); k-- > 0;) {
            SCOPED_TRACE(testing::Message() << "page " << k << ", round " << round);
            OcrPageText read;
            ASSERT_TRUE(store.Read(entries[k], read));
            ExpectSame(read, pages[k]);
        }
    OcrPageText none;
    EXPECT_FALSE(store.Read(entries.back() + 1, none));
    EXPECT_FALSE(store.HasWords(entries.back() + 1));
}

enum class WordsHeld { KeptInFile, KeptWithoutTempFolder };

struct WordsCase {
    const char* name;
    WordsHeld held;
};

void PrintTo(const WordsCase& c, std::ostream* os) {
    *os << c.name;
}

class PdfPageTextsDocument : public fmt_test::PdfWriterTest,
                             public ::testing::WithParamInterface<WordsCase> {};

// The same four pages written with their words held in memory and with their words kept: the
// same bytes, and page N's words on page N.
TEST_P(PdfPageTextsDocument, KeptWordsWriteTheSameFileWithEveryPagesWordsOnIt) {
    const WordsCase& c = GetParam();
    const std::vector<OcrPageText>& words = DocumentWords();
    std::vector<fixtures::Page> images;
    for (size_t p = 0; p < words.size(); ++p)
        images.push_back(fixtures::MakePage(fixtures::Kind::Bilevel, 400, 300, 4, int(p) + 1, 200));
    const QString tiff = Path(QStringLiteral("pages.tif"));
    ASSERT_TRUE(fixtures::WriteTiff(tiff, images));
    PdfPageSource source;
    ASSERT_TRUE(tiff_openPDFSource(source, tiff));
    auto write = [&](const QString& pdf, bool kept, CPdfPageTextStore& store) {
        std::vector<PdfDocumentPage> pages(words.size());
        for (size_t p = 0; p < pages.size(); ++p) {
            pages[p].tiff = &source;
            pages[p].tiffPage = int(p);
            if (kept) {
                pages[p].storedText = &store;
                pages[p].storedEntry = store.Add(words[p]);
            } else {
                pages[p].text = &words[p];
            }
        }
        QString error;
        return WritePdfDocument(pdf, pages, nullptr, &error);
    };
    CPdfPageTextStore unused;
    ASSERT_EQ(write(Path(QStringLiteral("memory.pdf")), false, unused), 1);
    const QString pdf = Path(QStringLiteral("words.pdf"));
    {
        CPdfPageTextStore store;
        if (c.held == WordsHeld::KeptWithoutTempFolder) {
            // A temporary folder that cannot be made: a file stands where it would be.
            const QString blocked = Path(QStringLiteral("not-a-folder"));
            ASSERT_TRUE(QFile(blocked).open(QIODevice::WriteOnly));
            const TempDirSetting tmp(QFile::encodeName(blocked));
            ASSERT_EQ(write(pdf, true, store), 1);
            EXPECT_EQ(store.HeldInMemory(), words.size());
        } else {
            ASSERT_EQ(write(pdf, true, store), 1);
            EXPECT_EQ(store.HeldInMemory(), 0u);
        }
    }
    tiff_closePDFSource(source);
    EXPECT_TRUE(testenv::ReadFileBytes(pdf) == testenv::ReadFileBytes(Path(QStringLiteral("memory.pdf"))));

    const QStringList expected[] = {
        {QStringLiteral("Invoice"), QStringLiteral("4711")},
        {},
        {QStringLiteral("請求書"), QStringLiteral("Total"), QStringLiteral("1,200")},
        {QStringLiteral("Drawings")}};
    QStringList everyWord;
    for (const QStringList& page : expected)
        everyWord += page;
    for (int page = 1; page <= int(words.size()); ++page) {
        SCOPED_TRACE(testing::Message() << "page " << page);
        QByteArray out;
        ASSERT_EQ(testenv::RunTool(QStringLiteral("pdftotext"),
                                   {QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"),
                                    QString::number(page), pdf, QStringLiteral("-")},
                                   &out),
                  0);
        const QStringList found = QString::fromUtf8(out).simplified().split(u' ', Qt::SkipEmptyParts);
        for (const QString& word : everyWord)
            EXPECT_EQ(found.contains(word), expected[page - 1].contains(word)) << word.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Words, PdfPageTextsDocument,
                         ::testing::Values(WordsCase{"KeptInFile", WordsHeld::KeptInFile},
                                           WordsCase{"KeptWithoutTempFolder",
                                                     WordsHeld::KeptWithoutTempFolder}),
                         [](const ::testing::TestParamInfo<WordsCase>& info) { return info.param.name; });
