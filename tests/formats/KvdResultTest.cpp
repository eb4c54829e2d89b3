// KVD result codes and the messages every code shows.

#include "formats/KvdResult.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

// Checks the path from a 32-bit library answer to a small KVD code, and from that code to the
// message box a user sees. KvdResultFromHResult is compared with a table of pairs, and unlisted
// answers need only give a nonzero code, even 5, which is positive as an int32_t. The message
// tests read the boxes recorded by testenv, so they clear that shared record before each group of
// calls whose ids they compare.
TEST(KvdResult, MapsEveryLibraryAnswer) {
    const std::vector<std::pair<uint32_t, int>> table = {
        {0x80040001u, 10}, {0x80040002u, 11}, {0x8007007Au, 12}, {0x80070002u, 13}, {0x80070050u, 14},
        {0x80070005u, 15}, {0x8007000Bu, 16}, {0x8007000Eu, 17}, {0x8007001Du, 18}, {0x80070020u, 19},
        {0x80070027u, 20}, {0x80070057u, 21}, {0x8007007Bu, 22}, {0x80040003u, 23}, {0x80040004u, 24},
        {0x800E0004u, 25}, {0x800E0005u, 26}, {0x80001156u, 27}, {0x800E0010u, 28}, {0x8000FFFFu, 29},
        {0x80040005u, 30},
    };
    for (const auto& [hr, code] : table)
        EXPECT_EQ(KvdResultFromHResult(int32_t(hr)), code) << std::hex << hr;
    // Answers the table does not know still count as failures.
    for (uint32_t hr : {0x80004005u, 0x80070001u, 5u})
        EXPECT_NE(KvdResultFromHResult(int32_t(hr)), 0) << std::hex << hr;
}

TEST(KvdResult, EveryCreationCodeShowsItsOwnMessage) {
    testenv::AnswerAllBoxes(IDOK);
    // code -> string id (0: no box)
    std::map<int, int> expected;
    // Codes start out silent and the lines below override some, so a box for an unlisted code such
    // as 19 fails the test.
    for (int code = 0; code <= 40; ++code)
        expected[code] = 0;
    for (int code : {21, 29})
        expected[code] = 2020;
    for (int code : {22, 23, 24, 25, 26, 27, 28, 30, 33, 34})
        expected[code] = 2021;
    expected[31] = 2017;
    expected[32] = 2016;
    expected[35] = 2018;
    expected[36] = 2019;
    expected[37] = 1009;
    for (const auto& [code, id] : expected) {
        testenv::ClearBoxes();
        testenv::AnswerAllBoxes(IDOK);
        ShowKvdResultMessage(code);
        if (id == 0) {
            EXPECT_TRUE(testenv::Boxes().empty()) << code;
            continue;
        }
        // ASSERT stops the test here on a mismatch, because Boxes()[0] below needs a recorded box.
        ASSERT_EQ(testenv::BoxIds(), std::vector<int>({id})) << code;
        const auto& box = testenv::Boxes()[0].request;
        EXPECT_EQ(box.flags & MB_ICONMASK, unsigned(MB_ICONERROR));
        EXPECT_FALSE(box.text.isEmpty());
        EXPECT_EQ(box.text, LoadResString(id));
    }
    // A library answer travels as its code: "in use" shows nothing, a bad argument the memory text.
    testenv::ClearBoxes();
    testenv::AnswerAllBoxes(IDOK);
    ShowKvdResultMessage(KvdResultFromHResult(int32_t(0x80070020u)));
    EXPECT_TRUE(testenv::Boxes().empty());
    // The record is not cleared after the silent call, so the single 2020 (0x80070057 gives 21,
    // which gives 2020) also proves that 19 added nothing.
    ShowKvdResultMessage(KvdResultFromHResult(int32_t(0x80070057u)));
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>({2020}));
}

TEST(KvdResult, DocumentsThatCannotBeOpenedNameThePath) {
    testenv::AnswerAllBoxes(IDOK);
    const QString path = QStringLiteral("/data/図面.kvd");
    const std::vector<std::pair<int, int>> table = {{9, 2003},  {31, 2009}, {23, 2010}, {33, 2011},
                                                    {34, 2012}, {19, 2013}, {16, 2013}};
    // The same code reads differently when opening: 23 gives 2010 here but 2021 on creation, and
    // 19, silent there, gives 2013.
    for (const auto& [result, id] : table) {
        testenv::ClearBoxes();
        testenv::AnswerAllBoxes(IDOK);
        ShowKvdDecodeMessage(result, path);
        ASSERT_EQ(testenv::BoxIds(), std::vector<int>({id})) << result;
        // Works both ways: 2003 must leave the path out, the other ids must include it.
        EXPECT_EQ(testenv::Boxes()[0].request.text.contains(path), id != 2003) << result;
    }
    testenv::ClearBoxes();
    testenv::AnswerAllBoxes(IDOK);
    ShowKvdInfoFailureMessage(true, path);
    ShowKvdInfoFailureMessage(false, path);
    // Ids come in call order: true gives 2023, false 2013.
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>({2023, 2013}));
    EXPECT_TRUE(testenv::Boxes()[0].request.text.endsWith(path));
}
