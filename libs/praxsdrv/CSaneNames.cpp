/*
 * Sorts a SANE device's mode and source strings into a few meanings and picks, from the strings a
 * device offers, one with the wanted meaning. Each string is first folded to lower-case words,
 * then tested against word lists whose order decides when several match. The pickers return the
 * device's own spelling, not the folded one, and no state is kept between calls.
 */
#include "praxsdrv/CSaneNames.h"

#include <algorithm>
#include <cctype>

namespace {

// Lower case, every run of non-alphanumerics one space, trimmed: "Black & White" -> "black white".
std::string Folded(const std::string& value) {
    std::string out;
    bool gap = false;
    for (unsigned char c : value) {
        if (std::isalnum(c)) {
            // The space is written only once a letter or digit follows and never first, which
            // trims both ends.
            if (gap && !out.empty())
                out += ' ';
            gap = false;
            out += char(std::tolower(c));
        } else {
            gap = true;
        }
    }
    return out;
}

// The word must start at a word boundary and end at one or before a digit: "gray" is found in
// "gray16" but not in "grayscale" or "16gray". Longer forms therefore need entries of their own in
// the lists below.
bool Has(const std::string& folded, const char* word) {
    const std::string w(word);
    size_t at = folded.find(w);
    while (at != std::string::npos) {
        const bool startOk = at == 0 || folded[at - 1] == ' ';
        const size_t end = at + w.size();
        const bool endOk =
            end == folded.size() || folded[end] == ' ' || std::isdigit((unsigned char)folded[end]);
        if (startOk && endOk)
            return true;
        // A hit inside a longer word does not end the search, as a later one may stand alone.
        at = folded.find(w, at + 1);
    }
    return false;
}

// The digits count anywhere, even glued to letters: "Gray16" and "48bit Color" both qualify.
bool Sixteen(const std::string& folded) {
    return folded.find("16") != std::string::npos || folded.find("48") != std::string::npos;
}

} // namespace

SaneMode CSaneNames::MeaningOfMode(const std::string& value) {
    const std::string f = Folded(value);
    // Tested first, or "Black & White Halftone" would pass as BlackWhite.
    if (Has(f, "halftone") || Has(f, "dither") || Has(f, "dithered"))
        return SaneMode::Halftone;
    if (Has(f, "lineart") || Has(f, "line art") || Has(f, "binary") || Has(f, "black white") ||
        Has(f, "bw") || Has(f, "mono") || Has(f, "monochrome") || Has(f, "1bit") || Has(f, "bilevel"))
        return SaneMode::BlackWhite;
    if (Has(f, "color") || Has(f, "colour") || Has(f, "rgb") || f.find("bit color") != std::string::npos ||
        f.find("bit colour") != std::string::npos)
        return SaneMode::Colour;
    if (Has(f, "gray") || Has(f, "grey") || Has(f, "grayscale") || Has(f, "greyscale") || Has(f, "gray16") ||
        Has(f, "gray8") || Has(f, "true gray"))
        return SaneMode::Grey;
    // "24bit Color", "Gray16" and the like: the word may be glued to digits.
    if (f.find("color") != std::string::npos || f.find("colour") != std::string::npos)
        return SaneMode::Colour;
    if (f.find("gray") != std::string::npos || f.find("grey") != std::string::npos)
        return SaneMode::Grey;
    return SaneMode::Unknown;
}

SaneSource CSaneNames::MeaningOfSource(const std::string& value) {
    const std::string f = Folded(value);
    // Tested before the feeder, as "ADF Duplex" holds both words.
    if (Has(f, "duplex"))
        return SaneSource::Duplex;
    if (Has(f, "adf") || Has(f, "feeder") || Has(f, "document feeder") ||
        Has(f, "automatic document feeder") || f.find("adf") == 0)
        return SaneSource::Feeder;
    if (Has(f, "flatbed") || Has(f, "platen") || Has(f, "normal") || Has(f, "glass"))
        return SaneSource::Flatbed;
    return SaneSource::Unknown;
}

std::string CSaneNames::PickMode(const std::vector<std::string>& offered, SaneMode wanted) {
    std::string best;
    // Above either rank, so the first match is taken whatever its rank.
    int bestRank = 1 << 20;
    for (const std::string& v : offered) {
        if (MeaningOfMode(v) != wanted)
            continue;
        // Prefer the plain 8-bit value; among the rest, keep the device's order.
        const int rank = Sixteen(Folded(v)) ? 1 : 0;
        // Strictly less, so equal ranks keep the earlier value: "Gray16", "Gray", "True Gray"
        // gives "Gray".
        if (rank < bestRank) {
            best = v;
            bestRank = rank;
        }
    }
    return best;
}

std::string CSaneNames::PickSource(const std::vector<std::string>& offered, SaneSource wanted) {
    std::string best;
    int bestRank = 1 << 20;
    for (const std::string& v : offered) {
        if (MeaningOfSource(v) != wanted)
            continue;
        // "ADF Front" before "ADF Back": a feeder's front side is the page.
        const std::string f = Folded(v);
        // A back side only ranks lower: "ADF Back" is still picked when no other feeder value is
        // offered.
        const int rank = Has(f, "back") || Has(f, "rear") ? 1 : 0;
        if (rank < bestRank) {
            best = v;
            bestRank = rank;
        }
    }
    return best;
}
