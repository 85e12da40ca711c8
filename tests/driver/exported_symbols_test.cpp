// The shared library exports exactly the entry points and their name forms: nothing missing,
// nothing else.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <set>
#include <string>
#include <vector>

namespace {

std::vector<std::string> twelve(const std::string& lo, const std::string& up) {
  return {lo,        lo + "_",   up,        up + "_",   lo + "_d", lo + "_d_",
          up + "_D", up + "_D_", lo + "_z", lo + "_z_", up + "_Z", up + "_Z_"};
}
std::vector<std::string> four(const std::string& lo, const std::string& up) { return {lo, lo + "_", up, up + "_"}; }

// The iterative path's entry, its library-wide records and the iterative library's names:
// exported with protected visibility, so that a host's symbol of the same name never
// replaces the library's own.
std::set<std::string> iterative_names() {
  std::set<std::string> s;
  // The iterative path's entry and its library-wide records.
  s.insert({"IterativeMorkScalar", "InitMorkPars", "SetMorkPars", "FreeMorkPars", "morkPars", "morkInfo", "precon"});
  // The iterative library's solver object, method table, stopping criteria, termination hook
  // and vector dump.
  s.insert({"solver_new", "solver_free", "solver_set_maxiter", "solver_set_epsilon", "solver_set_precon",
            "solver_set_param", "solver_set_residual_history", "solver_set_method_by_name", "solver_solve", "methods",
            "mork_sc_names", "IpoptFunction", "SetIpoptCallbackFunction", "ipopt_test_function_", "ipopt_terminate_",
            "vec_save_debug"});
  // Its methods (the row not provided yet answers "not available"), their parameter forms and
  // the Gauss-Seidel sweeps.
  s.insert({"solve_sqmr", "solve_sqmr_param", "solve_sqmr_param_drave", "solve_sqmr_right_param", "solve_sqmr_lo_param",
            "solve_bicgstab", "solve_bicgstab_param", "solve_gs", "solve_qmr", "solve_qmrpack", "solve_pcg",
            "solve_pcg2", "solve_gmres", "solve_gmresdr", "solve_symmlq", "solve_minres"});
  s.insert({"solve_gmres_param", "solve_pcg_param", "solve_qmr_param", "solve_symmlq_shift", "gs_iter",
            "gs_iter_from_to", "sgs_iter", "solve_gmresdr_param"});
  // Smoothed aggregation.
  s.insert({"smaggr_new", "smaggr_setup_matrix", "smaggr_solve_rec", "smaggr_solve", "smaggr_free"});
  // Algebraic multigrid and its kind AMG.
  s.insert({"amg_new", "amg_setup_matrix", "amg_solve_rec", "amg_solve", "amg_free", "amg_class", "precon_amg_create",
            "precon_amg_create_param", "precon_amg_setup", "precon_amg", "precon_amg_free"});
  // The preconditioner kind table, the dispatch and the DUMMY, DIAG and SOR kinds.
  s.insert({"preconditioners",   "precon_new_by_name",  "precon_setup",
            "precon_solve",      "precon_solve_trans",  "precon_free",
            "dummy_class",       "precon_dummy_create", "precon_dummy",
            "precon_dummy_free", "diag_class",          "precon_diag_create",
            "precon_diag_setup", "precon_diag",         "precon_diag_free",
            "sor_class",         "precon_sor_create",   "precon_sor_create_param",
            "precon_sor_setup",  "precon_sor",          "precon_sor_free"});
  // The least-squares approximate inverses, the kinds SAINV and BAINV, and the symbolic
  // factorizations nothing inside the library calls.
  s.insert({"spaione_class", "precon_spaione_create", "precon_spaione_setup_sparse", "precon_spaione_setup_dense",
            "precon_spaione_apply", "precon_spaione_apply_trans", "precon_spaione_free", "spaindiag_class",
            "precon_spaindiag_create", "precon_spaindiag_create_param", "precon_spaindiag_setup", "precon_spaindiag",
            "precon_spaindiag_free", "sainv_class", "precon_sainv_create", "precon_sainv_setup", "precon_sainv",
            "precon_sainv_free", "bainv_class", "precon_bainv_create", "precon_bainv_setup", "precon_bainv",
            "precon_bainv_free", "smat_symbolic_fact", "smat_symbolic_fact_dbc", "smat_symbolic_fact_rc"});
  // The factorized sparse approximate inverses XFSAI and MFSAI.
  s.insert({"xfsai_class", "precon_xfsai_create", "precon_xfsai_create_param", "precon_xfsai_setup",
            "precon_xfsai_apply", "precon_xfsai_free", "mfsai_class", "precon_mfsai_create",
            "precon_mfsai_create_param", "precon_mfsai_setup", "precon_mfsai_apply", "precon_mfsai_free"});
  // The factor triple and the incomplete factorizations without pivoting.
  s.insert({"ldu_new", "ldu_new_dim", "ldu_free", "ldu_fw_bw_solve_ldu", "ldu_fw_bw_solve_ldlt",
            "ldu_fw_bw_solve_ldlt_V1", "ldu_fw_bw_solve_udut", "smat_to_ldu", "ldu_to_smat", "ldu_print",
            "ilu0_class", "precon_ilu0_create", "precon_ilu0_setup", "precon_ilu0", "precon_ilu0_free",
            "iluc_class", "precon_iluc_create", "precon_iluc_create_param", "precon_iluc_setup", "precon_iluc",
            "precon_iluc_free", "ilut_class", "precon_ilut_create", "precon_ilut_create_param",
            "precon_ilut_setup", "precon_ilut", "precon_ilut_free", "cholesky_class", "precon_cholesky_create",
            "precon_cholesky_create_param", "precon_cholesky_setup", "precon_cholesky_apply",
            "precon_cholesky_free", "smat_fw_bw_solve_llt", "ldlt_class", "precon_ldlt_create",
            "precon_ldlt_create_param", "precon_ldlt_setup", "precon_ldlt_apply", "precon_ldlt_free"});
  // The tentative-pivoting incomplete LDL^T kind ILDLT_SP.
  s.insert({"ildlt_stpiv_class", "precon_ildlt_stpiv_create", "precon_ildlt_stpiv_create_param",
            "precon_ildlt_stpiv_setup", "precon_ildlt_stpiv_apply", "precon_ildlt_stpiv_free"});
  // The incomplete LDL^T kinds with column 2x2 pivoting and with skipped pivots.
  s.insert({"ildlt_colpiv_class", "precon_ildlt_colpiv_create", "precon_ildlt_colpiv_create_param",
            "precon_ildlt_colpiv_setup", "precon_ildlt_colpiv_apply", "precon_ildlt_colpiv_free",
            "ildlt_wspiv_class", "precon_ildlt_wspiv_create", "precon_ildlt_wspiv_create_param",
            "precon_ildlt_wspiv_setup", "precon_ildlt_wspiv_apply", "precon_ildlt_wspiv_free"});
  // The remaining kinds of the bridge: ILDLT_BK, ILDLT_PM, AUGBLOCK and MPS_DIAG.
  s.insert({"ildlt_bk_class", "precon_ildlt_bk_create", "precon_ildlt_bk_create_param", "precon_ildlt_bk_setup",
            "precon_ildlt_bk_apply", "precon_ildlt_bk_free", "precon_ildlt_bk_get_D", "precon_ildlt_bk_get_L",
            "precon_ildlt_bk_get_mem", "ildltpm_class", "precon_ildltpm_create", "precon_ildltpm_create_param",
            "precon_ildltpm_setup", "precon_ildltpm_apply", "precon_ildltpm_free", "precon_ildltpm_get_mem",
            "augblock_class", "precon_augblock_create", "precon_augblock_create_param", "precon_augblock_setup",
            "precon_augblock_apply", "precon_augblock_free", "mps_diag_class", "precon_mps_diag_create",
            "precon_mps_diag_setup", "precon_mps_diag", "precon_mps_diag_free"});
  // The partitioned incomplete LDL^T PARILDLT.
  s.insert({"parildlt_class", "precon_parildlt_create", "precon_parildlt_create_param", "precon_parildlt_setup",
            "precon_parildlt_apply", "precon_parildlt_free", "precon_parildlt_get_D", "precon_parildlt_get_L",
            "precon_parildlt_get_mem"});
  // The multilevel incomplete LDL^T kind MILDLT.
  s.insert({"mildlt_class", "precon_mildlt_create", "precon_mildlt_create_param", "precon_mildlt_setup",
            "precon_mildlt_apply", "precon_mildlt_free", "precon_mildlt_get_mem", "precon_mildlt_ready"});
  // The estimators of incomplete factors that nothing inside the library calls.
  s.insert({"condest_L_k_indexed", "condest_L_k_indexed_undo", "condest_L_k", "condest_L", "condest_L_simple"});
  // The exported matchings, scalings and reorderings for preconditioners and the by-address
  // reordering entries.
  s.insert({"smat_maxmatching",
            "smat_unsym_reordering_mps_ps",
            "smat_symmatch_greedy",
            "smat_symmatch_greedy2",
            "smat_symmatch_msd",
            "smat_symmatch_mps",
            "build_diag22_reordering",
            "build_padded_2x2_mat",
            "smat_sym_dual",
            "smat_equilibrate_ts",
            "symequil",
            "smat_reordering_metis_ddist",
            "smat_reordering_metis_PartGraphKway",
            "smat_unsym_reordering_mc64",
            "smat_reordering_mc13",
            "smat_reordering_metis_partinf",
            "smat_reordering_metis_partinf2",
            "smat_remove_vars",
            "condense_metis_perm",
            "put_zero_1x1s_to_end",
            "enforce_2x2_blocking_order",
            "smat_reordering_vandrix_wsmp_",
            "smat_reordering_match_rcm_",
            "smat_reordering_scaling_",
            "smat_reordering_spikercm_"});
  // The independent-set and coupling reorderings for hosts and the one-shot AML solve.
  s.insert({"smat_reordering_identity", "smat_reordering_equations", "smat_reordering_equations_expl",
            "smat_reordering_block_coupling", "smat_reordering_blocknorm_coupling", "solve_aml"});
  // The kinds that wrap solvers: LU, AML, SMAGGR, CP_DIRECT and SCHILDERS.
  s.insert({"lu_class", "precon_lu_create", "precon_lu_setup", "precon_lu", "precon_lu_free", "aml_class",
            "precon_aml_create", "precon_aml_create_param", "precon_aml_setup", "precon_aml", "precon_aml_free",
            "smaggr_class", "precon_smaggr_create", "precon_smaggr_create_param", "precon_smaggr_setup",
            "precon_smaggr_apply", "precon_smaggr_free", "cp_direct_class", "precon_cp_direct_create",
            "precon_cp_direct_create_param", "precon_cp_direct_setup", "precon_cp_direct", "precon_cp_direct_free",
            "schilders_class", "precon_schilders_create", "precon_schilders_create_param",
            "precon_schilders_setup", "precon_schilders_apply", "precon_schilders_free"});
  // The block kinds BLOCKLU and BLOCKGS.
  s.insert({"blocklu_class", "precon_blocklu_create", "precon_blocklu_create_param", "precon_blocklu_setup",
            "precon_blocklu", "precon_blocklu_free", "block_gs_class", "precon_block_gs_create",
            "precon_block_gs_create_param", "precon_block_gs_setup", "precon_block_gs", "precon_block_gs_free"});
  // The saddle-point solver's by-address entries.
  s.insert({"xxzaroxxvozerivuzov_", "xxzaroxxvozerivuzovbounds_"});
  return s;
}

std::set<std::string> expected_symbols() {
  std::set<std::string> s;
  auto add = [&](const std::vector<std::string>& v) { s.insert(v.begin(), v.end()); };
  add(twelve("vandrix", "VANDRIX"));
  add(twelve("vandrixinit", "VANDRIXINIT"));
  add(twelve("vandrix_residual", "VANDRIX_RESIDUAL"));
  add(twelve("vandrix_get_schur", "VANDRIX_GET_SCHUR"));
  add(twelve("vandrix_add_schur", "VANDRIX_ADD_SCHUR"));
  add({"vandrix_get_schurcomp_", "vandrix_add_schurcomp_"});
  add(four("vandrix_get_factor_csc", "VANDRIX_GET_FACTOR_CSC"));
  add(four("vandrix_get_inverse_factor_csc", "VANDRIX_GET_INVERSE_FACTOR_CSC"));
  add({"vandrix_get_factor_tembo"});
  // The dense panel LU kernels.
  add({"dblocklu_", "sblocklu_", "zblocklu_"});
  add(four("vandrix_exist_parallel", "VANDRIX_EXIST_PARALLEL"));
  add(four("vandrix_ipopt_newinterface", "VANDRIX_IPOPT_NEWINTERFACE"));
  add({"vandrixloginit_c_", "xerbla"});
  // The iterative library's log level.
  add({"_mork_debug_level"});
  const std::set<std::string> iterative = iterative_names();
  s.insert(iterative.begin(), iterative.end());
  // The standalone checker.
  add({"vandrix_chkmatrix", "vandrix_chkmatrix_", "vandrix_chkmatrix__", "VANDRIX_CHKMATRIX_", "VANDRIX_CHKMATRIX",
       "vandrix_chkmatrix_d", "vandrix_chkmatrix_d_", "vandrix_chkmatrix_d__", "VANDRIX_CHKMATRIX_D_",
       "VANDRIX_CHKMATRIX_D"});
  add({"vandrix_chkmatrix_z", "vandrix_chkmatrix_z_", "vandrix_chkmatrix_z__", "VANDRIX_CHKMATRIX_Z_",
       "VANDRIX_CHKMATRIX_Z"});
  add({"vandrix_chkvec", "vandrix_chkvec_", "vandrix_chkvec__", "VANDRIX_CHKVEC_", "VANDRIX_CHKVEC", "vandrix_chkvec_D",
       "vandrix_chkvec_D_", "vandrix_chkvec_D__", "VANDRIX_CHKVEC_D_", "VANDRIX_CHKVEC_D"});
  add({"vandrix_chkvec_z", "vandrix_chkvec_z_", "vandrix_chkvec_z__", "VANDRIX_CHKVEC_Z_", "VANDRIX_CHKVEC_Z"});
  add({"vandrix_printstats", "vandrix_printstats_", "vandrix_printstats__", "VANDRIX_PRINTSTATS", "VANDRIX_PRINTSTATS_",
       "vandrix_printstats_D", "vandrix_printstats_D_", "vandrix_printstats_D__", "vandrix_printstats_d",
       "vandrix_printstats_d_", "vandrix_printstats_d__", "VANDRIX_PRINTSTATS_D", "VANDRIX_PRINTSTATS_D_"});
  add({"vandrix_printstats_z", "vandrix_printstats_z_", "vandrix_printstats_z__", "VANDRIX_PRINTSTATS_Z_",
       "VANDRIX_PRINTSTATS_Z"});
  // The nested-dissection orderings.
  add({"METIS41VANDRIX_NodeND_vandrix", "METIS41VANDRIX_NODEND_vandrix", "metis41vandrix_nodend_vandrix",
       "metis41vandrix_nodend_vandrix_", "metis41vandrix_nodend_vandrix__", "METIS41VANDRIX_NODEND_VANDRIX__",
       "METIS41VANDRIX_NODEND_VANDRIX_", "METIS41VANDRIX_NODEND_VANDRIX", "METIS41VANDRIX_NodeND_vandrix_sep"});
  add({"METIS41VANDRIX_NodeND_partinf2", "METIS41VANDRIX_NODEND_PARTINF2", "METIS41VANDRIX_NODEND_PARTINF2_",
       "METIS41VANDRIX_NODEND_PARTINF2__", "metis41vandrix_nodend_partinf2", "metis41vandrix_nodend_partinf2_",
       "metis41vandrix_nodend_partinf2__"});
  add({"METIS41PARALLELVANDRIX_NodeND_vandrix", "METIS41PARALLELVANDRIX_NODEND_VANDRIX",
       "METIS41PARALLELVANDRIX_NODEND_vandrix", "metis41parallelvandrix_nodend_vandrix",
       "metis41parallelvandrix_nodend_vandrix_", "metis41parallelvandrix_nodend_vandrix__"});
  add({"METIS41PARALLELVANDRIX_NodeND_vandrix_ord", "METIS41PARALLELVANDRIX_NODEND_vandrix_ord",
       "metis41parallelvandrix_nodend_vandrix_ord", "metis41parallelvandrix_nodend_vandrix_ord_",
       "metis41parallelvandrix_nodend_vandrix_ord__"});
  add({"METIS41PARALLELVANDRIX_NodeND", "METIS41PARALLELVANDRIX_NODEND", "metis41parallelvandrix_nodend",
       "metis41parallelvandrix_nodend_", "metis41parallelvandrix_nodend__"});
  // The domain decomposition of the constrained minimum degree.
  add({"METIS41VANDRIX_ddecomp_", "METIS41VANDRIX_DDECOMP_", "METIS41VANDRIX_DDECOMP", "metis41vandrix_ddecomp",
       "metis41vandrix_ddecomp_", "metis41vandrix_ddecomp__"});
  return s;
}

std::set<std::string> exported_symbols(const std::string& library) {
  std::set<std::string> s;
  const std::string command = "nm -D --defined-only '" + library + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return s;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe)) {
    char address[64], type[8], name[512];
    if (std::sscanf(line, "%63s %7s %511s", address, type, name) != 3) continue;
    std::string n = name;
    if (const auto at = n.find('@'); at != std::string::npos) n.resize(at);
    // Section and version markers of the linker are not entry points.
    if (std::string(type) == "A") continue;
    s.insert(n);
  }
  pclose(pipe);
  return s;
}

