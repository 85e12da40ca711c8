// Graph and control records of the multilevel partitioning kit, the ordering pool and the
// workspace stack they allocate from.
//
// Every array of a graph is 32-bit (vertex numbers, weights, list offsets). Sizes of the
// pool and the workspace, which grow with the retry estimates, are 64-bit.
//
// The ordering pool is one zero-filled block of int32 entries used as a stack: an allocation
// returns the entry at `pool_used` and raises it by the request rounded up to even, a release
// lowers it by the same rounded amount. Releases only lower the top, so their order does not
// matter as long as the callers keep every live array below it. An exhausted pool yields a
// null address (the top stays raised; the caller gives the attempt up and retries with a
// larger pool).
//
// The workspace is a second stack of int32 entries per control record (`wspace.core`), for
// arrays that live during one call; `aux` is a separate scratch array at least as long as the
// adjacency of the finest graph (the data-parallel contraction keeps edge weights there).
// Workspace exhaustion also yields a null address, which the kit turns into the status
// kit_exhausted: nothing prints and nothing ends the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace vdx::nd::kit {

using kidx = std::int32_t;

// Status words of the kit.
enum KitStatus : int {
  kit_ok = 0,
  kit_exhausted = -1,    // the pool or the workspace cannot hold a request: retry larger
  kit_no_memory = -2,    // the system allocator failed
  kit_bad_option = -3,   // an option value outside its range (match, initial-partition type)
};

// Per separator vertex: the summed vertex weights of its neighbours in part 0 and part 1.
struct NodeRInfo {
  kidx edegrees[2];
};

// Graph record, fields in the order of the ordering's record. Trivially copyable: coarse
// graph records live inside the pool.
struct KitGraph {
  kidx* gdata;          // block holding the graph arrays (pool or heap)
  kidx* rdata;          // block holding the partition arrays
  kidx nvtxs, nedges;   // vertices, adjacency entries; -1 when unset
  kidx* xadj;           // nvtxs + 1 list starts, 0-based
  kidx* vwgt;           // vertex weights
  kidx* vsize;          // only with op_type 6; not used by the ordering
  kidx* adjncy;         // neighbours
  kidx* adjwgt;         // edge weights
  kidx* adjwgt_total;   // per vertex sum of its edge weights
  kidx* label;          // vertex number in the top graph
  kidx* cmap;           // vertex of the next coarser graph
  kidx mincut, minvol;  // separator weight (or edge cut); minvol unused
  kidx* where;          // 0, 1, or 2 for the separator
  kidx* pwgts;          // weights of part 0, part 1 (and the separator)
  kidx nbnd;            // entries in bndind
  kidx* bndptr;         // position in bndind, -1 if absent
  kidx* bndind;         // boundary (separator) list
  kidx* id;             // edge bisection: weight of edges into the own part
  kidx* ed;             // edge bisection: weight of edges into the other part
  void* rinfo;          // k-way data, unused
  void* vrinfo;         // k-way data, unused
  NodeRInfo* nrinfo;    // node bisection: neighbour weights per side
  kidx ncon;            // constraints (1); -1 when unset
  float* nvwgt;         // normalised weights, only with ncon > 1 (unused)
  float* npwgts;        // unused
  KitGraph* coarser;
  KitGraph* finer;
  std::int64_t gdata_size;   // pool entries of gdata
  std::int64_t rdata_size;   // pool entries of rdata
  std::int64_t nvwgt_bytes;  // bytes of nvwgt taken from the pool
  std::int64_t label_size;   // pool entries of label
  kidx pool_owned;           // 1: this level releases gdata and label
};

// The kit's workspace stack.
struct Workspace {
  kidx* core = nullptr;
  std::int64_t maxcore = 0;  // capacity in entries
  std::int64_t ccore = 0;    // entries in use
  kidx* edegrees = nullptr;
  kidx* vedegrees = nullptr;
  kidx cdegree = 0;
  kidx* auxcore = nullptr;   // scratch of at least the finest graph's adjacency length
  std::int64_t auxsize = 0;
  void* pmat = nullptr;
  std::unique_ptr<kidx[]> owned_core;  // set when the kit allocated core and aux itself
  std::unique_ptr<kidx[]> owned_aux;
};

