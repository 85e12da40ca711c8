// The nested-dissection ordering that reports where the parts of the top levels of the
// dissection tree lie. Tree nodes in heap order (root 0, children of node k: left 2k + 1,
// right 2k + 2); with L levels the nodes 0 .. 2^(L+1) - 2 are recorded, four entries each:
// the first position of the left part, of the right part and of the separator, and the last
// position of the separator (0-based positions in every numbering). A node the dissection
// never reaches (a leaf higher up) keeps -1. Otherwise as the sequential ordering without
// separator marks, subdomains or compression after pruning; no caller in the library.
#pragma once

// partinf holds 4 (2^(L+1) - 1) ints; 0 <= L <= 20. Returns an NdError (on failure perm and
// invp hold the identity and partinf is all -1).
int METIS41VANDRIX_NodeND_partinf2(int n, const int* xadj, const int* adjncy, int numbering, const int* options,
                                   int* perm, int* invp, int* partinf, int L) noexcept;