TEST(ExportedSymbols, ExactlyTheEntryPointsAndTheirNameForms) {
  const auto expected = expected_symbols();
  const auto exported = exported_symbols(VANDRIX_SHARED_LIBRARY);
  ASSERT_FALSE(exported.empty()) << "nm found no symbols in " << VANDRIX_SHARED_LIBRARY;
  for (const auto& name : expected) EXPECT_TRUE(exported.count(name)) << "missing: " << name;
  for (const auto& name : exported) EXPECT_TRUE(expected.count(name)) << "exported but not an entry point: " << name;
}

// The visibility column of the dynamic symbol table, by name.
std::map<std::string, std::string> dynamic_visibility(const std::string& library) {
  std::map<std::string, std::string> vis;
  const std::string command = "readelf --dyn-syms -W '" + library + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return vis;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe)) {
    char num[32], value[64], size[32], type[32], bind[32], visibility[32], ndx[32], name[512];
    if (std::sscanf(line, "%31s %63s %31s %31s %31s %31s %31s %511s", num, value, size, type, bind, visibility, ndx,
                    name) != 8)
      continue;
    std::string n = name;
    if (const auto at = n.find('@'); at != std::string::npos) n.resize(at);
    if (std::string(ndx) != "UND") vis[n] = visibility;
  }
  pclose(pipe);
  return vis;
}

