/*
 * Builds and extends the page tree of a PDF as numbered nodes in memory, and turns them into
 * dictionary text. A tree starts either with Build, which stacks levels of nodes over a list of
 * pages, or with LoadRightEdge, which reads the path from the root down to the last page's node;
 * Add then works along that path alone. m_edge names the path, m_nodes holds the nodes, and a
 * node's height tells how many levels lie between it and the pages. ChangedNodes has to be used
 * before Settle, which clears the change marks and drops the nodes off the path.
 */
#include "formats/PdfPageTree.h"

#include "formats/PdfSyntax.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_set>

namespace {

// The extent of a key's value in a dictionary's text; false when the key is absent.
bool ValueSpan(const std::string& dict, const char* key, size_t& begin, size_t& end) {
    const std::string k(key);
    const size_t at = PdfFindKey(dict, k, 0, dict.size());
    if (at == std::string::npos)
        return false;
    begin = PdfSkipWs(dict, at + k.size(), dict.size());
    end = PdfValueEnd(dict, begin, dict.size());
    // A key with nothing after it counts as absent too. The span leaves out the white space before
    // the value, so NodeText can replace the value alone.
    return end > begin;
}

// The object numbers of a direct array "[n 0 R ...]"; false for anything else (another
// generation included, which a rewritten /Kids could not keep).
bool RefArray(const std::string& value, std::vector<unsigned long>& refs) {
    if (value.size() < 2 || value.front() != '[' || value.back() != ']')
        return false;
    const std::string inner = value.substr(1, value.size() - 2);
    refs.clear();
    size_t p = PdfSkipWs(inner, 0, inner.size());
    while (p < inner.size()) {
        unsigned long num = 0;
        int gen = -1;
        char r = 0;
        int used = 0;
        // %n does not count towards sscanf's result, so 3 means that number, generation and letter
        // were all read, and used is the length they took. "[12 0 R 15 0 R]" gives 12 and 15; "[]"
        // passes with no numbers.
        if (std::sscanf(inner.c_str() + p, "%lu %d %c%n", &num, &gen, &r, &used) != 3 || r != 'R' ||
            gen != 0 || num == 0)
            return false;
        refs.push_back(num);
        p = PdfSkipWs(inner, p + size_t(used), inner.size());
    }
    return true;
}

// Takes a direct number of digits only: "12 0 R" fails on its spaces. At most nine digits keep the
// value, up to 999999999, within a 32-bit long.
bool PlainCount(const std::string& value, long& count) {
    if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos)
        return false;
    count = std::atol(value.c_str());
    return true;
}

std::string KidsText(const std::vector<unsigned long>& kids) {
    std::string text = "[";
    for (unsigned long k : kids)
        text += std::to_string(k) + " 0 R ";
    return text + "]";
}

} // namespace

void CPdfPageTree::Build(unsigned long root, const std::vector<unsigned long>& pages, unsigned long& next) {
    m_nodes.clear();
    m_parents.clear();
    m_root = root;
    m_rootChanged = true;
    std::vector<unsigned long> level = pages;
    std::vector<long> counts(pages.size(), 1);
    int height = 0;
    // Each round groups one level into nodes of up to 16, until the root can hold what is left.
    // With 300 pages the first round makes 19 nodes (the last with 12 pages), the second makes 2,
    // and the root takes those 2 at height 2; next moves by 21.
    while (level.size() > size_t(kFanOut)) {
        std::vector<unsigned long> up;
        std::vector<long> upCounts;
        for (size_t at = 0; at < level.size(); at += kFanOut) {
            Node n;
            n.num = next++;
            n.height = height;
            n.changed = true;
            for (size_t k = at; k < std::min(level.size(), at + kFanOut); ++k) {
                n.kids.push_back(level[k]);
                n.count += counts[k];
            }
            up.push_back(n.num);
            upCounts.push_back(n.count);
            m_nodes[n.num] = std::move(n);
        }
        level = std::move(up);
        counts = std::move(upCounts);
        ++height;
    }
    Node r;
    r.num = root;
    r.height = height;
    r.changed = true;
    r.kids = level;
    for (long c : counts)
        r.count += c;
    m_nodes[root] = std::move(r);
    // Parents, and the right edge an update would continue.
    for (auto& [num, node] : m_nodes)
        for (unsigned long kid : node.kids) {
            if (node.height == 0)
                m_parents[kid] = num;
            else
                m_nodes[kid].parent = num;
        }
    m_edge.clear();
    for (unsigned long at = root;;) {
        m_edge.push_back(at);
        const Node& n = m_nodes[at];
        // A document without pages stops here at once: its root has height 0 and no kids.
        if (n.height == 0 || n.kids.empty())
            break;
        at = n.kids.back();
    }
}

