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
#include <utility>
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

// The test backend's device opened twice: in this process, and through a host process.
void OpenInBoth(CSaneInProcess& direct, CSaneHostClient& host) {
    SANE_Int version = 0;
    ASSERT_EQ(direct.Init(&version), SANE_STATUS_GOOD);
    ASSERT_EQ(host.Init(&version), SANE_STATUS_GOOD);
    ASSERT_EQ(direct.Open("test:0"), SANE_STATUS_GOOD);
    ASSERT_EQ(host.Open("test:0"), SANE_STATUS_GOOD);
}

// Asks both of the same frame: the test picture, 200 mm wide and `lengthMm` long, in `mode` of
// `depth` bits at `resolution` dpi, then the options of `more`.
void AskBothFor(CSaneBackend& direct, CSaneBackend& host, const char* mode, int depth, const char* resolution,
                const char* lengthMm, const std::vector<std::pair<const char*, std::string>>& more = {}) {
    for (CSaneBackend* b : {&direct, &host}) {
        SetHostFrameOption(*b, "mode", mode);
        SetHostFrameOption(*b, "depth", std::to_string(depth));
        SetHostFrameOption(*b, "test-picture", "Color pattern");
        SetHostFrameOption(*b, "resolution", resolution);
        SetHostFrameOption(*b, "br-x", "200");
        SetHostFrameOption(*b, "br-y", lengthMm);
        for (const auto& [name, value] : more)
            SetHostFrameOption(*b, name, value);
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

// Successive reads share a slot, and the slot goes back to the host once: after its last read, or
// with the end of a frame that ends inside it. Frames larger than all the slots go round them many
// times; frames that end inside a slot, more of them than there are slots, must each cross whole
// too: a slot counted wrong either leaves the host waiting for a slot that never comes back or
// lets it write over bytes not yet taken.
TEST(SaneDeviceHostFrames, LargeFramesCrossWholeThroughTheSlots) {
    sanetest::UseTestBackend();
    CSaneInProcess direct;
    CSaneHostClient host;
    ASSERT_NO_FATAL_FAILURE(OpenInBoth(direct, host));
    struct Case {
        const char* mode;
        int depth;
        const char* resolution;
        Reading reading;
        bool large; // larger than all the slots; else it ends inside a slot
        int frames; // read one after the other: the slots handed back by one serve the next
    } cases[] = {
        // Colour at 300 dpi: some 30 slots' worth, round the four slots many times.
        {"Color", 8, "300", Reading::InPlace, true, 2},
        {"Color", 8, "300", Reading::CopiedInOddPieces, true, 2},
        {"Gray", 16, "200", Reading::InPlace, true, 2},
        {"Gray", 8, "300", Reading::CopiedInOddPieces, true, 2},
        {"Gray", 8, "75", Reading::InPlace, false, 2 * CSaneWire::kSlots + 1},            // inside one slot
        {"Gray", 8, "150", Reading::CopiedInOddPieces, false, 2 * CSaneWire::kSlots + 1}, // a slot and a part
        {"Color", 8, "100", Reading::InPlace, false, 2 * CSaneWire::kSlots + 1},          // a few and a part
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.depth) + " bits " + c.resolution + " dpi " +
                     (c.reading == Reading::InPlace ? "in place" : "copied"));
        ASSERT_NO_FATAL_FAILURE(AskBothFor(direct, host, c.mode, c.depth, c.resolution, "200"));
        const std::vector<uint8_t> expected = WholeFrame(direct, Reading::InPlace);
        ASSERT_FALSE(expected.empty());
        if (c.large)
            ASSERT_GT(expected.size(), size_t(CSaneWire::kFramesBytes)) << "the frame fits the slots once";
        else
            ASSERT_NE(expected.size() % size_t(CSaneWire::kSlotBytes), 0u) << "the frame ends with a slot";
        for (int frame = 0; frame < c.frames; ++frame) {
            const std::vector<uint8_t> got = WholeFrame(host, c.reading);
            ASSERT_EQ(got.size(), expected.size()) << "frame " << frame;
            ASSERT_TRUE(got == expected) << "frame " << frame << " differs from the backend's own";
        }
    }
}

// A slot's reads are held back only while more comes at once: what the backend handed out reaches
// the library while the backend waits before its next piece, not when a later read returns or the
// slot fills. The device here sends a frame of less than a slot in pieces 100 ms apart: the
// library's first bytes must be the backend's first piece alone.
TEST(SaneDeviceHostFrames, BytesOfASlowDeviceAreNotHeldWhileItWaits) {
    sanetest::UseTestBackend();
    CSaneInProcess direct;
    CSaneHostClient host;
    ASSERT_NO_FATAL_FAILURE(OpenInBoth(direct, host));
    ASSERT_NO_FATAL_FAILURE(AskBothFor(direct, host, "Gray", 8, "75", "30",
                                       {{"read-limit", "1"},
                                        {"read-limit-size", "16384"},
                                        {"read-delay", "1"},
                                        {"read-delay-duration", "100000"}}));
    // Each backend read to its end, the sizes of what each call handed out kept.
    const auto frame = [](CSaneBackend& backend, std::vector<uint8_t>* bytes, std::vector<int>* pieces) {
        std::vector<uint8_t> scratch(CSaneWire::kSlotBytes);
        SANE_Status s = backend.Start();
        while (s == SANE_STATUS_GOOD) {
            const uint8_t* data = nullptr;
            int n = 0;
            s = backend.ReadInPlace(&data, &n, scratch.data(), int(scratch.size()));
            if (s == SANE_STATUS_GOOD && n > 0) {
                bytes->insert(bytes->end(), data, data + n);
                pieces->push_back(n);
            }
        }
        backend.Cancel();
        return s;
    };
    std::vector<uint8_t> expected, got;
    std::vector<int> backendPieces, hostPieces;
    ASSERT_EQ(frame(direct, &expected, &backendPieces), SANE_STATUS_EOF);
    ASSERT_GE(backendPieces.size(), 3u) << "the frame comes in pieces";
    ASSERT_LT(expected.size(), size_t(CSaneWire::kSlotBytes));
    ASSERT_EQ(frame(host, &got, &hostPieces), SANE_STATUS_EOF);
    EXPECT_TRUE(got == expected);
    ASSERT_FALSE(hostPieces.empty());
    EXPECT_EQ(hostPieces.front(), backendPieces.front()) << "the first piece waited for the next one";
}

// A frame given up half-way (the next start reads the rest to its end, handing every slot back)
// leaves the slots free for the frame after it; a host killed while it holds slots ends the frame
// as a failure at once.
TEST(SaneDeviceHostFrames, FrameGivenUpOrHostKilledLeavesNoSlotBehind) {
    sanetest::UseTestBackend();
    CSaneInProcess direct;
    CSaneHostClient host;
    ASSERT_NO_FATAL_FAILURE(OpenInBoth(direct, host));
    ASSERT_NO_FATAL_FAILURE(AskBothFor(direct, host, "Gray", 8, "300", "200"));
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
