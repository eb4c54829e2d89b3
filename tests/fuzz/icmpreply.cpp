// The reply datagram of the reachability check's ICMP echo, as the echo socket hands it over
// (ICMP header first). Only an echo reply with our sequence number counts as an answer.
#include "FuzzEnvironment.h"
#include "base/CIcmpPing.h"

#include <cstdint>
#include <netinet/ip_icmp.h>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    const QString seeds = FuzzSeedFolder(*argc, *argv);
    // Echo reply, sequence 1, with and without a payload; a destination-unreachable message that
    // quotes our request; a short datagram.
    WriteFuzzSeedBytes(seeds, "reply.bin", QByteArray("\x00\x00\x12\x34\x00\x2a\x00\x01", 8));
    WriteFuzzSeedBytes(seeds, "reply-payload.bin", QByteArray("\x00\x00\xab\xcd\x00\x2a\x00\x01payload", 15));
    WriteFuzzSeedBytes(seeds, "unreachable.bin",
                       QByteArray("\x03\x01\x00\x00\x00\x00\x00\x00\x45\x00\x00\x1c\x00\x00\x00\x00\x40\x01"
                                  "\x00\x00\x7f\x00\x00\x01\x7f\x00\x00\x01\x08\x00\x00\x00\x00\x2a\x00\x01",
                                  36));
    WriteFuzzSeedBytes(seeds, "short.bin", QByteArray("\x00\x00\x00", 3));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1500)
        return 0;
    // A copy of exactly the input's length, so that a read past the datagram is caught.
    std::vector<unsigned char> datagram(data, data + size);
    const bool answered = CIcmpPing::IsEchoReply(datagram.data(), qsizetype(datagram.size()));
    if (answered && (size < 8 || datagram[0] != ICMP_ECHOREPLY))
        __builtin_trap();
    return 0;
}
