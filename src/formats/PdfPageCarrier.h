#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

class CPDFParse;

// Carries pages of existing PDF files into a new PDF without touching their data: the page
// object and every object it reaches (content stream, images, colour spaces, palettes, stream
// lengths) are copied byte for byte, only renumbered. The new page takes the new page tree as
// its parent and the old tree's MediaBox when it had none of its own. References to other pages,
// page tree nodes or the catalog are written as null, so a page never drags the old document
// along.
class CPdfPageCarrier {
public:
    // Gives page `index` (0-based) of pdf and the objects it reaches numbers from `next` on
    // (objects shared with a page planned before keep their number). pageObject receives the
    // page's new number. False when the page or an object it reaches cannot be read.
    bool Plan(const CPDFParse& pdf, int index, unsigned long& next, unsigned long& pageObject);

    // Writes the objects that Plan numbered for that page. mark(n) is called just before object
    // n is written. False when a write fails or an object cannot be read.
    bool Write(const CPDFParse& pdf, int index, FILE* out, unsigned long parent,
               const std::function<void(unsigned long)>& mark);

private:
    struct Planned {
        int32_t num = 0;
        int32_t gen = 0;
        unsigned long newNum = 0;
    };
    using Key = std::pair<const CPDFParse*, uint64_t>;

    bool Visit(const CPDFParse& pdf, int32_t num, int32_t gen, unsigned long& next,
               std::vector<Planned>& order, int depth);
    std::string Renumber(const CPDFParse& pdf, const std::string& text) const;

    std::map<Key, unsigned long> m_numbers; // old object -> new number ("null" objects: 0)
    std::map<std::pair<const CPDFParse*, int>, std::vector<Planned>> m_pages; // objects per page
};