// Timer slots of the control record.
enum KitTimer : int {
  timer_total = 0,
  timer_initpart,
  timer_match,
  timer_contract,
  timer_coarsen,
  timer_uncoarsen,
  timer_sep,
  timer_refine,
  timer_project,
  timer_split,
  timer_aux1,
  timer_count = 16,
};

// Debug bits of `debug_level`.
enum KitDebug : int {
  dbg_time = 1,
  dbg_coarsen = 4,
  dbg_refine = 8,
  dbg_initcut = 16,
  dbg_moveinfo = 32,
  dbg_sepinfo = 128,
};

// The pool block comes from malloc and is not cleared: every array taken from it is written
// before it is read, so a large estimate costs no fill (a calloc'd block that the allocator
// reuses from its heap would be cleared in full, headroom and all, at every call).
struct PoolDeleter {
  void operator()(kidx* p) const noexcept { std::free(p); }
};

// Control record.
struct KitCtrl {
  kidx coarsen_target = 100;
  kidx debug_level = 0;
  kidx match_type = 3;     // 1 random, 2 heavy edge, 3 sorted heavy edge after a random level, 4 sorted
  kidx initpart_type = 1;  // 1 growth, 3 simple bisection
  kidx refine_type = 2;    // 1 two-sided, 2 one-sided, 3 and 4 both, 15 none
  kidx maxvwgt = 0;        // largest vertex weight a match may make
  float nmaxvwgt = 0.0f;   // unused
  kidx op_type = 4;        // 4 node-separator ordering
  kidx pfactor = 0;
  kidx nseps = 1;
  kidx order_flags = 0;    // 1 the graph was compressed, 2 order components separately
  kidx leaf_mmd = 1;
  Workspace wspace;
  kidx* pool = nullptr;         // base of this record's share of the ordering pool
  std::int64_t pool_size = 0;   // capacity in entries
  std::int64_t pool_used = 0;   // entries in use
  double timers[timer_count] = {};
  kidx status = 0;
  double vratio = 0.7;
  double eratio = 0.7;
  kidx depth = 0;
  kidx nthreads = 1;            // > 1 switches the data-parallel kernels on
  kidx domains_left = 0;
  kidx ddist_slot = 0;
  kidx leaf_size = 200;
  std::unique_ptr<kidx[], PoolDeleter> owned_pool;  // set when allocate_memory made the pool
  // The data-parallel forms run on graphs of more vertices than this (with nthreads > 1).
  // Their results are the sequential ones, so the bound only weighs a region's start and
  // barrier against its work.
  kidx parallel_vertices = 200;
};

// Whether the kit's kernels take their data-parallel forms on a graph of nvtxs vertices.
inline bool use_parallel_forms(const KitCtrl& ctrl, kidx nvtxs) {
  return ctrl.nthreads > 1 && nvtxs > ctrl.parallel_vertices;
}

// Rounds an entry count up to even.
inline std::int64_t round_even(std::int64_t n) { return n + (n & 1); }

// Takes n int32 from the workspace (n rounded up to even); null when it does not fit.
kidx* idxwspacemalloc(KitCtrl& ctrl, std::int64_t n);
// Gives n (rounded up to even) entries back to the workspace.
void idxwspacefree(KitCtrl& ctrl, std::int64_t n);
// Entries still free in the workspace.
std::int64_t WspaceAvail(const KitCtrl& ctrl);

// Takes n entries rounded up to even from the pool; null when the new top passes pool_size.
kidx* idxgraph_malloc(KitCtrl& ctrl, std::int64_t n);
// Takes floor(bytes/4) + 1 entries rounded up to even; same result rule.
void* graph_malloc(KitCtrl& ctrl, std::int64_t bytes);
// Lowers the top by n rounded up to even.
void idxgraph_free(KitCtrl& ctrl, std::int64_t n);
// Lowers the top by floor(bytes/4) + 1 rounded up to even; nothing for 0 bytes.
void graph_free(KitCtrl& ctrl, std::int64_t bytes);

// Pool size for a graph of nvtxs vertices and nedges adjacency entries, allocates and zeroes
// the block; 0, or kit_no_memory.
int allocate_memory(KitCtrl& ctrl, std::int64_t nvtxs, std::int64_t nedges, int nthreads, int compressed,
                    double vratio, double eratio);
// Gives an allocate_memory block back (pool_size and pool_used become 0).
void free_memory(KitCtrl& ctrl);
// Uses the caller's block as the pool (not owned); base must be 8-byte aligned, since graph
// records are placed in the pool.
void set_pool(KitCtrl& ctrl, kidx* base, std::int64_t size);

