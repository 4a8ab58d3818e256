// The CSV field writer the conversion builds its lines with: one output line in a
// reused buffer (TLineBuffer) and the field rule that fills it (TFieldWriter).
//
// Both are made for the hot path: a field is copied once, straight into the line, with
// no allocation once the buffer has grown to the longest line. Room for a field's worst
// case (every byte a doubled quote) is reserved before it is written, so the copy loops
// need no bounds checks. Neither class is thread-safe; use one of each per thread.
//
//   TLineBuffer line;
//   TFieldWriter fields('"', true, false, ',');
//   fields.Append(line, "a\"b");
//   line.Push(',');
//   fields.Append(line, "c");      // line.View() == "\"a\"\"b\",\"c\""
#ifndef DUNMARROW_TEXTIO_CSVFIELDWRITER_H_
#define DUNMARROW_TEXTIO_CSVFIELDWRITER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dunmarrow {

// One output line, built in place in a buffer kept from line to line.
class TLineBuffer {
 public:
  void Clear() { FSize = 0; }
  std::string_view View() const { return std::string_view(FData.get(), FSize); }
  char* Data() { return FData.get(); }
  std::size_t Size() const { return FSize; }
  std::size_t Capacity() const { return FCapacity; }
  // Clears the line and gives its buffer back (after a long line).
  void Release() {
    FData.reset();
    FSize = FCapacity = 0;
  }

  // Room for `n` more bytes; returns where they go. Write them, then Commit.
  char* Reserve(std::size_t n) {
    if (FSize + n > FCapacity) Grow(n);
    return FData.get() + FSize;
  }
  // Ends the line's content at `end`, a position inside the reserved room.
  void Commit(char* end) { FSize = static_cast<std::size_t>(end - FData.get()); }
  void Push(char c) { *Reserve(1) = c, ++FSize; }

 private:
  // Moves the line into a buffer with room for `n` more bytes (at least 4096, doubling).
  void Grow(std::size_t n);

  std::unique_ptr<char[]> FData;
  std::size_t FSize = 0;
  std::size_t FCapacity = 0;
};

// Writes one CSV field. With quoting on (quoteAll and a quote character), every field is
// enclosed in the quote character with each one inside doubled: exactly
// QuoteStr(field, quoteEmpty, quoteChar, quoteChar), and an empty field is two quote
// characters only with quoteEmpty. With quoting off, a field that holds the delimiter, a
// double quote, CR or LF is still put in double quotes (inner double quotes doubled),
// whatever the quote character, since written raw it would break the row apart; any
// other field is written as it is.
class TFieldWriter {
 public:
  TFieldWriter(char quoteChar, bool quoteAll, bool quoteEmpty, char delimiter);

  // Appends `field` to the line as one CSV field (the delimiter is the caller's).
  void Append(TLineBuffer& out, std::string_view field) const {
    if (FQuoteAll) {
      if (field.empty()) {
        if (FQuoteEmpty) {
          char* p = out.Reserve(2);
          p[0] = p[1] = FQuoteChar;
          out.Commit(p + 2);
        }
        return;
      }
      AppendQuotedField(out, field);
      return;
    }
#if defined(__SSE2__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    if (const std::size_t n = field.size(); n > 0 && n <= kChunk && CanLoadChunk(field.data(), n)) {
      // Most fields: one chunk, tested and copied from the same load.
      const __m128i v = LoadChunk(field.data());
      if ((SpecialMask(v) & LengthMask(n)) != 0) {
        AppendQuotedField(out, field);
      } else {
        char* p = out.Reserve(kChunk);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
        out.Commit(p + n);
      }
      return;
    }
#endif
    if (NeedsQuotes(field)) {
      AppendQuotedField(out, field);
    } else if (!field.empty()) {
      char* p = out.Reserve(field.size() + kChunk);
      out.Commit(CopyPlain(p, field.data(), field.size()));
    }
  }

  // Appends an empty field in quotes (two quote characters), whatever quoteEmpty says.
  void AppendQuotedEmpty(TLineBuffer& out) const {
    char* p = out.Reserve(2);
    p[0] = p[1] = FQuoteChar;
    out.Commit(p + 2);
  }

 private:
  static constexpr std::size_t kChunk = 16;

