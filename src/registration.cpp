// The .Call table and the load hook: the only entry points R sees.
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

static const R_CallMethodDef call_entries[] = {{NULL, NULL, 0}};

extern "C" void R_init_Korvanith(DllInfo* dll) {
  R_registerRoutines(dll, NULL, call_entries, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}