// Heap workspace of core entries and an aux array of aux entries; 0 or kit_no_memory.
int AllocateWorkSpace(KitCtrl& ctrl, std::int64_t core, std::int64_t aux);
// Workspace on the caller's memory (not owned), e.g. carved from a pool.
void set_workspace(KitCtrl& ctrl, kidx* core, std::int64_t maxcore, kidx* aux, std::int64_t auxsize);
void FreeWorkSpace(KitCtrl& ctrl);

// All array pointers, data blocks and links absent; sizes -1; pool fields 0.
void InitGraph(KitGraph& graph);
// A heap graph record initialised as InitGraph does; null when it cannot be allocated.
// Release with delete.
KitGraph* CreateGraph();

// Builds a top graph in the pool from 0-based lists (unit edge weights; vertex weights 1 when
// vwgt is null; label the identity): one block of 4n + 1 + 2m entries holding xadj, vwgt,
// adjwgt_total, cmap, adjncy, adjwgt, followed by label (n entries); pool_owned = 1.
// The lists must be symmetric without self loops (TestGraph checks the numbers only).
// 0, or kit_exhausted when the pool cannot hold the graph.
int setup_pool_graph(KitCtrl& ctrl, KitGraph& graph, kidx nvtxs, const kidx* xadj, const kidx* adjncy,
                     const kidx* vwgt);

// Releases every coarser graph below `graph` (data, partition block, record), deepest first,
// and clears the link.
void release_coarser_graphs(KitCtrl& ctrl, KitGraph& graph);
// Releases the graph's partition block (rdata_size entries) and sets it to 0.
void release_rdata(KitCtrl& ctrl, KitGraph& graph);
// Releases a pool graph made by setup_pool_graph: its rdata, gdata and label.
void release_pool_graph(KitCtrl& ctrl, KitGraph& graph);

// Heap allocators of the sequential ordering entries: n zeroed 4-byte entries (byte counts in
// 64 bits), null when n is 0 or the allocation fails, no message; release with std::free.
kidx* imalloc(std::int64_t n);
kidx* idxmalloc(std::int64_t n);
float* fmalloc(std::int64_t n);
// The same, every entry set to value.
kidx* ismalloc(std::int64_t n, kidx value);
kidx* idxsmalloc(std::int64_t n, kidx value);
// bytes zeroed bytes; null for 0 or on failure.
void* GKmalloc(std::int64_t bytes);
// Sorts a[0..n-1] ascending.
void iincsort(std::int64_t n, kidx* a);

// The kit's clock (wall-clock seconds).
double kit_seconds();

// The timers of one ordering call with debug bit 1 (dbg_time): timer_count seconds in the
// order of the timer enumeration. Each run's control record adds its timers in; the call
// sets the total and prints them on standard output once, at its end.
struct KitTimers {
  double seconds[timer_count] = {};
  double start = 0.0;
};
// Starts the total when `debug_level` asks for timers.
void InitTimers(KitTimers& t, kidx debug_level);
// Adds the timers of a run's control record (when it collected any), or of another record
// of timers (its total aside).
void AddTimers(KitTimers& t, const KitCtrl& source);
void AddTimers(KitTimers& t, const KitTimers& source);
// Sets the total and prints the timers when `debug_level` asks for them.
void PrintTimers(KitTimers& t, kidx debug_level);

// The kit's random generator with the fixed seeds of InitRandom(-1). The ordering itself
// draws no random numbers (every random permutation is the identity); this generator serves
// kit routines that want a reproducible sequence.
class KitRandom {
 public:
  KitRandom() { seed(-1); }
  // -1: the fixed seeds 7654321 and 4321; any other value seeds both words from it.
  void seed(long s);
  // Next value in 0..2^31-1.
  std::int32_t next();
  // Next value in 0..n-1 (n > 0).
  std::int32_t below(std::int32_t n) { return static_cast<std::int32_t>(next() % n); }

 private:
  std::uint32_t a_ = 0, b_ = 0;
};

// With flag 1 writes p[i] = i for i in 0..n-1; any other flag leaves p unchanged.
void RandomPermute(kidx n, kidx* p, int flag);
// The same with the fill in a parallel loop on nthreads threads.
void RandomPermute_parallel(kidx n, kidx* p, int flag, int nthreads);

}  // namespace vdx::nd::kit
