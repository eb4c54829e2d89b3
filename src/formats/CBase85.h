#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// ASCII85 decoder for PDF image streams. White space anywhere in the text (line breaks
// included) is skipped, "z" stands for four zero bytes, "~>" ends the data, and a final group
// of k characters gives k - 1 bytes.
class CBase85 {
public:
    virtual ~CBase85() = default;

    // Decodes the text; false when it holds a character outside the ASCII85 alphabet or a
    // group that overflows 32 bits. The decoded length is also kept in Length().
    bool Decode(const uint8_t* text, size_t length, std::vector<uint8_t>& out);
    int32_t Length() const { return m_length; }

private:
    int32_t m_length = 0;
};