TEST(ExportedSymbols, IterativeNamesBindInsideTheLibrary) {
  const auto vis = dynamic_visibility(VANDRIX_SHARED_LIBRARY);
  ASSERT_FALSE(vis.empty()) << "readelf found no symbols in " << VANDRIX_SHARED_LIBRARY;
  for (const auto& name : iterative_names()) {
    const auto it = vis.find(name);
    ASSERT_NE(it, vis.end()) << "missing: " << name;
    EXPECT_EQ(it->second, "PROTECTED") << name;
  }
}

// The text of a C header without its comments.
std::string without_comments(const std::string& text) {
  std::string code;
  for (std::size_t at = 0; at < text.size();) {
    const auto open = text.find("/*", at);
    code.append(text, at, open == std::string::npos ? std::string::npos : open - at);
    if (open == std::string::npos) break;
    const auto close = text.find("*/", open + 2);
    at = close == std::string::npos ? text.size() : close + 2;
    code += ' ';
  }
  return code;
}

// Whether code declares name as a function or an object of its own: a statement that begins
// with the header's export macro and names it, followed by its argument list, its bounds or
// the statement's end.
bool declares(const std::string& code, const std::string& name) {
  const auto identifier = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  for (auto at = code.find(name); at != std::string::npos; at = code.find(name, at + 1)) {
    if (at > 0 && identifier(code[at - 1])) continue;
    auto next = at + name.size();
    if (next < code.size() && identifier(code[next])) continue;
    while (next < code.size() && std::isspace(static_cast<unsigned char>(code[next]))) ++next;
    if (next == code.size() || std::string("([;").find(code[next]) == std::string::npos) continue;
    const auto end_of_previous = code.find_last_of(";{}", at);
    auto start = end_of_previous == std::string::npos ? 0 : end_of_previous + 1;
    while (start < at && std::isspace(static_cast<unsigned char>(code[start]))) ++start;
    if (code.compare(start, 21, "VANDRIX_ITERATIVE_API") == 0 || code.compare(start, 22, "VANDRIX_ITERATIVE_DATA") == 0)
      return true;
  }
  return false;
}

// Every exported name of the iterative library is declared in the installed header a host
// includes for it, as a function or an object of its own (not only named in a comment).
TEST(ExportedSymbols, IterativeNamesAreDeclaredInTheInstalledHeader) {
  std::ifstream in(VANDRIX_INCLUDE_DIR "/vandrix_iterative.h");
  ASSERT_TRUE(in) << VANDRIX_INCLUDE_DIR "/vandrix_iterative.h";
  std::stringstream text;
  text << in.rdbuf();
  const std::string code = without_comments(text.str());
  auto names = iterative_names();
  names.insert("_mork_debug_level");
  for (const auto& name : names) EXPECT_TRUE(declares(code, name)) << "not declared: " << name;
  EXPECT_FALSE(declares(code, "not_an_entry_of_the_library"));
}

}  // namespace
