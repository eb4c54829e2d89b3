#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

// The page tree of the PDF files the program writes: pages under /Pages nodes of at most kFanOut
// kids each, filled from the left, every page at the same depth. A document written in one go
// gets the whole tree (a flat one when it has at most kFanOut pages); an incremental update
// continues the tree along its right edge, so that it rewrites only the nodes on the path from
// the root to the new pages' node, however many pages the file holds.
class CPdfPageTree {
public:
    static constexpr int kFanOut = 16;
    // Paths deeper than this are refused (a loop, or no tree a writer would make).
    static constexpr int kMaxDepth = 64;

    struct Node {
        unsigned long num = 0;
        int gen = 0;
        unsigned long parent = 0; // 0: the root
        std::vector<unsigned long> kids;
        long count = 0; // pages under the node
        int height = 0; // 0: its kids are pages
        // An existing node's dictionary text (between "obj" and "endobj"), rewritten with its new
        // /Kids, /Count and /Parent; empty for a node of this update.
        std::string body;
        bool changed = false;
    };

    // The whole tree of a new document: root is the root's object number, the other nodes are
    // numbered from `next` on (next is moved past them).
    void Build(unsigned long root, const std::vector<unsigned long>& pages, unsigned long& next);

    // Reads an existing tree's right edge from the root down. readObject gives an object's
    // dictionary text; false when the tree is not one an update can continue (a node that does
    // not read, kids that are not plain references, a loop, a path deeper than kMaxDepth, a
    // /Rotate that new pages would inherit).
    using ObjectReader = std::function<bool(unsigned long num, int gen, std::string& body)>;
    bool LoadRightEdge(unsigned long root, int rootGen, const ObjectReader& readObject);

    // Adds a page after the last one; new nodes are numbered from `next` on. Returns the page's
    // parent node.
    unsigned long Add(unsigned long page, unsigned long& next);

    unsigned long Root() const { return m_root; }
    bool RootChanged() const { return m_rootChanged; }
    long PageCount() const;
    // The last page of the tree as loaded or built (0 when the tree holds none).
    unsigned long LastPage() const;
    unsigned long ParentOf(unsigned long page) const;
    const Node& NodeAt(unsigned long num) const { return m_nodes.at(num); }
    // The nodes to write: every node of a new document, or the changed nodes of an update.
    std::vector<const Node*> ChangedNodes() const;

    // After an update is written: the tree as the file now holds it, to be continued by the next
    // update without reading the file. Only the right edge stays, each node with the text just
    // written as its text; nothing is marked changed.
    void Settle();

    // The node's dictionary text: a new node as "<<\r/Type /Pages\r..." (the root with the empty
    // "/MediaBox [0 0 0 0]" the document writer gives it), an existing node as read with its
    // /Kids, /Count and /Parent replaced. Empty when an existing node's text cannot be changed.
    std::string NodeText(const Node& node) const;

private:
    std::map<unsigned long, Node> m_nodes;
    std::vector<unsigned long> m_edge;                          // the right edge, root first
    std::unordered_map<unsigned long, unsigned long> m_parents; // page -> node
    unsigned long m_root = 0;
    bool m_rootChanged = false;
};