bool CPdfPageTree::LoadRightEdge(unsigned long root, int rootGen, const ObjectReader& readObject) {
    m_nodes.clear();
    m_parents.clear();
    m_edge.clear();
    m_root = root;
    m_rootChanged = false;
    if (rootGen != 0)
        return false;
    std::unordered_set<unsigned long> seen;
    unsigned long at = root;
    unsigned long parent = 0;
    for (;;) {
        if (int(m_edge.size()) >= kMaxDepth || !seen.insert(at).second)
            return false;
        Node n;
        n.num = at;
        n.parent = parent;
        if (!readObject(at, 0, n.body) || PdfKeyValue(n.body, "/Type") != "/Pages" ||
            !RefArray(PdfKeyValue(n.body, "/Kids"), n.kids) ||
            !PlainCount(PdfKeyValue(n.body, "/Count"), n.count))
            return false;
        // New pages would be turned by a /Rotate above them.
        const std::string rotate = PdfKeyValue(n.body, "/Rotate");
        // A full turn such as 360 passes, while 90 refuses the tree.
        if (!rotate.empty() && std::atol(rotate.c_str()) % 360 != 0)
            return false;
        // The root has no /Parent; a node below names the one it hangs from.
        const std::string parentValue = PdfKeyValue(n.body, "/Parent");
        // The link is compared as text, so for parent 7 only "7 0 R" with single spaces matches.
        if (parent == 0 ? !parentValue.empty() : parentValue != std::to_string(parent) + " 0 R")
            return false;
        m_edge.push_back(at);
        // Copied because n is moved into m_nodes before the last kid is looked at.
        const std::vector<unsigned long> kids = n.kids;
        m_nodes[at] = std::move(n);
        if (kids.empty())
            break;
        std::string last;
        if (!readObject(kids.back(), 0, last))
            return false;
        // The last kid is no /Pages node, so the edge ends at the node above it. Only this kid's
        // type is read, not those of its siblings.
        if (PdfKeyValue(last, "/Type") != "/Pages")
            break;
        parent = at;
        at = kids.back();
    }
    // Heights can be given only once the bottom is reached: an edge of 3 nodes gets 2, 1 and 0
    // from the root down.
    for (size_t i = 0; i < m_edge.size(); ++i)
        m_nodes[m_edge[i]].height = int(m_edge.size() - 1 - i);
    return true;
}

unsigned long CPdfPageTree::LastPage() const {
    if (m_edge.empty())
        return 0;
    const Node& lowest = m_nodes.at(m_edge.back());
    return lowest.height == 0 && !lowest.kids.empty() ? lowest.kids.back() : 0;
}