#if defined(__SSE2__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // Most fields are short. A 16-byte load that starts at `p` and stays inside p's memory
  // page cannot fault, even when it reaches past the field; the bytes beyond the field
  // are masked off or overwritten. (Off under AddressSanitizer and ThreadSanitizer,
  // which would rightly report such reads.)
  static bool CanLoadChunk(const char* p, std::size_t remaining) {
    return remaining >= kChunk || (reinterpret_cast<std::uintptr_t>(p) & 4095) <= 4096 - kChunk;
  }
  // The chunk at `p`. The empty asm hides where `p` points from the compiler, whose bounds
  // check cannot know that CanLoadChunk keeps the load inside p's page.
  static __m128i LoadChunk(const char* p) {
    asm("" : "+r"(p));
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  static unsigned LengthMask(std::size_t remaining) { return remaining >= kChunk ? 0xFFFFu : (1u << remaining) - 1; }
#endif

#if defined(__SSE2__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // One bit per byte of `v` that makes a field need quotes.
  unsigned SpecialMask(__m128i v) const {
    const __m128i d = _mm_set1_epi8(FDelimiter), q = _mm_set1_epi8(FQuoteChar);
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, d), _mm_cmpeq_epi8(v, q)),
                                     _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
  }
#endif

  bool NeedsQuotes(std::string_view field) const {
    const char* p = field.data();
    std::size_t n = field.size();
#if defined(__SSE2__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    while (n > 0 && CanLoadChunk(p, n)) {
      if ((SpecialMask(LoadChunk(p)) & LengthMask(n)) != 0) return true;
      if (n <= kChunk) return false;
      p += kChunk;
      n -= kChunk;
    }
#endif
    for (std::size_t i = 0; i < n; ++i)
      if (FSpecial[static_cast<unsigned char>(p[i])]) return true;
    return false;
  }

  // Copies `n` bytes to `out`, which has kChunk bytes of room beyond them; returns the end.
  static char* CopyPlain(char* out, const char* p, std::size_t n) {
#if defined(__SSE2__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    while (n > 0 && CanLoadChunk(p, n)) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), LoadChunk(p));
      const std::size_t k = n < kChunk ? n : kChunk;
      out += k;
      p += k;
      n -= k;
    }
#endif
    std::memcpy(out, p, n);
    return out + n;
  }

  // The field in quotes, every quote inside doubled.
  void AppendQuotedField(TLineBuffer& out, std::string_view field) const {
    char* p = out.Reserve(2 * field.size() + 2 + kChunk);
    *p++ = FQuoteChar;
    const char* from = field.data();
    std::size_t n = field.size();
#if defined(__SSE2__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    const __m128i q = _mm_set1_epi8(FQuoteChar);
    if (n <= kChunk && CanLoadChunk(from, n)) {
      // Most fields: one chunk without a quote inside.
      const __m128i v = LoadChunk(from);
      if ((static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, q))) & LengthMask(n)) == 0) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
        p[n] = FQuoteChar;
        out.Commit(p + n + 1);
        return;
      }
    }
    while (n > 0 && CanLoadChunk(from, n)) {
      const __m128i v = LoadChunk(from);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
      const unsigned quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, q))) & LengthMask(n);
      std::size_t k = n < kChunk ? n : kChunk;
      if (quotes != 0) {
        k = static_cast<std::size_t>(__builtin_ctz(quotes)) + 1;  // up to and with the quote
        p[k] = FQuoteChar;                                        // which is doubled
        ++p;
      }
      p += k;
      from += k;
      n -= k;
    }
#endif
    const char* end = from + n;
    while (from < end) {
      const auto* hit = static_cast<const char*>(std::memchr(from, FQuoteChar, static_cast<std::size_t>(end - from)));
      const std::size_t k = static_cast<std::size_t>((hit ? hit + 1 : end) - from);
      std::memcpy(p, from, k);
      p += k;
      if (hit == nullptr) break;
      *p++ = FQuoteChar;
      from = hit + 1;
    }
    *p++ = FQuoteChar;
    out.Commit(p);
  }

  char FQuoteChar;
  bool FQuoteAll;
  bool FQuoteEmpty;
  char FDelimiter;
  std::array<unsigned char, 256> FSpecial;
};

}  // namespace dunmarrow

#endif  // DUNMARROW_TEXTIO_CSVFIELDWRITER_H_
