// A small file that claims a huge page is refused by the image document before a bitmap of the
// claimed size is allocated, with one message that says why; its thumbnail says so too.

#include "ImageDocTestSupport.h"

#include "imagedoc/RQ9Thumb.h"
#include "imaging/AllocationLimit.h"
#include "imaging/ImagingTypes.h"
#include "imaging/StoredDataCheck.h"
#include "support/ClaimTiff.h"
#include "support/TestEnvironment.h"

#include <tiffio.h>

using doctest::ImageDocTestBase;
using fixtures::Claim;

namespace {

class InputsCheckedHugeClaimsDocument : public ImageDocTestBase {
protected:
    void SetUp() override {
        ImageDocTestBase::SetUp();
        // Every claim below fits the allocation limit: only the data check can refuse it.
        SetPageAllocationLimit(int64_t(8) << 30);
        testenv::ClearBoxes();
    }
    void TearDown() override {
        SetPageAllocationLimit(0);
        ImageDocTestBase::TearDown();
    }
};

// Claims of 20000 x 20000 pixels (50 MB to 1.2 GB as a bitmap) in a few hundred bytes.
std::vector<std::pair<const char*, Claim>> ShortClaims() {
    const QByteArray few(142, '\0');
    return {
        {"Group 4", {100000, 100000, COMPRESSION_CCITTFAX4, 1, 1, 0, few}},
        {"Group 3", {20000, 20000, COMPRESSION_CCITTFAX3, 1, 1, 0, few}},
        {"uncompressed", {20000, 20000, COMPRESSION_NONE, 1, 1, 0, few}},
        {"PackBits", {20000, 20000, COMPRESSION_PACKBITS, 8, 1, 1, few}},
        {"LZW", {20000, 20000, COMPRESSION_LZW, 8, 3, 2, few}},
        {"Deflate", {20000, 20000, COMPRESSION_ADOBE_DEFLATE, 8, 1, 1, few}},
        {"JPEG", {20000, 20000, COMPRESSION_JPEG, 8, 1, 1, few}},
    };
}

} // namespace

TEST_F(InputsCheckedHugeClaimsDocument, OpenRefusesAPageItsDataCannotDescribeWithTheReason) {
    for (const auto& [name, claim] : ShortClaims()) {
        SCOPED_TRACE(name);
        const QString path = Path(QStringLiteral("%1.tif").arg(QString::fromUtf8(name)));
        ASSERT_TRUE(fixtures::WriteClaimTiff(path, claim));
        testenv::ClearBoxes();
        testenv::ExpectBoxes({IDOK});
        EXPECT_EQ(Open(path), nullptr);
        ASSERT_EQ(testenv::Boxes().size(), 1u);
        const MessageBoxRequest& box = testenv::Boxes().front().request;
        EXPECT_EQ(box.text, StoredDataRefusal(path, 1));
        EXPECT_TRUE(box.text.contains(path));
        EXPECT_EQ(box.flags & MB_ICONERROR, unsigned(MB_ICONERROR));
    }
}

// The working copy's page is checked again when it is loaded: a page that has become short is
// refused with the source's name, and nothing of it is held.
TEST_F(InputsCheckedHugeClaimsDocument, CurrentPageThatCannotBeDescribedIsNotLoaded) {
    const QString source = doctest::WriteTiffFile(Path(QStringLiteral("good.tif")),
                                                  {fixtures::MakePage(fixtures::Kind::Bilevel, 64, 48, 4)});
    CRQ9TIFFDoc* doc = Open(source);
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(doc->m_bitmap.IsAllocated());
    testenv::ClearBoxes();
    testenv::ExpectBoxes({IDOK});
    ASSERT_TRUE(fixtures::WriteClaimTiff(doc->m_workFile, ShortClaims().front().second));
    EXPECT_FALSE(doc->LoadCurrentPage());
    EXPECT_FALSE(doc->m_bitmap.IsAllocated());
    ASSERT_EQ(testenv::Boxes().size(), 1u);
    EXPECT_EQ(testenv::Boxes().front().request.text, StoredDataRefusal(doc->m_workFile, 1, source));
    Close(doc);
}

TEST_F(InputsCheckedHugeClaimsDocument, ThumbnailOfSuchAPageIsNotBuiltAndSaysWhy) {
    const QString claim = Path(QStringLiteral("claim.tif"));
    ASSERT_TRUE(fixtures::WriteClaimTiff(claim, ShortClaims().front().second));
    const QString good = doctest::WriteTiffFile(Path(QStringLiteral("good.tif")),
                                                {fixtures::MakePage(fixtures::Kind::Bilevel, 64, 48, 4)});
    CRQ9Thumb thumb;
    EXPECT_TRUE(thumb.BuildThumbnailDib(claim, 1).isEmpty());
    EXPECT_EQ(thumb.toolTip(), StoredDataRefusal(claim, 1));
    EXPECT_FALSE(thumb.toolTip().isEmpty());
    // The next page built on the same thumbnail drops the reason.
    EXPECT_FALSE(thumb.BuildThumbnailDib(good, 1).isEmpty());
    EXPECT_TRUE(thumb.toolTip().isEmpty());
    EXPECT_TRUE(testenv::Boxes().empty());
}