unsigned long CPdfPageTree::Add(unsigned long page, unsigned long& next) {
    // Searches from the bottom up for the lowest node with room, which keeps the tree filled from
    // the left. A loaded node with more than 16 kids counts as full and is not split.
    int j = int(m_edge.size()) - 1;
    while (j >= 0 && m_nodes[m_edge[size_t(j)]].kids.size() >= size_t(kFanOut))
        --j;
    if (j < 0) {
        // Every node on the edge is full: a new root above the old one.
        Node r;
        r.num = next++;
        r.height = m_nodes[m_root].height + 1;
        r.kids = {m_root};
        r.count = m_nodes[m_root].count;
        r.changed = true;
        // The old root now hangs below the new one and must be written again with a /Parent. This
        // has to happen before m_root moves on.
        m_nodes[m_root].parent = r.num;
        m_nodes[m_root].changed = true;
        m_root = r.num;
        m_rootChanged = true;
        m_edge.insert(m_edge.begin(), r.num);
        m_nodes[r.num] = std::move(r);
        j = 0;
    }
    // Full nodes below the chosen one leave the edge but stay in m_nodes, so those already marked
    // changed are still written.
    m_edge.resize(size_t(j) + 1);
    unsigned long at = m_edge.back();
    // One new node per level down to height 0 puts the page at the same depth as the others. For a
    // flat root with 16 pages, the 17th brings a new root of height 1 and a new node of height 0,
    // and next moves by 2.
    while (m_nodes[at].height > 0) {
        Node n;
        n.num = next++;
        n.parent = at;
        n.height = m_nodes[at].height - 1;
        n.changed = true;
        m_nodes[at].kids.push_back(n.num);
        m_edge.push_back(n.num);
        at = n.num;
        m_nodes[n.num] = std::move(n);
    }
    m_nodes[at].kids.push_back(page);
    // The whole path gains the page. In the same example the new root, which started with the old
    // root's 16, gets 17, and the new node goes from 0 to 1.
    for (unsigned long e : m_edge) {
        ++m_nodes[e].count;
        m_nodes[e].changed = true;
    }
    m_parents[page] = at;
    return at;
}

void CPdfPageTree::Settle() {
    std::map<unsigned long, Node> edge;
    for (unsigned long num : m_edge) {
        Node node = m_nodes.at(num);
        if (node.changed) {
            node.body = NodeText(node);
            node.changed = false;
        }
        edge[num] = std::move(node);
    }
    m_nodes = std::move(edge);
    m_parents.clear();
    m_rootChanged = false;
}

long CPdfPageTree::PageCount() const {
    const auto it = m_nodes.find(m_root);
    return it == m_nodes.end() ? 0 : it->second.count;
}

// Knows just the pages passed to Build or Add since the last load or Settle; for others it gives
// 0, even when the file holds them.
unsigned long CPdfPageTree::ParentOf(unsigned long page) const {
    const auto it = m_parents.find(page);
    return it == m_parents.end() ? 0 : it->second;
}

// The nodes come in ascending order of object number, as the map keeps them. The pointers lead
// into m_nodes and end when Settle, Build or LoadRightEdge replaces its content.
std::vector<const CPdfPageTree::Node*> CPdfPageTree::ChangedNodes() const {
    std::vector<const Node*> out;
    for (const auto& [num, node] : m_nodes)
        if (node.changed)
            out.push_back(&node);
    return out;
}

std::string CPdfPageTree::NodeText(const Node& node) const {
    const std::string kids = KidsText(node.kids);
    const std::string count = std::to_string(node.count);
    if (node.body.empty()) {
        if (node.parent == 0)
            return "\r<<\r/Type /Pages\r/Kids " + kids + "\r/Count " + count + "\r/MediaBox [0 0 0 0]\r>>\r";
        return "\r<<\r/Type /Pages\r/Parent " + std::to_string(node.parent) + " 0 R\r/Kids " + kids +
               "\r/Count " + count + "\r>>\r";
    }
    std::string text = node.body;
    struct Change {
        size_t begin, end;
        std::string value;
    };
    std::vector<Change> changes;
    size_t b = 0, e = 0;
    if (!ValueSpan(text, "/Kids", b, e))
        return {};
    changes.push_back({b, e, kids});
    if (!ValueSpan(text, "/Count", b, e))
        return {};
    changes.push_back({b, e, count});
    const std::string parent = std::to_string(node.parent) + " 0 R";
    if (ValueSpan(text, "/Parent", b, e)) {
        changes.push_back({b, e, parent});
    } else if (node.parent != 0) {
        // A former root that a new root now holds.
        const size_t open = text.find("<<");
        if (open == std::string::npos)
            return {};
        // An empty span makes the replace below an insertion right after "<<".
        changes.push_back({open + 2, open + 2, "\r/Parent " + parent});
    }
    // The later spans first, so that the earlier ones stay where they are.
    std::sort(changes.begin(), changes.end(),
              [](const Change& x, const Change& y) { return x.begin > y.begin; });
    for (const Change& c : changes)
        text.replace(c.begin, c.end - c.begin, c.value);
    return text;
}
