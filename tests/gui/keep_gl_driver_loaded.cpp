// Mesa's GL driver keeps per-process tables it never frees, and it is unloaded before the leak check,
// so the leak report cannot name its module and tests/lsan.supp cannot match it. Keeping the
// software driver mapped for the life of the test process lets its suppression line match.
#include <dlfcn.h>

#include <initializer_list>

namespace {

const bool driver_kept = [] {
  for (const char* driver : {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "/usr/lib/x86_64-linux-gnu/dri/kms_swrast_dri.so"}) {
    dlopen(driver, RTLD_NOW | RTLD_NODELETE | RTLD_GLOBAL);
  }
  return true;
}();

}  // namespace
