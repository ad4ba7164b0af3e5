#include "graphics/Bitmap.h"
#include "graphics/Exceptions.h"
#include "support/TestSupport.h"
#include <gtest/gtest.h>
#include <algorithm>

TEST(Bitmap, FreshlySizedIsWhiteAndRowsAreChecked)
{
    TBitmap bmp(5, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(PixelAt(bmp, x, y), 0xFFFFFFu);
    EXPECT_THROW(bmp.ScanLine(3), ERangeError);
    EXPECT_THROW(bmp.ScanLine(-1), ERangeError);
}

// Large buffers given back are reused for the next bitmap of their size: what it gets must
// still be a white picture or an exact copy, never the old pixels.
TEST(Bitmap, ReusedLargeBuffersStartWhiteOrAsExactCopies)
{
    const int w = 2000, h = 1500; // 9 MB, in the reused class
    for (int round = 0; round < 3; ++round) {
        {
            TBitmap dark(w, h);
            for (int y = 0; y < h; ++y)
                std::fill_n(dark.ScanLine(y), 3 * w, std::uint8_t(round + 1));
        }
        const TBitmap fresh(w, h);
        EXPECT_EQ(PixelAt(fresh, 0, 0), 0xFFFFFFu);
        EXPECT_EQ(PixelAt(fresh, w - 1, h - 1), 0xFFFFFFu);
        TBitmap source(w, h);
        source.ScanLine(h / 2)[3 * (w / 2)] = 7;
        {
            TBitmap old(w, h);
            for (int y = 0; y < h; ++y)
                std::fill_n(old.ScanLine(y), 3 * w, std::uint8_t(9));
        }
        const TBitmap copy(source);
        EXPECT_TRUE(copy.SamePixels(source));
    }
}
