// Level-structure orderings of an adjacency graph: reverse Cuthill-McKee of every connected
// component from a pseudo-peripheral node, and nested dissection by level-structure
// separators, in the form published by George and Liu.
//
// Conventions: the graph (xadj, adjncy) is the one of adjacency.h, both directions of every
// edge, no self loops; arrays are pointers to their first element and hold 1-based values.
// mask(v) is 1 for a node still to be ordered and 0 for one already numbered or excluded;
// only masked nodes take part. A level structure lists its nodes level by level in
// level_nodes, level_start(l) is the position of the first node of level l and
// level_start(nlvl+1) = number of nodes + 1. perm(k) is the node placed at position k.
//
// The routines mark visited nodes by negating their xadj entry and restore it before they
// return, so a graph must not be shared by two concurrent calls. genrcmvandrix_ and
// genndvandrix_ check the graph first and return a vdx::analysis::GraphStatus; the helpers
// below them assume a graph they have checked.
#pragma once

// deg(v) := number of masked neighbours of every node v of root's masked component, ccsize :=
// the component's size, level_nodes(1..ccsize) := its nodes in breadth-first order.
void degreevandrix_(int root, int* xadj, const int* adjncy, const int* mask, int* deg, int& ccsize,
                    int* level_nodes);

// Reverse Cuthill-McKee order of root's masked component in perm(1..ccsize); its nodes get
// mask 0. deg is a work array of n entries (indexed by node).
void rcmvandrix_(int root, int* xadj, const int* adjncy, int* mask, int* perm, int& ccsize, int* deg);

// Reverses perm(1..n).
void revrsevandrix_(int n, int* perm);

// Level structure rooted at root within the masked component; mask is restored on return.
void rootlsvandrix_(int root, const int* xadj, const int* adjncy, int* mask, int& nlvl, int* level_start,
                    int* level_nodes);

// Replaces root by a pseudo-peripheral node of its masked component and leaves that node's
// level structure in (nlvl, level_start, level_nodes).
void fnrootvandrix_(int& root, const int* xadj, const int* adjncy, int* mask, int& nlvl, int* level_start,
                    int* level_nodes);

// A separator of root's masked component in sep(1..nsep); its nodes get mask 0.
void fndsepvandrix_(int root, int* xadj, const int* adjncy, int* mask, int& nsep, int* sep, int* level_start,
                    int* level_nodes);

// Nested-dissection order of the whole graph in perm(1..n): separators found first come
// last. mask (n), level_start (n+1) and level_nodes (n) are work arrays.
int genndvandrix_(int n, int* xadj, const int* adjncy, int* mask, int* perm, int* level_start, int* level_nodes);

// Reverse Cuthill-McKee order of the whole graph in perm(1..n): the components in the order of
// their smallest node, each reversed on its own. mask (n) and level_start (n+1) are work arrays.
int genrcmvandrix_(int n, int* xadj, const int* adjncy, int* perm, int* mask, int* level_start);
