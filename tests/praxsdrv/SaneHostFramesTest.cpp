// Frames through the SANE host process's frame memory: sane_read writes into slots both processes
// map, and the library takes the bytes where they lie (ReadInPlace) or copies them out (Read) in
// pieces of any size; either way the frame is the backend's own, byte for byte, however many
// times the slots go round.

#include "praxsdrv/CSaneHostClient.h"
#include "praxsdrv/CSaneInProcess.h"
#include "praxsdrv/CSaneWire.h"
#include "support/SaneTestBackend.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

namespace {

void SetHostFrameOption(CSaneBackend& backend, const char* name, const std::string& value) {
    for (int i = 1;; ++i) {
        const SANE_Option_Descriptor* d = backend.OptionDescriptor(i);
        ASSERT_NE(d, nullptr) << "no option " << name;
        if (!d->name || std::strcmp(d->name, name) != 0)
            continue;
        std::vector<char> text(size_t(std::max(d->size, 1)) + value.size() + 1, 0);
        SANE_Word word = 0;
        void* data = &word;
        if (d->type == SANE_TYPE_STRING) {
            std::memcpy(text.data(), value.c_str(), value.size());
            data = text.data();
        } else if (d->type == SANE_TYPE_FIXED) {
            word = SANE_FIX(std::stod(value));
        } else {
            word = std::stoi(value);
        }
        ASSERT_EQ(backend.ControlOption(i, SANE_ACTION_SET_VALUE, data, nullptr), SANE_STATUS_GOOD) << name;
        return;
    }
}

enum class Reading { InPlace, CopiedInOddPieces };

// One frame read to its end; empty when it did not start or ended with a failure.
std::vector<uint8_t> WholeFrame(CSaneBackend& backend, Reading reading) {
    std::vector<uint8_t> frame;
    if (backend.Start() != SANE_STATUS_GOOD)
        return frame;
    std::vector<uint8_t> scratch(CSaneWire::kSlotBytes);
    SANE_Status s = SANE_STATUS_GOOD;
    for (;;) {
        int n = 0;
        if (reading == Reading::InPlace) {
            const uint8_t* data = nullptr;
            s = backend.ReadInPlace(&data, &n, scratch.data(), int(scratch.size()));
            if (s == SANE_STATUS_GOOD)
                frame.insert(frame.end(), data, data + n);
        } else {
            // Pieces that never meet a slot's end: each record is copied out in several reads.
            s = backend.Read(scratch.data(), 77777, &n);
            if (s == SANE_STATUS_GOOD)
                frame.insert(frame.end(), scratch.begin(), scratch.begin() + n);
        }
        if (s != SANE_STATUS_GOOD)
            break;
    }
    backend.Cancel();
    if (s != SANE_STATUS_EOF)
        frame.clear();
    return frame;
}

TEST(SaneDeviceHostFrames, LargeFramesCrossWholeThroughTheSlots) {
    sanetest::UseTestBackend();
    CSaneInProcess direct;
    CSaneHostClient host;
    SANE_Int version = 0;
    ASSERT_EQ(direct.Init(&version), SANE_STATUS_GOOD);
    ASSERT_EQ(host.Init(&version), SANE_STATUS_GOOD);
    ASSERT_EQ(direct.Open("test:0"), SANE_STATUS_GOOD);
    ASSERT_EQ(host.Open("test:0"), SANE_STATUS_GOOD);
    struct Case {
        const char* mode;
        int depth;
        const char* resolution;
        Reading reading;
    } cases[] = {
        // Colour at 300 dpi: some 30 slots' worth, round the four slots many times.
        {"Color", 8, "300", Reading::InPlace},
        {"Color", 8, "300", Reading::CopiedInOddPieces},
        {"Gray", 16, "200", Reading::InPlace},
        {"Gray", 8, "300", Reading::CopiedInOddPieces},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.depth) + " bits " + c.resolution + " dpi " +
                     (c.reading == Reading::InPlace ? "in place" : "copied"));
        for (CSaneBackend* b : {static_cast<CSaneBackend*>(&direct), static_cast<CSaneBackend*>(&host)}) {
            SetHostFrameOption(*b, "mode", c.mode);
            SetHostFrameOption(*b, "depth", std::to_string(c.depth));
            SetHostFrameOption(*b, "test-picture", "Color pattern");
            SetHostFrameOption(*b, "resolution", c.resolution);
            SetHostFrameOption(*b, "br-x", "200");
            SetHostFrameOption(*b, "br-y", "200");
        }
        const std::vector<uint8_t> expected = WholeFrame(direct, Reading::InPlace);
        ASSERT_GT(expected.size(), size_t(CSaneWire::kFramesBytes)) << "the frame fits the slots once";
        // Two frames one after the other: the slots handed back by the first serve the second.
        for (int frame = 0; frame < 2; ++frame) {
            const std::vector<uint8_t> got = WholeFrame(host, c.reading);
            ASSERT_EQ(got.size(), expected.size()) << "frame " << frame;
            EXPECT_TRUE(got == expected) << "frame " << frame << " differs from the backend's own";
        }
    }
}

