#pragma once
// What the mode and source values of a SANE device mean. Backends spell them differently
// ("Lineart", "Binary", "Black & White"; "Gray", "Grayscale"; "ADF", "Automatic Document Feeder",
// "ADF Front" ...): a value is taken by its meaning, never by one spelling.

#include <string>
#include <vector>

enum class SaneMode { Unknown, BlackWhite, Halftone, Grey, Colour };
enum class SaneSource { Unknown, Flatbed, Feeder, Duplex };

class CSaneNames {
public:
    static SaneMode MeaningOfMode(const std::string& value);
    static SaneSource MeaningOfSource(const std::string& value);

    // The value of `offered` that means `wanted` ("" when none does). For black and white a
    // "Lineart"-like value is taken before a halftone one; for grey an 8-bit spelling before a
    // 16-bit one ("Gray16").
    static std::string PickMode(const std::vector<std::string>& offered, SaneMode wanted);
    static std::string PickSource(const std::vector<std::string>& offered, SaneSource wanted);
};
