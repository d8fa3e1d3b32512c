/*
 * Loads the UDF shared library once per process with dlopen and resolves its entry points by name
 * into the function-pointer fields of a single UdfLibrary, so tests can call the functions
 * directly. Get builds that table on first use and throws if any symbol is missing. Exports only
 * probes for a symbol and never throws on a missing one.
 */
#include "UdfLibrary.h"

#include <dlfcn.h>

#include <stdexcept>

namespace tandor::udf_test {
namespace {

void* Handle() {
  // A function-local static runs its initializer once, even with concurrent callers; if dlopen
  // throws, the next call tries again.
  static void* const handle = [] {
    void* h = dlopen(TANDOR_UDF_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!h)
      throw std::runtime_error(std::string("cannot load ") + TANDOR_UDF_LIBRARY + ": " + dlerror());
    return h;
  }();
  return handle;
}

template <typename F>
void Resolve(F& fn, const char* name) {
  void* p = dlsym(Handle(), name);
  if (!p) throw std::runtime_error(std::string(TANDOR_UDF_LIBRARY) + " does not export " + name);
  fn = reinterpret_cast<F>(p);
}

}  // namespace

const UdfLibrary& UdfLibrary::Get() {
  static const UdfLibrary lib = [] {
    UdfLibrary l{};
// Stringizing the member name makes the symbol looked up identical to the field it fills.
#define TANDOR_RESOLVE(name) Resolve(l.name, #name)
    TANDOR_RESOLVE(NowUTC);
    TANDOR_RESOLVE(Cmp_Blobs);
    TANDOR_RESOLVE(Integer_To_Blob);
    TANDOR_RESOLVE(Double_To_Blob);
    TANDOR_RESOLVE(TimeStamp_To_Blob);
    TANDOR_RESOLVE(String_To_Blob);
    TANDOR_RESOLVE(Blob_To_Integer);
    TANDOR_RESOLVE(Blob_To_Double);
    TANDOR_RESOLVE(Blob_To_TimeStamp);
    TANDOR_RESOLVE(Blob_To_String);
    TANDOR_RESOLVE(Blob_Length);
    TANDOR_RESOLVE(Concat_Blobs);
    TANDOR_RESOLVE(String_Length);
    TANDOR_RESOLVE(String_Copy);
    TANDOR_RESOLVE(Memo_Line_Count);
    TANDOR_RESOLVE(Memo_Get_Line);
    TANDOR_RESOLVE(Bit_And);
    TANDOR_RESOLVE(Bit_Or);
    TANDOR_RESOLVE(Bit_Xor);
    TANDOR_RESOLVE(Bit_Not);
#undef TANDOR_RESOLVE
    return l;
  }();
  return lib;
}

bool UdfLibrary::Exports(const std::string& symbol) { return dlsym(Handle(), symbol.c_str()); }

}  // namespace tandor::udf_test
