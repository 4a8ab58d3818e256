// The rule check the fuzz targets share: a broken rule is printed and aborts, so
// libFuzzer stops and keeps the input that broke it as a crash file.
#ifndef DUNMARROW_BENCH_FUZZ_FUZZCHECK_H_
#define DUNMARROW_BENCH_FUZZ_FUZZCHECK_H_

#include <cstdio>
#include <cstdlib>

namespace dunmarrow::fuzz {

inline void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "broken rule: %s\n", what);
    std::abort();
  }
}

}  // namespace dunmarrow::fuzz

#endif  // DUNMARROW_BENCH_FUZZ_FUZZCHECK_H_
