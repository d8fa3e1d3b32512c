#pragma once
// The boundary between the engine and this library. Every entry point runs
// its body through Guarded: an error of our own (bad allocation, anything
// thrown by our code) is reported to the system log and replaced by the
// entry point's defined fallback result, so the server never sees it. An
// error that the engine raised inside one of its own BLOB callbacks is given
// back to the engine unchanged: it fails the statement the way the engine
// intends, where swallowing it would store a silently cut BLOB.
#include <exception>
#include <utility>

#include "blob_stream.h"

namespace tandor::udf {

void ReportFailure(const char* entryPoint, const char* what) noexcept;

template <typename Result, typename Body>
Result Guarded(const char* entryPoint, Result fallback, Body&& body) {
  try {
    return std::forward<Body>(body)();
  } catch (const EngineFailure& failure) {
    std::rethrow_exception(failure.error);
  } catch (const std::exception& e) {
    ReportFailure(entryPoint, e.what());
  } catch (...) {
    ReportFailure(entryPoint, "unknown exception");
  }
  return fallback;
}

}  // namespace tandor::udf
