// TStringList: an ordered list of UTF-8 text lines, each with an optional object pointer,
// read as name=value pairs, plus the case-insensitive text comparison the whole system
// shares (LowerCaseText, SameText) and the stored form of a multi-line text and of a
// choice among tokens in such a list (SaveLines, LoadLines, IndexOfText).
//
// A line's name is the text before its first '='; a line without '=' has no name. With
// CaseSensitive false (the default) names and lines compare ignoring letter case.
// Objects attached to lines are borrowed: the base list never frees them. Every change
// of the lines passes through the protected virtual hooks (InsertLine, Put, PutObject,
// Delete, Clear, Changed) so a derived list can follow it. A list is used by one thread
// at a time.
//
//   TStringList list;
//   list.SetValues("Width", "640");   // appends "Width=640"
//   list.Values("WIDTH");             // "640"
#ifndef DUNMARROW_CONTAINERS_STRINGLIST_H_
#define DUNMARROW_CONTAINERS_STRINGLIST_H_

#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dunmarrow {

// The simple lower-case form of one character, from the Unicode data (every script and
// plane: Latin, Greek, Cyrillic, Armenian, Georgian, Cherokee, full-width forms, Deseret,
// Adlam, ...); a character without one is returned as it is. ASCII is looked up
// directly. The result takes as many UTF-16 code units as `c`, but may take another
// number of UTF-8 bytes (U+0130 gives 'i', U+2C62 gives U+026B).
char32_t LowerCaseChar(char32_t c);

// `s` with every character replaced by LowerCaseChar. Bytes that are not well-formed
// UTF-8 are copied unchanged. The result keeps the UTF-16 length of `s`, not always its
// byte length.
std::string LowerCaseText(std::string_view s);
// The same into `out` (replacing its content), which keeps its buffer from call to call;
// `s` must not lie in `out`.
void LowerCaseTextInto(std::string_view s, std::string& out);

// True when the lower-case forms of `a` and `b` are equal; allocates nothing.
bool SameText(std::string_view a, std::string_view b);

// Raised on a line index outside the list.
class EStringListError : public std::runtime_error {
 public:
  explicit EStringListError(int index);
};

class TStringList {
 public:
  TStringList();
  virtual ~TStringList();

  int Count() const;

  // Line `index`; the reference stays valid until the next change of the list.
  // Throws EStringListError when index is not in 0..Count()-1 (as do all indexed calls).
  const std::string& Strings(int index) const;
  // Replaces line `index` (through Put).
  void SetStrings(int index, std::string_view s);

  // The object of line `index`; not owned by the base list.
  void* Objects(int index) const;
  void SetObjects(int index, void* obj);

  // Appends a line (with an object) at the end and returns its index.
  int Add(std::string_view s);
  int AddObject(std::string_view s, void* obj);
  // Inserts a line before `index`; `index` may be Count() (an append).
  void Insert(int index, std::string_view s);

  virtual void Delete(int index);
  // Removes every line; notifies only when the list was not empty.
  virtual void Clear();

  // Index of the first line equal to `s` (by CaseSensitive), or -1.
  virtual int IndexOf(std::string_view s) const;
  // Index of the first line whose name equals `name` (by CaseSensitive), or -1.
  virtual int IndexOfName(std::string_view name) const;

  // The text before the first '=' of line `index`, "" when it has none.
  std::string Names(int index) const;
  // The text after the first '=' of line `index`, "" when it has none.
  std::string ValueFromIndex(int index) const;
  // The value of the line IndexOfName(name) finds, "" when there is none.
  std::string Values(std::string_view name) const;
  // Writes name=value: a present name has its line replaced in place (taking the
  // caller's spelling of the name), a new name is appended, and an empty value deletes
  // the line (or does nothing when the name is absent).
  void SetValues(std::string_view name, std::string_view value);

  bool CaseSensitive() const;
  // A change of the setting counts as a change of the list (Changed is called).
  void SetCaseSensitive(bool caseSensitive);

  // Opens and closes an update batch; batches nest. Ending the outermost one calls
  // Changed.
  void BeginUpdate();
  void EndUpdate();

  // Every line followed by CR LF.
  std::string Text() const;
  // Replaces the lines by those of `text`, split at CR LF, a lone CR and a lone LF; a
  // last line without a break counts, an empty text gives no lines. One update batch.
  void SetText(std::string_view text);

  // Replaces the lines by those of the file. A UTF-8, UTF-16LE or UTF-16BE byte-order
  // mark selects that encoding, otherwise the text is UTF-8; malformed input becomes
  // U+FFFD and a NUL character ends the text. Throws std::runtime_error naming the file
  // and the cause when the file cannot be read; the list is then unchanged.
  void LoadFromFile(const std::string& path);
  // Writes Text() as UTF-8 without a mark. The data goes to a new file in the same
  // folder which replaces `path` only once completely written and closed, so a failed
  // save leaves any previous file as it was. Throws std::runtime_error naming the file
  // and the cause on failure.
  void SaveToFile(const std::string& path) const;

 protected:
  // Every added or inserted line passes through here; index is in 0..Count().
  virtual void InsertLine(int index, std::string_view s, void* obj);
  // Replaces the text of line `index`.
  virtual void Put(int index, std::string_view s);
  // Replaces the object of line `index`.
  virtual void PutObject(int index, void* obj);
  // Called after each change of the lines, a change of CaseSensitive, and at the end of
  // the outermost update batch. The base version does nothing.
  virtual void Changed();

  bool Updating() const { return FUpdateCount > 0; }
  // Throws EStringListError unless 0 <= index < Count().
  void CheckIndex(int index) const;

 private:
  struct TStringItem {
    std::string FString;
    void* FObject = nullptr;  // not owned
  };

  std::vector<TStringItem> FList;
  bool FCaseSensitive = false;
  int FUpdateCount = 0;
};

// ---- Stored texts and tokens in a name=value list ----------------------------------

// Stores a multi-line text as prefix+"1" .. prefix+"k" and the count prefix+"N". The
// text splits at CR LF, CR and LF; with skipEmpty, empty lines are left out (and not
// counted).
void SaveLines(TStringList& list, std::string_view prefix, std::string_view text, bool skipEmpty);
// The lines prefix+"1" .. prefix+"N" (N missing or invalid: none), each followed by
// CR LF; with skipEmpty, empty values are left out.
std::string LoadLines(const TStringList& list, std::string_view prefix, bool skipEmpty);

// Index of the first of `values` equal to `s` when ASCII letter case is ignored, or -1.
int IndexOfText(std::string_view s, std::span<const std::string_view> values);
inline int IndexOfText(std::string_view s, std::initializer_list<std::string_view> values) {
  return IndexOfText(s, std::span<const std::string_view>(values.begin(), values.size()));
}

}  // namespace dunmarrow

#endif  // DUNMARROW_CONTAINERS_STRINGLIST_H_
