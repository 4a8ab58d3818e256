/*
 * Validates form input and warns about what is missing. The integer checks parse through
 * StrToInt32, test the bounds and hand the outcome to CheckIf, which shows the warning through
 * WarnPleaseEnter on failure and passes the result back.
 */
#include "toolkit/InputChecks.h"

#include <string>

#include "toolkit/QtText.h"
#include "toolkit/VForm.h"

namespace dunmarrow {
namespace {

constexpr std::string_view kPleaseEnter = "Please, enter %s";

// Leaves `result` untouched on failure. Empty text and values outside 32 bits fail: "2147483648"
// is refused, " 42 " gives 42.
bool StrToInt32(std::string_view value, std::int32_t& result) {
  bool ok = false;
  const int parsed = ToQ(value).trimmed().toInt(&ok, 10);
  if (ok) result = parsed;
  return ok;
}

}  // namespace

bool WarnPleaseEnter(TVForm& form, std::string_view enterValues) {
  form.Warning(kPleaseEnter, {enterValues});
  return false;
}

bool WarnPleaseEnter(TVForm& form, std::string_view title, std::string_view enterValues) {
  form.Warning(title, kPleaseEnter, {enterValues});
  return false;
}

bool CheckIf(TVForm& form, bool expression, std::string_view name) {
  if (!expression) WarnPleaseEnter(form, name);
  return expression;
}

bool CheckNotEmpty(TVForm& form, std::string_view value, std::string_view name) {
  return CheckIf(form, !value.empty(), name);
}

bool CheckStrToInt(TVForm& form, std::string_view value, std::string_view name) {
  std::int32_t parsed = 0;
  return CheckIf(form, StrToInt32(value, parsed), name);
}

bool CheckStrToInt(TVForm& form, std::string_view value, std::string_view name, std::int32_t min) {
  std::int32_t parsed = 0;
  // The bound is tested only after a successful parse, as `parsed` is otherwise still 0, which
  // would satisfy a `min` of 0.
  const bool ok = StrToInt32(value, parsed) && parsed >= min;
  return CheckIf(form, ok, std::string(name) + " (>= " + std::to_string(min) + ")");
}

bool CheckStrToInt(TVForm& form, std::string_view value, std::string_view name, std::int32_t min, std::int32_t max) {
  std::int32_t parsed = 0;
  const bool ok = StrToInt32(value, parsed) && parsed >= min && parsed <= max;
  return CheckIf(form, ok, std::string(name) + " (>= " + std::to_string(min) + ", <= " + std::to_string(max) + ")");
}

}  // namespace dunmarrow
