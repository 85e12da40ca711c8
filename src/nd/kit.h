// The multilevel graph-partitioning kit of the nested-dissection ordering (all its headers).
#pragma once

#include "nd/kit_bisection.h"
#include "nd/kit_coarsen.h"
#include "nd/kit_edge_bisection.h"
#include "nd/kit_graph.h"
#include "nd/kit_kernels.h"
#include "nd/kit_memory.h"
#include "nd/kit_node_refine.h"
#include "nd/kit_node_separator.h"
#include "nd/kit_pqueue.h"
