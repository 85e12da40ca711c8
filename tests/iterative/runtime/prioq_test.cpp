// The iterative library's priority queue: the tie rules on the worked cases, the empty
// queue, the failed checks, and random operation sequences against a brute-force maximum.
#include "iterative/runtime/prioq.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "iterative/runtime/mork_runtime.h"
#include "iterative/linalg/vec.h"
#include "iterative/records_fixture.h"
#include "support/test_support.h"

namespace {

using vdx::test::capture_fd;
using vdx::test::expect_failure;

class MorkPrioq : public vdx::test::MorkRecords {};

// Positions and heap order of every element in the queue.
void expect_heap(const prioq* pq) {
  for (std::uint32_t h = 0; h < pq->size; ++h) {
    ASSERT_EQ(pq->invperm->p[pq->oind[h]], static_cast<std::int32_t>(h));
    if (h > 0) {
      ASSERT_LE(pq->prio[pq->oind[h]], pq->prio[pq->oind[(h - 1) / 2]]);
    }
  }
}

std::vector<pq_idx_t> drain(prioq* pq) {
  std::vector<pq_idx_t> order;
  while (pq->size > 0) order.push_back(pq_remove_max(pq));
  return order;
}

TEST_F(MorkPrioq, TiesFollowInsertionAndTheLeftChild) {
  struct Case {
    std::vector<double> prio;
    std::vector<pq_idx_t> order;
  };
  for (const Case& c : {
           Case{{3, 5, 5, 1}, {1, 2, 0, 3}},
           Case{{2, 2, 2}, {0, 2, 1}},  // the last element moves to the root and no child passes it
           Case{{7}, {0}},
           Case{{}, {}},
       }) {
    prioq* pq = pq_new_from_array(c.prio.data(), static_cast<std::uint32_t>(c.prio.size()));
    expect_heap(pq);
    EXPECT_EQ(pq_get_max_index(pq), c.order.empty() ? -1 : static_cast<std::int64_t>(c.order[0]));
    EXPECT_EQ(drain(pq), c.order);
    for (std::uint32_t i = 0; i < pq->elems_prealloc; ++i) EXPECT_EQ(pq->invperm->p[i], -1);
    EXPECT_EQ(pq_get_max_index(pq), -1);
    EXPECT_EQ(pq_get_max_priority(pq), -std::numeric_limits<double>::infinity());
    pq_free(pq);
  }
}

TEST_F(MorkPrioq, InsertReplaceRaiseLowerAndClear) {
  prioq* pq = prioq_new(4);
  prioq_insert(pq, 2, 1.0);
  prioq_insert(pq, 0, 2.0);
  EXPECT_EQ(pq_get_max_index(pq), 0);
  EXPECT_EQ(prioq_insert_replace_larger(pq, 2, 1.0), 0);  // equal: nothing changes
  EXPECT_EQ(prioq_insert_replace_larger(pq, 2, 0.5), 0);
  EXPECT_EQ(pq->prio[2], 1.0);
  EXPECT_EQ(prioq_insert_replace_larger(pq, 2, 5.0), 1);
  EXPECT_EQ(pq_get_max_index(pq), 2);
  EXPECT_EQ(pq_get_max_priority(pq), 5.0);
  EXPECT_EQ(prioq_insert_replace_larger(pq, 3, 4.0), 1);  // absent: inserted
  EXPECT_EQ(pq->size, 3u);
  pq->prio[0] = 9.0;  // raised by the caller, then restored
  pq_heap_shiftup(pq, static_cast<pq_idx_t>(pq->invperm->p[0]));
  EXPECT_EQ(pq_get_max_index(pq), 0);
  pq_inc1(pq, 3);
  EXPECT_EQ(pq->prio[3], 5.0);
  prioq_insert(pq, 1, 1.0);
  EXPECT_EQ(pq->size, 4u);
  expect_heap(pq);

  prioq_clear(pq);
  EXPECT_EQ(pq->size, 0u);
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(pq->invperm->p[i], -1);
  EXPECT_EQ(pq->prio[3], 5.0);  // priorities stay
  prioq_insert(pq, 3, 0.0);     // and elements can come back

  // Priority 0 lowered gives -1; lowering it again fails its check.
  pq_dec1(pq, 3);
  EXPECT_EQ(pq->prio[3], -1.0);
  EXPECT_NE(expect_failure([&] { pq_dec1(pq, 3); }).find("pq->prio[pq->oind[p_idx]] >= (pq_prio_t) 0"),
            std::string::npos);
  EXPECT_EQ(pq->prio[3], -1.0);
  EXPECT_EQ(capture_fd(1, [&] { pq_print(pq); }),
            "values:  (9.0, 1.0, 5.0, -1.0)\ninvperm: (-1, -1, -1,  0)\norg.ind: ( 3)\n\n");
  pq_free(pq);
  pq_free(nullptr);
}

// Removal from an empty queue, insertion into a full one, an index beyond the queue or not
// in it: each is refused with its condition in the log, the queue stays as it was, and the
// guard of an entry turns the failure into -1.
TEST_F(MorkPrioq, ViolatedPreconditionsAreRefusedAndTheQueueGoesOn) {
  prioq* pq = prioq_new(2);
  struct Case {
    const char* condition;
    std::function<void()> op;
  };
  for (const Case& c : std::vector<Case>{
           {"pq->size > 0", [&] { pq_remove_max(pq); }},
           {"idx < (pq_idx_t) pq->elems_prealloc", [&] { prioq_insert_replace_larger(pq, 2, 1.0); }},
           {"idx < (pq_idx_t) pq->elems_prealloc", [&] { prioq_insert(pq, 7, 1.0); }},
           {"index in the heap", [&] { pq_inc1(pq, 1); }},
           {"pos < pq->size", [&] { pq_heap_shiftup(pq, 0); }},
       }) {
    EXPECT_EQ(vdx::mork::run_guarded(c.op), -1) << c.condition;
    EXPECT_NE(take_log().find(c.condition), std::string::npos) << c.condition;
    EXPECT_EQ(pq->size, 0u);
  }
  prioq_insert(pq, 0, 1.0);
  prioq_insert(pq, 1, 2.0);
  EXPECT_EQ(vdx::mork::run_guarded([&] { prioq_insert(pq, 0, 3.0); }), -1);
  EXPECT_NE(take_log().find("pq->size < pq->elems_prealloc"), std::string::npos);
  EXPECT_EQ(drain(pq), (std::vector<pq_idx_t>{1, 0}));
  pq_free(pq);
}

// Random inserts, removals, raises and lowers: the maximum agrees with a brute-force scan
// of the elements present, and the heap stays consistent.
TEST_F(MorkPrioq, RandomOperationsAgreeWithABruteForceMaximum) {
  std::mt19937 gen(23);
  const std::uint32_t n = 200;
  prioq* pq = prioq_new(n);
  std::vector<bool> present(n, false);
  for (int step = 0; step < 20000; ++step) {
    const pq_idx_t e = gen() % n;
    switch (gen() % 4) {
      case 0:
        if (!present[e]) {
          prioq_insert(pq, e, static_cast<double>(gen() % 50));
          present[e] = true;
        }
        break;
      case 1:
        if (pq->size > 0) {
          double best = -1e300;
          for (std::uint32_t i = 0; i < n; ++i)
            if (present[i]) best = std::max(best, pq->prio[i]);
          ASSERT_EQ(pq_get_max_priority(pq), best);
          const pq_idx_t top = pq_remove_max(pq);
          ASSERT_TRUE(present[top]);
          ASSERT_EQ(pq->prio[top], best);
          present[top] = false;
        }
        break;
      case 2:
        if (present[e]) pq_inc1(pq, e);
        break;
      default:
        if (present[e] && pq->prio[e] >= 0) pq_dec1(pq, e);
        break;
    }
    if (step % 97 == 0) expect_heap(pq);
  }
  expect_heap(pq);
  pq_free(pq);
}

TEST_F(MorkPrioq, HeapSortLeavesTheVectorAlone) {
  double data[5] = {3, -1, 7, 7, 0.5};
  vec* v = vec_new_from(5, data);
  pq_heap_sort(v);
  EXPECT_EQ(data[0], 3.0);
  EXPECT_EQ(data[4], 0.5);
  _mork_free(v);
}

}  // namespace
