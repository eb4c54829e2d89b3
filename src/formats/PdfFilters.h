#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The stream filters of PDF that the reader undoes itself: the two text encodings (ASCIIHex,
// ASCII85), Flate, LZW and RunLength with their row predictors. Image compressions that a TIFF
// strip can hold as they are (CCITT fax, DCT, and Flate, LZW or RunLength without a PNG
// predictor) are left to the TIFF side; these decoders serve cross-reference and object streams,
// content streams, palettes and images whose samples must be changed before they become a page.
// Every decoder stops with failure once its output would pass `limit` bytes.

// The full name of a filter (abbreviations as inline images and some writers use them expanded:
// "/AHx" is "/ASCIIHexDecode"), or the name as given when it is none of them.
std::string PdfFilterName(const std::string& name);
// True for the two filters that encode bytes as text.
bool PdfIsTextFilter(const std::string& fullName);

// Flate (zlib) data. A stream that ends early keeps what was decoded when that is not nothing.
bool PdfInflate(const uint8_t* in, size_t size, std::vector<uint8_t>& out, size_t limit);
// ASCIIHex: pairs of hex digits, white space skipped, ">" ends the data, a lone last digit is
// followed by 0.
bool PdfAsciiHexDecode(const uint8_t* in, size_t size, std::vector<uint8_t>& out);
// LZW as PDF and TIFF use it (MSB first, codes 9 to 12 bits); earlyChange as /EarlyChange.
bool PdfLzwDecode(const uint8_t* in, size_t size, std::vector<uint8_t>& out, size_t limit, bool earlyChange);
// RunLength (PackBits): a length byte, then n + 1 bytes, or one byte repeated 257 - n times;
// 128 ends the data.
bool PdfRunLengthDecode(const uint8_t* in, size_t size, std::vector<uint8_t>& out, size_t limit);

// Row predictors of Flate and LZW data. The parameters of /DecodeParms: predictor, colours,
// bits per component, columns.
struct PdfPredictor {
    long predictor = 1;
    long colours = 1;
    long bitsPerComponent = 8;
    long columns = 1;
    // Read from a parameter dictionary's text (defaults for keys it does not have). False when the
    // values are outside what PDF allows.
    bool Read(const std::string& parms);
    size_t RowBytes() const;
};
// PNG predictors (10 to 15): every row starts with its own type byte. Rows past the data's end
// are not made up: a last partial row is dropped.
bool PdfUndoPngPredictor(const std::vector<uint8_t>& in, const PdfPredictor& p, std::vector<uint8_t>& out);
// The TIFF predictor (2): horizontal differences of 8- and 16-bit samples (1, 2 and 4 bits too).
bool PdfUndoTiffPredictor(std::vector<uint8_t>& data, const PdfPredictor& p);

// One filter step of a chain: the filter's full name and its parameter dictionary's text.
struct PdfFilterStep {
    std::string name;
    std::string parms;
};
// The steps that a stream's /Filter and /DecodeParms values name (each a name or a dictionary,
// or an array of them; references already resolved).
std::vector<PdfFilterStep> PdfFilterSteps(const std::string& filter, const std::string& parms);
// Decodes data through the given steps in order. False when a step is not one of the filters
// above, or its data does not decode.
bool PdfDecodeSteps(const std::vector<PdfFilterStep>& steps, std::vector<uint8_t>& data, size_t limit);
