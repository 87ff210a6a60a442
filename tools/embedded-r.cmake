# Where R, Rcpp, RcppArmadillo and R's BLAS/LAPACK live, for executables that embed R
# (the C++ tests and the benchmarks). Sets R_HOME_DIR, R_INCLUDES, LIBR, R_LAPACK_LIBS,
# R_BLAS_LIBS and finds OpenMP.
function(r_query out code)
  execute_process(COMMAND Rscript --vanilla -e "${code}" OUTPUT_VARIABLE val
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "R query failed: ${code}")
  endif()
  set(${out} "${val}" PARENT_SCOPE)
endfunction()

r_query(R_HOME_DIR "cat(R.home())")
r_query(R_INCLUDE_DIR "cat(R.home('include'))")
r_query(RCPP_INCLUDE_DIR "cat(system.file('include', package = 'Rcpp'))")
r_query(RCPPARMA_INCLUDE_DIR "cat(system.file('include', package = 'RcppArmadillo'))")
execute_process(COMMAND R CMD config LAPACK_LIBS OUTPUT_VARIABLE R_LAPACK_LIBS
                OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND R CMD config BLAS_LIBS OUTPUT_VARIABLE R_BLAS_LIBS
                OUTPUT_STRIP_TRAILING_WHITESPACE)
separate_arguments(R_LAPACK_LIBS UNIX_COMMAND "${R_LAPACK_LIBS}")
separate_arguments(R_BLAS_LIBS UNIX_COMMAND "${R_BLAS_LIBS}")

find_library(LIBR R PATHS "${R_HOME_DIR}/lib" NO_DEFAULT_PATH REQUIRED)
find_package(OpenMP REQUIRED)
# As src/Makevars: Armadillo opens no OpenMP regions of its own.
add_compile_definitions(ARMA_DONT_USE_OPENMP)

set(KORVANITH_SRC_DIR "${CMAKE_CURRENT_LIST_DIR}/../src")
set(R_INCLUDES ${KORVANITH_SRC_DIR} ${R_INCLUDE_DIR} ${RCPP_INCLUDE_DIR} ${RCPPARMA_INCLUDE_DIR})