// A frame given up half-way (the next start reads the rest to its end, handing every slot back)
// leaves the slots free for the frame after it; a host killed while it holds slots ends the frame
// as a failure at once.
TEST(SaneDeviceHostFrames, FrameGivenUpOrHostKilledLeavesNoSlotBehind) {
    sanetest::UseTestBackend();
    CSaneInProcess direct;
    CSaneHostClient host;
    SANE_Int version = 0;
    ASSERT_EQ(direct.Init(&version), SANE_STATUS_GOOD);
    ASSERT_EQ(host.Init(&version), SANE_STATUS_GOOD);
    ASSERT_EQ(direct.Open("test:0"), SANE_STATUS_GOOD);
    ASSERT_EQ(host.Open("test:0"), SANE_STATUS_GOOD);
    for (CSaneBackend* b : {static_cast<CSaneBackend*>(&direct), static_cast<CSaneBackend*>(&host)}) {
        SetHostFrameOption(*b, "mode", "Gray");
        SetHostFrameOption(*b, "test-picture", "Color pattern");
        SetHostFrameOption(*b, "resolution", "300");
        SetHostFrameOption(*b, "br-x", "200");
        SetHostFrameOption(*b, "br-y", "200");
    }
    const std::vector<uint8_t> expected = WholeFrame(direct, Reading::InPlace);
    ASSERT_GT(expected.size(), size_t(CSaneWire::kFramesBytes));
    // A few slots taken, then the frame is left for the next start.
    ASSERT_EQ(host.Start(), SANE_STATUS_GOOD);
    std::vector<uint8_t> scratch(16);
    for (int i = 0; i < CSaneWire::kSlots + 1; ++i) {
        const uint8_t* data = nullptr;
        int n = 0;
        ASSERT_EQ(host.ReadInPlace(&data, &n, scratch.data(), int(scratch.size())), SANE_STATUS_GOOD);
    }
    EXPECT_TRUE(WholeFrame(host, Reading::InPlace) == expected);

    ASSERT_EQ(host.Start(), SANE_STATUS_GOOD);
    const uint8_t* data = nullptr;
    int n = 0;
    ASSERT_EQ(host.ReadInPlace(&data, &n, scratch.data(), int(scratch.size())), SANE_STATUS_GOOD);
    ASSERT_GT(host.ProcessId(), 0);
    ASSERT_EQ(::kill(host.ProcessId(), SIGKILL), 0);
    SANE_Status s = SANE_STATUS_GOOD;
    // (What the host wrote before it died may still be read; then the frame ends.)
    for (int reads = 0; s == SANE_STATUS_GOOD && reads < 1000; ++reads)
        s = host.ReadInPlace(&data, &n, scratch.data(), int(scratch.size()));
    EXPECT_EQ(s, SANE_STATUS_IO_ERROR);
    EXPECT_TRUE(host.Gone());
}

} // namespace
